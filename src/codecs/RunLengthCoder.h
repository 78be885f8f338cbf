#pragma once

#include "ByteBuffer.h"

#include <cstddef>
#include <cstdint>

namespace folvane {

// The most bytes EncodeRunLength can produce for n input bytes. A literal always takes the
// first byte of a following pair of equal bytes, so "A B B C C D D ..." codes as literals of two
// bytes, three output bytes each: the worst case is half as long again as the input, plus the
// last literal and the end-of-data byte.
constexpr std::size_t RunLengthWorstCase(std::size_t n) {
    return n + (n + 1) / 2 + 2;
}

// Codes the bytes as one piece in the run-length coding that PDF's RunLengthDecode reads and
// appends the result, ending with the end-of-data byte 128. Returns the number of bytes appended.
std::size_t EncodeRunLength(const std::uint8_t* input, std::size_t n, ByteBuffer& out);

} // namespace folvane
