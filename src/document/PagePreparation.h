#pragma once

#include "PageDocument.h"
#include "pdf/PageText.h"

#include <functional>
#include <string>

namespace folvane {

// What a save takes from the settings at the moment it runs.
struct SaveChoices {
    int jpegQuality = 60;
    int paperIndex = 3; // a row of the paper-size table; any other index gives 612 x 792
    // Each page at its own size at its resolution instead of on the paper (a page with no
    // recorded resolution still goes on the paper).
    bool pageAsScanned = false;
    std::string creator;
    std::string producer;
    // Recognises each page's text for a layer under its image; none: no text layer.
    PageRecogniser recognise;
};

// Sets one page's record for saving: 1-bit pages Group 4, every other page JPEG at the chosen
// quality, and the PDF page of the paper, turned for a wide image, or of the page's own size.
// The resolution is read from `params`.
void PreparePage(const PageImage& image, PageParams& params, const SaveChoices& choices);
void PreparePage(const PageImageView& pixels, PageParams& params, const SaveChoices& choices);
// The same from the page's shape alone, so that no stored page has to be read back.
void PreparePage(bool oneBit, std::int32_t width, std::int32_t height, PageParams& params,
                 const SaveChoices& choices);

// Puts the document information on the first page's record.
void PrepareDocumentInfo(PageParams& first, const SaveChoices& choices);

// Prepares every page of the document in order, selecting each in turn (so the last page is
// selected afterwards), then puts the document information on the first page. `step` is told
// the number of each page as it is reached.
void PreparePagesForSave(PageDocument& document, const SaveChoices& choices,
                         const std::function<void(int pageNumber)>& step = {});

} // namespace folvane
