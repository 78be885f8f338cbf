// Arbitrary bytes as a PDF file this program wrote: the reader either refuses them with PdfError
// or gives pages that each have an image and a place on their paper.
#include "pdf/OwnPdfReader.h"
#include "pdf/PdfError.h"

#include <cstdlib>

using namespace folvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const OwnPdfDocument document = ReadOwnPdf(data, size);
        for (const OwnPdfPage& page : document.pages) {
            if (!page.coded.image || page.coded.placement.width <= 0 ||
                page.coded.placement.height <= 0) {
                std::abort();
            }
        }
    } catch (const PdfError&) {
    }
    return 0;
}
