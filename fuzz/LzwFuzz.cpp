// Random bytes in rows of random length through the LZW coder, decoded back with libtiff.
#include "FuzzInput.h"
#include "codecs/LzwCoder.h"
#include "support/TiffReference.h"

#include <cstdlib>

using namespace folvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::int32_t rowBytes = input.dimension(4000);
    // Only whole rows are coded and the remainder is dropped: 10 bytes left at a row length of 4
    // give 2 rows.
    const std::size_t rows = input.restSize() / static_cast<std::size_t>(rowBytes);
    if (rows == 0) {
        return 0;
    }
    const ByteBuffer raster(input.rest(), input.rest() + rows * static_cast<std::size_t>(rowBytes));
    ByteBuffer coded;
    // One state is carried through every call, so the rows form a single coded stream that can be
    // decoded in one go.
    LzwCoderStatePtr state;
    for (std::size_t y = 0; y < rows; ++y) {
        EncodeLzwRow(raster.data() + y * static_cast<std::size_t>(rowBytes),
                     static_cast<std::size_t>(rowBytes), coded, state);
    }
    // The call without a row comes once, after the last one, to end the stream before it is
    // decoded.
    EncodeLzwRow(nullptr, 0, coded, state);
    // Eight bits and one sample per pixel make a row of the decoded image exactly rowBytes long.
    const ByteBuffer decoded = test::TiffDecode(coded, rowBytes, static_cast<std::int32_t>(rows), 8,
                                                1, test::TiffCoding::Lzw);
    if (decoded != raster) {
        std::abort();
    }
    return 0;
}
