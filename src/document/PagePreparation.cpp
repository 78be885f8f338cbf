/*
 * Settles how each page will be compressed and how large its PDF page will be, writing both into
 * the page's record in place. The overloads taking an image or a view only pull out its shape and
 * pass it on to the one that decides. The walk over a document calls that one directly, then fills
 * in the first record.
 */
#include "PagePreparation.h"

#include "settings/PaperSizes.h"

#include <algorithm>

namespace folvane {

namespace {

// The length in points of `pixels` at `dpi`, rounded, at least one point.
std::int32_t PointsAt(std::int32_t pixels, std::int32_t dpi) {
    // Widened before the multiplication, which could overflow 32 bits; adding half of `dpi` rounds
    // to nearest, so 2480 pixels at 300 give 595. `dpi` must not be zero.
    const std::int64_t points = (static_cast<std::int64_t>(pixels) * 72 + dpi / 2) / dpi;
    return static_cast<std::int32_t>(std::max<std::int64_t>(points, 1));
}

} // namespace

void PreparePage(const PageImage& image, PageParams& params, const SaveChoices& choices) {
    PreparePage(image.view(), params, choices);
}

void PreparePage(const PageImageView& pixels, PageParams& params, const SaveChoices& choices) {
    PreparePage(pixels.isOneBit(), pixels.width, pixels.height, params, choices);
}

void PreparePage(bool oneBit, std::int32_t width, std::int32_t height, PageParams& params,
                 const SaveChoices& choices) {
    if (oneBit) {
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 1;
        params.PageCompression = CompressG4;
    } else {
        // The sample fields keep what the record already held; only the 1-bit branch sets them.
        params.PageCompression = CompressJpeg;
        params.JpegQuality = choices.jpegQuality;
    }
    // Both resolutions must be positive, since each becomes a divisor in PointsAt.
    params.ImageFillsPaper =
        choices.pageAsScanned && params.ResolutionX > 0 && params.ResolutionY > 0;
    if (params.ImageFillsPaper) {
        params.PaperWidth = PointsAt(width, params.ResolutionX);
        params.PaperHeight = PointsAt(height, params.ResolutionY);
        return;
    }
    const PdfPageSize size = getpdfsize(choices.paperIndex, width, height);
    params.PaperWidth = size.width;
    params.PaperHeight = size.height;
}

void PreparePagesForSave(PageDocument& document, const SaveChoices& choices,
                         const std::function<void(int pageNumber)>& step) {
    for (int i = 0; i < document.count(); ++i) {
        if (step) {
            step(i + 1);
        }
        document.selectPage(i);
        PreparePage(document.isOneBit(i), document.imageWidth(i), document.imageHeight(i),
                    *document.pageParams(i), choices);
    }
    if (PageParams* first = document.pageParams(0)) {
        PrepareDocumentInfo(*first, choices);
    }
}

void PrepareDocumentInfo(PageParams& first, const SaveChoices& choices) {
    first.Creator = choices.creator;
    first.Producer = choices.producer;
}

} // namespace folvane
