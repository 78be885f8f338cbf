#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace folvane {

// The bytes of an image file as a reader takes them: all of them in memory (read or mapped), or
// read from the open file where asked, so that one page of a long file is read without the rest.
class ByteSource {
public:
    // Reads up to `count` bytes at `at` into `into`; fewer at the end of the file or on a failure.
    using ReadAt =
        std::function<std::size_t(std::uint64_t at, std::uint8_t* into, std::size_t count)>;

    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    ByteSource(std::uint64_t size, ReadAt readAt) : size_(size), readAt_(std::move(readAt)) {}

    std::uint64_t size() const { return size_; }
    // Every byte, or null when they are read piece by piece.
    const std::uint8_t* data() const { return data_; }

    std::size_t read(std::uint64_t at, std::uint8_t* into, std::size_t count) const;

private:
    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    ReadAt readAt_;
};

} // namespace folvane
