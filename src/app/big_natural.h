// A natural number of up to 1408 bits in fixed storage: just enough arithmetic
// (times a small factor, times a power of two or ten, comparison) to decide
// exactly on which side of a halfway point between two doubles a decimal lies.
#pragma once

#include <array>
#include <cstdint>

namespace linegate {

class BigNatural {
  public:
    static constexpr int WORDS = 44;  // 10^350 * 2^54 and 2^64 * 2^1075 both fit

    explicit BigNatural(std::uint64_t value);

    void multiply(std::uint32_t factor);
    void multiply_by_power_of_ten(int n);  // n >= 0
    void multiply_by_power_of_two(int n);  // n >= 0

    // Whether a value no longer fitted and lost its top bits (never, within the sizes the
    // number reader uses; checked by its tests).
    bool truncated() const { return truncated_; }

    // -1, 0 or 1 as a is less than, equal to or greater than b.
    friend int compare(const BigNatural& a, const BigNatural& b);

  private:
    std::array<std::uint32_t, WORDS> words_{};  // least significant first
    int used_ = 0;                              // words in use; the top one is nonzero
    bool truncated_ = false;
};

}  // namespace linegate
