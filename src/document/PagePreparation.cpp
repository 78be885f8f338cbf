#include "PagePreparation.h"

#include "settings/PaperSizes.h"

namespace folvane {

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
        params.PageCompression = CompressJpeg;
        params.JpegQuality = choices.jpegQuality;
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
