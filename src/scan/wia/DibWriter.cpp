/*
 * Builds a device-independent bitmap in memory: a 40-byte information header, the palette if the
 * depth has one, then the pixel rows, bottom row first. DibOfPageImage brings a page's pixels into
 * the form MakeDib takes, and MakeDib appends them behind what DibHeaderAndPalette returns.
 * DibRowBytes gives both the image size in the header and the row positions, so the two agree.
 */
#include "DibWriter.h"

#include "codecs/PageImageView.h"
#include "imaging/BmpReader.h"

#include <cmath>
#include <cstring>

namespace folvane {
namespace {

// Low byte first; `out` must already reach to `at` + 4. 11811 (0x2E23) is stored as 23 2E 00 00.
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// An inch is 0.0254 m, so 300 dots per inch become 11811.02, rounded to 11811.
std::uint32_t PixelsPerMetre(std::int32_t dotsPerInch) {
    return static_cast<std::uint32_t>(std::lround(dotsPerInch / 0.0254));
}

std::size_t PaletteEntries(int bitsPerPixel) {
    return bitsPerPixel == 1 ? 2 : bitsPerPixel == 8 ? 256 : 0;
}

} // namespace

// The bits are rounded up to whole 32-bit words: 10 pixels take 4 bytes at 1 bit, and 32 at 24
// bits, where the pixels themselves fill 30.
std::size_t DibRowBytes(std::int32_t width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

std::vector<std::uint8_t> DibHeaderAndPalette(const DibLayout& layout) {
    const std::size_t entries = PaletteEntries(layout.bitsPerPixel);
    // The zero fill supplies the fields not written below, such as the compression (0 is
    // uncompressed) and the fourth byte of each palette entry.
    std::vector<std::uint8_t> out(40 + 4 * entries, 0);
    const std::uint32_t pixelsPerMetre = PixelsPerMetre(layout.dotsPerInch);
    Put32(out, 0, 40);
    Put32(out, 4, static_cast<std::uint32_t>(layout.width));
    Put32(out, 8, static_cast<std::uint32_t>(layout.height)); // positive: bottom row first
    Put16(out, 12, 1);
    Put16(out, 14, static_cast<std::uint16_t>(layout.bitsPerPixel));
    Put32(out, 20,
          static_cast<std::uint32_t>(DibRowBytes(layout.width, layout.bitsPerPixel) *
                                     static_cast<std::size_t>(layout.height)));
    Put32(out, 24, pixelsPerMetre);
    Put32(out, 28, pixelsPerMetre);
    Put32(out, 32, static_cast<std::uint32_t>(entries));
    for (std::size_t i = 0; i < entries; ++i) {
        // 1-bit: entry 0 white, entry 1 black; 8-bit: the grey ramp.
        const auto level = static_cast<std::uint8_t>(entries == 2 ? (i == 0 ? 255 : 0) : i);
        const std::size_t at = 40 + 4 * i;
        out[at] = out[at + 1] = out[at + 2] = level;
    }
    return out;
}

std::vector<std::uint8_t> MakeDib(const DibLayout& layout, const std::uint8_t* topRowFirst,
                                  std::size_t rowStride, bool rgb) {
    std::vector<std::uint8_t> out = DibHeaderAndPalette(layout);
    const std::size_t rowBytes = DibRowBytes(layout.width, layout.bitsPerPixel);
    // The bytes of a row that hold pixels: 2 of the 4 stored for 10 pixels at 1 bit. Only these
    // are copied, so the source rows need no padding.
    const std::size_t dataBytes =
        (static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.bitsPerPixel) +
         7) /
        8;
    const std::size_t pixelsAt = out.size();
    out.resize(pixelsAt + rowBytes * static_cast<std::size_t>(layout.height), 0);
    for (std::int32_t y = 0; y < layout.height; ++y) {
        const std::uint8_t* from = topRowFirst + rowStride * static_cast<std::size_t>(y);
        std::uint8_t* to =
            out.data() + pixelsAt + rowBytes * static_cast<std::size_t>(layout.height - 1 - y);
        if (layout.bitsPerPixel == 24 && rgb) {
            CopySwappingRedAndBlue(from, to, layout.width);
        } else {
            std::memcpy(to, from, dataBytes);
            // For a width of 10 the mask is 0xC0, which keeps the last two pixels. A width
            // divisible by 8 must be left out, as a shift by 8 would clear the whole last byte.
            if (layout.bitsPerPixel == 1 && layout.width % 8 != 0) {
                // The bits past the last pixel are white, whatever the source left there.
                to[dataBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - layout.width % 8));
            }
        }
    }
    return out;
}

int DibBitsPerPixel(const PageImage& page, bool grey) {
    return page.isOneBit() ? 1 : grey ? 8 : 24;
}

// 0 dots per inch gives 0 pixels per metre and so reads as 300.
std::int32_t DibReadResolution(std::int32_t dotsPerInch) {
    // The header holds the pixels per metre as 32 bits, which the reader takes as signed.
    const auto pixelsPerMetre = static_cast<std::int32_t>(PixelsPerMetre(dotsPerInch));
    const std::int32_t read = DotsPerInchFromPixelsPerMetre(pixelsPerMetre);
    return pixelsPerMetre > 0 && read > 0 ? read : 300;
}

std::vector<std::uint8_t> DibOfPageImage(const PageImage& page, std::int32_t dotsPerInch,
                                         bool grey) {
    DibLayout layout{page.width(), page.height(), DibBitsPerPixel(page, grey), dotsPerInch};
    if (layout.bitsPerPixel == 1) {
        // Inverted in a copy, so the page stays as it is. The unused bits at a row's end are
        // flipped too; MakeDib clears them.
        std::vector<std::uint8_t> ink(page.pixels().begin(), page.pixels().end());
        for (std::uint8_t& byte : ink) {
            byte = static_cast<std::uint8_t>(~byte);
        }
        return MakeDib(layout, ink.data(), page.rowBytes(), false);
    }
    if (layout.bitsPerPixel == 8) {
        // Packed without padding, so the stride given to MakeDib is the width. The middle byte of
        // each pixel serves as its level, which is right only while the three channels are equal.
        std::vector<std::uint8_t> levels(static_cast<std::size_t>(page.width()) *
                                         static_cast<std::size_t>(page.height()));
        std::uint8_t* to = levels.data();
        for (std::int32_t y = 0; y < page.height(); ++y) {
            const std::uint8_t* from = page.row(y);
            for (std::int32_t x = 0; x < page.width(); ++x) {
                *to++ = from[3 * x + 1];
            }
        }
        return MakeDib(layout, levels.data(), static_cast<std::size_t>(page.width()), false);
    }
    return MakeDib(layout, page.pixels().data(), page.rowBytes(), false);
}

} // namespace folvane
