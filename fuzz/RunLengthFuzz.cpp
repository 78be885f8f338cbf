// Random bytes through the run-length coder: within its bound, and decoded back with libtiff's
// PackBits decoder (the same coding; the end-of-data byte 128 reads as a no-op there).
#include "codecs/RunLengthCoder.h"
#include "support/TiffReference.h"

#include <cstdlib>

using namespace folvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    ByteBuffer coded;
    if (EncodeRunLength(data, size, coded) > RunLengthWorstCase(size)) {
        std::abort();
    }
    const ByteBuffer decoded = test::TiffDecode(coded, static_cast<std::int32_t>(size), 1, 8, 1,
                                                test::TiffCoding::PackBits);
    if (decoded != ByteBuffer(data, data + size)) {
        std::abort();
    }
    return 0;
}
