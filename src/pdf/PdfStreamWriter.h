#pragma once

#include "Archival.h"
#include "PdfWriter.h"
#include "TextLayer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace folvane {

// What a document carries beyond its pages' images; nothing by default, and then the bytes are
// exactly those of the usual file.
struct PdfDocumentOptions {
    // Each page's recognised text over its image, in one embedded font.
    bool textLayer = false;
    // Kept for the long term (PDF/A-2B): metadata, output intent and file identifier.
    const ArchivalDocument* archival = nullptr;
};

// Writes a document of a known number of pages as it goes: the catalog and the shared resources
// at once, each page's objects as soon as the page is added, the page tree, Info and the
// cross-reference table at the end. The bytes are exactly those of PDFBeginDocument,
// PDFAddPage and PDFEndDocument for the same pages, but only one page is held at a time.
class PdfStreamWriter {
public:
    // Writes the header, the catalog and the resources naming every page's image. A document
    // with a text layer shows each page's recognised text over its image in one embedded font,
    // whose objects follow the Info dictionary; nothing else of the file changes. An archival
    // document's metadata and profile come after those.
    PdfStreamWriter(OutputStream& out, std::size_t pageCount, PdfDocumentOptions options = {});

    // Writes the next page's image, content stream and page dictionary.
    void addPage(CodedPdfPage page);
    // Writes the page tree, the Info dictionary of the first page's record and the table. Every
    // announced page must have been added.
    void finish(const PageParams& firstPage);
    // The same with the Info dictionary's creation date given as the text to write (a document
    // written again keeps its own); not for archival documents.
    void finish(const PageParams& firstPage, const std::string& creationDate);

    std::size_t pagesAdded() const { return added_; }

private:
    std::int32_t pageTreeNumber() const;
    void write(TPdfObject& object, std::int32_t number);

    OutputStream& out_;
    std::size_t pageCount_;
    std::int32_t archivalNumber() const;
    void finish(const PageParams& firstPage, std::time_t moment, const std::string& creationDate);

    bool textLayer_;
    const ArchivalDocument* archival_;
    TextLayerCodes codes_;
    DocumentIdentifier identifier_;
    std::size_t added_ = 0;
    std::vector<std::int64_t> positions_; // where objects 1, 2, ... start
    TPdfDictionaryObject resources_;      // only its number is needed after the start
};

} // namespace folvane
