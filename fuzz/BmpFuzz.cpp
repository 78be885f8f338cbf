// Arbitrary bytes as a bitmap file and as a scanner's memory bitmap: the reader either refuses
// them with its own error or gives a page whose size matches its pixels.
#include "imaging/BmpReader.h"

#include <cstdlib>

using namespace folvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (auto read : {ReadBmpFile, ReadDib}) {
        try {
            const DecodedPage page = read(data, size, 300);
            if (page.image.pixels().size() !=
                    page.image.rowBytes() * static_cast<std::size_t>(page.image.height()) ||
                page.resolutionX <= 0 || page.resolutionY <= 0) {
                std::abort();
            }
        } catch (const ImagingError&) {
        }
    }
    return 0;
}
