// A console text: a byte string of up to 65535 characters, either a view of
// bytes held elsewhere or a run of one repeated character, so that runs of any
// length can be printed without storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace linegate {

class Text {
  public:
    constexpr Text() = default;
    constexpr Text(std::string_view bytes)  // NOLINT: texts are written as literals
        : data_(bytes.data()), length_(static_cast<std::uint16_t>(bytes.size())) {}
    template <std::size_t N>
    constexpr Text(const char (&literal)[N])  // NOLINT: texts are written as literals
        : data_(literal), length_(static_cast<std::uint16_t>(N - 1)) {}

    static constexpr Text run(std::uint16_t count, std::uint8_t code) {
        Text t;
        t.length_ = count;
        t.code_ = code;
        t.is_run_ = true;
        return t;
    }

    constexpr std::uint16_t length() const { return length_; }
    constexpr bool empty() const { return length_ == 0; }
    constexpr std::uint8_t at(std::uint16_t i) const {
        return is_run_ ? code_ : static_cast<std::uint8_t>(data_[i]);
    }

  private:
    const char* data_ = nullptr;
    std::uint16_t length_ = 0;
    std::uint8_t code_ = 0;
    bool is_run_ = false;
};

}  // namespace linegate
