// Random rows and widths through both fax coders, decoded back with libtiff: the pixels must
// come back as they went in, and Group 4 must equal libtiff's own coding.
#include "FuzzInput.h"
#include "codecs/FaxCoder.h"
#include "imaging/PageImage.h"
#include "support/TestSupport.h"
#include "support/TiffReference.h"

#include <cstdlib>
#include <cstring>

using namespace folvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::int32_t width = input.dimension(3000);
    const std::size_t rowBytes = static_cast<std::size_t>(width + 7) / 8;
    const auto height =
        static_cast<std::int32_t>(std::min<std::size_t>(input.restSize() / rowBytes, 64));
    if (height == 0) {
        return 0;
    }
    PageImage page(width, height, PixelLayout::OneBit);
    std::memcpy(page.pixels().data(), input.rest(), page.pixels().size());
    const ByteBuffer bits = test::RowBitsWithoutPadding(page);

    const std::pair<test::FaxRowCoder, test::TiffCoding> coders[] = {
        {EncodeG4Row, test::TiffCoding::G4}, {EncodeG3TwoDRow, test::TiffCoding::G3TwoD}};
    for (const auto& [coder, coding] : coders) {
        const ByteBuffer coded = test::CodeFaxPage(page, coder);
        if (test::TiffDecode(coded, width, height, 1, 1, coding) != bits) {
            std::abort();
        }
        if (coding == test::TiffCoding::G4 &&
            coded != test::TiffEncode({bits.data(), width, height, 1, 1}, coding)) {
            std::abort();
        }
    }
    return 0;
}
