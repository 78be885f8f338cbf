#pragma once

#include "ByteBuffer.h"

#include <cstdint>
#include <vector>

namespace folvane {

// What a fax coder carries from one row of a page to the next. It starts empty for every page
// and is released by the final call.
struct FaxCoderState {
    bool hasReferenceLine = false;
    // The previous row, kept as its changing elements (positions where the colour differs from
    // the pixel before), followed by sentinels at the width.
    std::vector<std::int32_t> referenceChanges;
    std::vector<std::int32_t> codingChanges;
    std::vector<std::uint8_t> codeBuffer;
    int pendingBits = 0;          // 0 to 7 code bits not yet written
    std::uint8_t pendingByte = 0; // those bits, from the most significant end
};

// Appends the CCITT Group 4 (T.6) codes of one row; row == nullptr is the final call, which
// writes the end-of-facsimile-block and the padding. Only the first `width` bits of the row are
// read; a 0 bit is coded as white and a 1 bit as black.
void EncodeG4Row(const std::uint8_t* row, std::int32_t width, ByteBuffer& out, bool& abort,
                 FaxCoderState& state);

// Appends the CCITT Group 3 two-dimensional (T.4) codes of one row: EOL and tag bit, the first
// row one-dimensional and every later row two-dimensional. row == nullptr is the final call,
// which writes the closing EOL and the padding.
void EncodeG3TwoDRow(const std::uint8_t* row, std::int32_t width, ByteBuffer& out, bool& abort,
                     FaxCoderState& state);

} // namespace folvane
