#pragma once

#include "imaging/PageImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace folvane {

// The layout of a device-independent bitmap as a scanner hands it over.
struct DibLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bitsPerPixel = 24; // 1 (palette white, black), 8 (grey ramp) or 24 (blue, green, red)
    std::int32_t dotsPerInch = 0;
};

// Bytes of one stored row: padded to a multiple of four.
std::size_t DibRowBytes(std::int32_t width, int bitsPerPixel);
// The information header and the palette that come in front of the rows.
std::vector<std::uint8_t> DibHeaderAndPalette(const DibLayout& layout);
// The whole bitmap, its rows stored bottom row first, from rows given top row first: 1-bit rows
// with the leftmost pixel in the top bit and 1 for black, grey bytes, or 3-byte pixels in the
// order `rgb` says (swapped to blue, green, red when true).
std::vector<std::uint8_t> MakeDib(const DibLayout& layout, const std::uint8_t* topRowFirst,
                                  std::size_t rowStride, bool rgb);

// The depth of the bitmap DibOfPageImage makes of the page.
int DibBitsPerPixel(const PageImage& page, bool grey);
// The resolution a bitmap reader reads from the header DibHeaderAndPalette writes for
// `dotsPerInch`: that resolution, or 300 when it is none.
std::int32_t DibReadResolution(std::int32_t dotsPerInch);
// A page image as a scanner hands it over: a 1-bit page with its palette (ink is 1 in the
// bitmap, paper is 1 in the page), a colour page as 24-bit, or with `grey` a colour page whose
// channels are equal as an 8-bit grey bitmap.
std::vector<std::uint8_t> DibOfPageImage(const PageImage& page, std::int32_t dotsPerInch,
                                         bool grey = false);

} // namespace folvane
