#pragma once

#include "codecs/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace folvane {

// Where a PDF is written to. Counts every byte, so the writer always knows its position; a
// sink that cannot take the bytes throws.
class OutputStream {
public:
    virtual ~OutputStream() = default;

    void write(const std::uint8_t* bytes, std::size_t count) {
        writeBytes(bytes, count);
        position_ += static_cast<std::int64_t>(count);
    }
    void write(std::string_view text) {
        write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    std::int64_t position() const { return position_; }

protected:
    virtual void writeBytes(const std::uint8_t* bytes, std::size_t count) = 0;

private:
    std::int64_t position_ = 0;
};

// Collects the output in memory.
class MemoryOutputStream final : public OutputStream {
public:
    const ByteBuffer& bytes() const { return bytes_; }

protected:
    void writeBytes(const std::uint8_t* bytes, std::size_t count) override {
        bytes_.insert(bytes_.end(), bytes, bytes + count);
    }

private:
    ByteBuffer bytes_;
};

} // namespace folvane
