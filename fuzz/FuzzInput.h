#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane::fuzz {

// Reads the fuzzer's bytes front to back: a few header numbers, then the rest as pixels.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // A number from 1 to `limit`, taken from the next two bytes.
    std::int32_t dimension(std::int32_t limit) {
        std::uint32_t value = 0;
        for (int i = 0; i < 2; ++i) {
            value = (value << 8) | (position_ < size_ ? data_[position_++] : 0u);
        }
        return static_cast<std::int32_t>(value % static_cast<std::uint32_t>(limit)) + 1;
    }
    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    const std::uint8_t* rest() const { return data_ + position_; }
    std::size_t restSize() const { return size_ - position_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace folvane::fuzz
