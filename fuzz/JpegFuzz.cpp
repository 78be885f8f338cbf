// Random pages and settings through the JPEG coder: it either throws its own exception or gives
// a JPEG that decodes to the page's size.
#include "FuzzInput.h"
#include "codecs/CodecError.h"
#include "codecs/JpegCoder.h"
#include "imaging/PageImage.h"
#include "support/JpegReference.h"

#include <cstdlib>
#include <cstring>

using namespace folvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::int32_t width = input.dimension(300);
    const std::int32_t height = input.dimension(300);
    PageParams params;
    params.JpegQuality = input.byte() % 110; // also outside 1 to 100
    params.JpegColorSpace = static_cast<TJpegColorSpace>(input.byte() % 5);
    params.JpegDctMethod = input.byte() % 3;
    params.JpegSubsampling = input.byte() % 3;
    params.JpegProgressive = input.byte() & 1;
    params.JpegSmoothing = input.byte() % 101;
    PageImage page(width, height, PixelLayout::Bgr24);
    std::memcpy(page.pixels().data(), input.rest(),
                std::min(input.restSize(), page.pixels().size()));
    ByteBuffer out;
    bool abort = false;
    EncoderContext context{{}, abort};
    try {
        EncodeJpeg(out, page.view(), params, context);
    } catch (const EJpegException&) {
        return 0;
    }
    const test::DecodedJpeg decoded = test::DecodeJpeg(out);
    if (decoded.width != width || decoded.height != height) {
        std::abort();
    }
    return 0;
}
