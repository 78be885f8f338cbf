#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane {

// The two pixel layouts a page can have. 1-bit rows hold the leftmost pixel in the most
// significant bit, bit 1 is paper (white) and bit 0 ink (black); 24-bit rows hold three bytes
// per pixel in the order blue, green, red. Rows run from the top in both.
enum class PixelLayout : std::uint8_t { OneBit = 1, Bgr24 = 24 };

// The order of the three bytes of a 24-bit pixel in a view. Pages keep blue first; a view of
// pixels that stay where a red-first file holds them (PPM, TIFF) says so, and the coders take
// its rows as they are instead of copying the page into our order first.
enum class ColourOrder : std::uint8_t { BlueFirst, RedFirst };

inline std::size_t RowBytesFor(PixelLayout layout, std::int32_t width) {
    const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
    return layout == PixelLayout::OneBit ? (w + 7) / 8 : 3 * w;
}

// The bytes of a page's pixels.
inline std::uint64_t PixelBytesOf(PixelLayout layout, std::int32_t width, std::int32_t height) {
    return static_cast<std::uint64_t>(RowBytesFor(layout, width)) *
           static_cast<std::uint64_t>(height < 0 ? 0 : height);
}

// A read-only view of one page image; the pixels are owned elsewhere.
struct PageImageView {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelLayout layout = PixelLayout::OneBit;
    std::size_t stride = 0; // bytes from the start of one row to the next
    const std::uint8_t* pixels = nullptr;
    ColourOrder order = ColourOrder::BlueFirst; // of 24-bit pixels

    bool isOneBit() const { return layout == PixelLayout::OneBit; }
    bool isEmpty() const { return width <= 0 || height <= 0 || pixels == nullptr; }
    std::size_t rowBytes() const { return RowBytesFor(layout, width); }
    const std::uint8_t* row(std::int32_t y) const {
        return pixels + static_cast<std::size_t>(y) * stride;
    }
};

// Copies a row of 3-byte pixels with the first and third byte of each exchanged: blue-green-red
// to red-green-blue and back.
// Every colour page read from a red-green-blue file goes through this, so on x86 it moves five
// pixels a step with one byte shuffle where the processor has one (about twice the plain loop).
void CopySwappingRedAndBlue(const std::uint8_t* from, std::uint8_t* to, std::int32_t width);

// Copies row `y` of a 24-bit view as red-green-blue, the order PDF's colour space takes.
void CopyRowAsRgb(const PageImageView& image, std::int32_t y, std::uint8_t* to);

// Expands a 1-bit row to 3-byte pixels: paper white, ink black.
inline void ExpandOneBitRow(const std::uint8_t* bits, std::uint8_t* to, std::int32_t width) {
    for (std::int32_t x = 0; x < width; ++x, to += 3) {
        const std::uint8_t value = ((bits[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        to[0] = to[1] = to[2] = value;
    }
}

} // namespace folvane
