// The fuzz input taken apart a piece at a time: bytes, small signed numbers
// and 16-bit numbers, with zeros once the input is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace linegate::fuzz {

class InputReader {
  public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }
    // -128..127: reaches both ends of every console range and a little beyond.
    int small_number() { return static_cast<std::int8_t>(byte()); }
    int number16() {
        const int high = byte();
        return static_cast<std::int16_t>(static_cast<std::uint16_t>((high << 8) | byte()));
    }
    // Up to `count` bytes as they stand in the input.
    std::string bytes(std::size_t count) {
        std::string taken;
        while (count-- > 0 && !empty()) {
            taken.push_back(static_cast<char>(data_[position_++]));
        }
        return taken;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace linegate::fuzz
