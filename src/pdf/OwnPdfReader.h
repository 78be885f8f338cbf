#pragma once

#include "PdfWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace folvane {

// A page of a file this program wrote, as it stands in the file.
struct OwnPdfPage {
    CodedPdfPage coded; // the image object rebuilt entry for entry, its data byte for byte
    std::string filter; // "" (raw), "CCITTFaxDecode", "DCTDecode", "LZWDecode", "RunLengthDecode"
    std::int32_t k = 0; // of a fax coding
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool oneBit = false;
};

struct OwnPdfDocument {
    std::vector<OwnPdfPage> pages;
    PageParams firstPage; // the Info dictionary's texts
    std::string creationDate;
    bool hasTextLayer = false; // then nothing else is read
};

// Reads back a PDF that this program wrote: the objects in the order and form its writer gives
// them. Anything else is refused with PdfError saying what does not fit.
OwnPdfDocument ReadOwnPdf(const std::uint8_t* data, std::size_t size);

} // namespace folvane
