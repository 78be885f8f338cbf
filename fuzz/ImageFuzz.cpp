// Arbitrary bytes as a TIFF, PBM/PGM/PPM or JPEG file: each reader either refuses them with its
// own error or gives pages whose sizes match their pixels.
#include "imaging/JpegReader.h"
#include "imaging/NetpbmReader.h"
#include "imaging/TiffReader.h"

#include <cstdlib>

using namespace folvane;

namespace {

void Check(const DecodedPage& page) {
    if (page.image.pixels().size() !=
            page.image.rowBytes() * static_cast<std::size_t>(page.image.height()) ||
        page.resolutionX <= 0 || page.resolutionY <= 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        ReadTiff(data, size, 300, Check);
    } catch (const ImagingError&) {
    }
    try {
        ReadNetpbm(data, size, 300, Check);
    } catch (const ImagingError&) {
    }
    try {
        Check(ReadJpeg(data, size, 300));
    } catch (const ImagingError&) {
    }
    return 0;
}
