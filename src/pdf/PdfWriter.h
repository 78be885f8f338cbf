#pragma once

#include "OutputStream.h"
#include "PageText.h"
#include "PdfObjects.h"
#include "codecs/EncoderContext.h"
#include "codecs/PageImageView.h"
#include "pdf/PageParams.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace folvane {

class TextLayerCodes;

// The document being built: every object lives here until the whole file is written.
struct PDFWriterState {
    PdfObjectList Objects; // numbered objects in number order; owns nothing
    PdfPageList Pages;
    std::vector<std::unique_ptr<TPdfStreamObject>> Images;
    std::vector<std::unique_ptr<TPdfStreamObject>> Contents;
    std::unique_ptr<TPdfDictionaryObject> Resources; // shared by every page
    std::unique_ptr<TPdfDictionaryObject> Catalog;
};

std::unique_ptr<PDFWriterState> PDFBeginDocument();

// Where an image is drawn on its page: scaled to fit with its aspect ratio kept, flush with the
// top-left corner. Sizes in PDF points, (x, y) the lower-left corner.
struct ImagePlacement {
    std::int64_t width;
    std::int64_t height;
    std::int64_t x;
    std::int64_t y;
};

// One page coded and placed but not yet numbered: everything about it that does not depend on
// where it lands in the document, so that pages can be coded on any thread in any order.
struct CodedPdfPage {
    std::unique_ptr<TPdfStreamObject> image;
    ImagePlacement placement;
    std::int32_t paperWidth = 0;
    std::int32_t paperHeight = 0;
    // The words recognised on the page's image, laid invisibly over it where a document has a
    // text layer.
    std::optional<PageText> text;
};

// Codes a page's image with the record's settings. The record's layout fields are set from the
// image and a 1-bit page asked for JPEG is recorded as Group 3. A page of 0 pixels or an unknown
// compression is refused with PdfError.
CodedPdfPage PDFCodePage(const PageImageView& image, PageParams& params, EncoderContext& context);
// The pieces of a page that carry its number in the document: its content stream drawing image
// "lm<imageNumber>", followed by the page's text shown with `codes` where both are given, and
// its media box.
std::unique_ptr<TPdfStreamObject> PDFMakeContentStream(const CodedPdfPage& page,
                                                       std::size_t imageNumber,
                                                       TextLayerCodes* codes = nullptr);
std::unique_ptr<TPdfArrayObject> PDFMakeMediaBox(const CodedPdfPage& page);
// Adds a coded page after the pages already added: its image, content stream and page.
void PDFAddCodedPage(PDFWriterState& state, CodedPdfPage page);
// The Info dictionary of a document whose first page has this record, made now.
std::unique_ptr<TPdfDictionaryObject> PDFMakeInfo(const PageParams& params);
// The same with its creation date given as the text to write.
std::unique_ptr<TPdfDictionaryObject> PDFMakeInfo(const PageParams& params,
                                                  const std::string& creationDate);

// Codes one page and adds it after the pages already added. The record's layout fields are set
// from the image and a 1-bit page asked for JPEG is recorded as Group 3. A page of 0 pixels or an
// unknown compression is refused with PdfError before anything is added.
void PDFAddPage(PDFWriterState& state, const PageImageView& image, PageParams& params,
                EncoderContext& context);

// Completes the document (page tree, Info dictionary from the record's texts), writes the whole
// file to the stream and destroys the state.
void PDFEndDocument(std::unique_ptr<PDFWriterState> state, OutputStream& out,
                    const PageParams& params);

// A whole one-page document.
void PDFWriteImage(OutputStream& out, const PageImageView& image, PageParams& params,
                   EncoderContext& context);

ImagePlacement PlaceImage(std::int32_t imageWidth, std::int32_t imageHeight,
                          std::int32_t paperWidth, std::int32_t paperHeight);

// "D:yyyymmddhhmmss" of the moment in local time.
std::string PdfDateText(std::time_t moment);
// The moment a document is stamped with: SOURCE_DATE_EPOCH when it holds a valid time, so builds
// of the same pages give the same file, else now.
std::time_t CreationMoment();

} // namespace folvane
