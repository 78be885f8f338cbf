#pragma once

#include "PageImage.h"
#include "codecs/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace folvane {

// A page read from a file or from a scanner, with the resolution its header gives.
struct DecodedPage {
    PageImage image;
    std::int32_t resolutionX = 300; // dots per inch
    std::int32_t resolutionY = 300;
    // The JPEG file the image was decoded from, when the reader was asked to keep it and the
    // image is exactly what the file decodes to: a fraction of the pixels' size, so the page can
    // be kept in these bytes instead.
    std::shared_ptr<const ByteBuffer> jpeg = nullptr;
    // With `jpeg`, when the reader was asked to leave its pixels undecoded: `image` is empty and
    // these are the size of the 24-bit image the file decodes to (it was checked whole).
    std::int32_t undecodedWidth = 0;
    std::int32_t undecodedHeight = 0;

    bool undecoded() const { return jpeg != nullptr && image.isEmpty() && undecodedWidth > 0; }
};

// Reads a Windows bitmap file (starting with its "BM" file header). A 1-bit bitmap stays 1-bit,
// each palette entry read as paper or ink by its lightness. A header that records no resolution
// gives `dpiWhenNone`.
DecodedPage ReadBmpFile(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone = 300);
// Reads a device-independent bitmap as scanners hand it over: the information header first,
// then any colour masks and palette, then the pixels.
DecodedPage ReadDib(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone = 300);

// Dots per inch from a header's pixels per metre: rounded half to even, 300 when that gives 0
// or less.
std::int32_t DotsPerInchFromPixelsPerMetre(std::int32_t pixelsPerMetre);

} // namespace folvane
