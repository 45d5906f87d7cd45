/*
 * Fixed-size arithmetic on 32-bit words, least significant first, behind the exact halfway
 * comparisons of scale_mantissa. A number is built from 64 bits, scaled in place, then compared.
 * Every operation leaves the top used word nonzero, because compare takes the longer number for
 * the larger. Bits that do not fit set truncated_, which stays set.
 */
#include "app/big_natural.h"

#include <cstdint>

namespace linegate {

// Takes at most two words; 2^32 + 5 becomes 5, 1. Zero uses no words at all.
BigNatural::BigNatural(std::uint64_t value) {
    while (value != 0) {
        words_[static_cast<std::size_t>(used_++)] = static_cast<std::uint32_t>(value);
        value >>= 32;
    }
}

void BigNatural::multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < used_; ++i) {
        std::uint32_t& word = words_[static_cast<std::size_t>(i)];
        // Cannot overflow: with a carry below 2^32 the largest sum is (2^32 - 1)^2 + 2^32 - 1,
        // which is below 2^64.
        const std::uint64_t product = std::uint64_t{word} * factor + carry;
        word = static_cast<std::uint32_t>(product);
        carry = product >> 32;
    }
    if (carry != 0) {
        if (used_ < WORDS) {
            words_[static_cast<std::size_t>(used_++)] = static_cast<std::uint32_t>(carry);
        } else {
            truncated_ = true;
        }
    }
    while (used_ > 0 && words_[static_cast<std::size_t>(used_ - 1)] == 0) {
        --used_;  // a factor of 0
    }
}

void BigNatural::multiply_by_power_of_ten(int n) {
    constexpr int CHUNK = 9;  // 10^9 is the largest power of ten below 2^32
    constexpr std::uint32_t TEN_TO_CHUNK = 1000000000u;
    for (; n >= CHUNK; n -= CHUNK) {
        multiply(TEN_TO_CHUNK);
    }
    std::uint32_t rest = 1;
    for (; n > 0; --n) {
        rest *= 10;
    }
    // At most eight tens are left, so `rest` fits a word. 10^20 is two chunks and then 100.
    multiply(rest);
}

void BigNatural::multiply_by_power_of_two(int n) {
    if (used_ == 0 || n <= 0) {
        return;
    }
    const int word_shift = n / 32;
    const int bit_shift = n % 32;
    // Shifted words from the top down, so that no word is overwritten before it is read.
    std::array<std::uint32_t, WORDS> shifted{};
    int top = 0;
    for (int i = 0; i < used_; ++i) {
        // Each word splits over two neighbours. For 2^30 shifted by 35, word_shift is 1 and
        // bit_shift 3: 2^33 leaves 0 in word 1 and puts 2 in word 2, which is 2^65.
        const std::uint64_t wide = std::uint64_t{words_[static_cast<std::size_t>(i)]} << bit_shift;
        const int low_index = i + word_shift;
        if (low_index < WORDS) {
            // Joined with OR because the word below may already have put its high bits here; the
            // two parts never overlap.
            shifted[static_cast<std::size_t>(low_index)] |= static_cast<std::uint32_t>(wide);
            top = low_index + 1;
        } else if (static_cast<std::uint32_t>(wide) != 0) {
            truncated_ = true;
        }
        const auto high = static_cast<std::uint32_t>(wide >> 32);
        if (high != 0) {
            if (low_index + 1 < WORDS) {
                shifted[static_cast<std::size_t>(low_index) + 1] |= high;
                top = low_index + 2;
            } else {
                truncated_ = true;
            }
        }
    }
    words_ = shifted;
    used_ = top;
    // Needed only after truncation, when the words that remain can end in zeros.
    while (used_ > 0 && words_[static_cast<std::size_t>(used_ - 1)] == 0) {
        --used_;
    }
}

int compare(const BigNatural& a, const BigNatural& b) {
    if (a.used_ != b.used_) {
        return a.used_ < b.used_ ? -1 : 1;
    }
    // With equal lengths, the highest word that differs decides.
    for (int i = a.used_ - 1; i >= 0; --i) {
        const std::uint32_t x = a.words_[static_cast<std::size_t>(i)];
        const std::uint32_t y = b.words_[static_cast<std::size_t>(i)];
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace linegate
