#pragma once

#include "ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace folvane {

struct LzwCoderState;

// Releases a coder state; lets callers hold one without seeing its insides.
struct LzwCoderStateDeleter {
    void operator()(LzwCoderState* state) const;
};
using LzwCoderStatePtr = std::unique_ptr<LzwCoderState, LzwCoderStateDeleter>;

// Feeds the next bytes of a page into one LZW stream as PDF's LZWDecode reads it with
// EarlyChange 1. The first call creates the state; the final call (nullptr, 0) writes the last
// code and the end-of-information code, pads to a byte and destroys the state.
void EncodeLzwRow(const std::uint8_t* bytes, std::size_t count, ByteBuffer& out,
                  LzwCoderStatePtr& state);

// The signature of a routine the writer feeds rows to for the LZW coding.
using LzwEncoderRoutine = void (*)(const std::uint8_t*, std::size_t, ByteBuffer&,
                                   LzwCoderStatePtr&);

} // namespace folvane
