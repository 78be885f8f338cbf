/*
 * Gives a page equal resolutions by changing its height alone; the width and horizontal resolution
 * stay. Each new row is built from the source rows that fall on it, and the finished image then
 * replaces the old one. Pages with equal or non-positive resolutions, or without pixels, are left
 * untouched.
 */
#include "SquarePixels.h"

#include <cstring>
#include <vector>

namespace folvane {

std::int64_t SquareHeight(std::int64_t height, std::int64_t resolutionX, std::int64_t resolutionY) {
    if (resolutionX == resolutionY || resolutionX <= 0 || resolutionY <= 0) {
        return height;
    }
    // Rounds to the nearest row and keeps at least one: 1000 rows at 204 x 98 give (204000 + 49) /
    // 98 = 2082.
    return std::max<std::int64_t>(1, (height * resolutionX + resolutionY / 2) / resolutionY);
}

void MakePixelsSquare(DecodedPage& page) {
    const std::int64_t along = page.resolutionX;
    const std::int64_t across = page.resolutionY;
    const PageImage& source = page.image;
    if (along == across || along <= 0 || across <= 0 || source.isEmpty()) {
        return;
    }
    page.jpeg.reset(); // the pixels are no longer those the file decodes to
    const std::int64_t height = source.height();
    const std::int64_t squareHeight = SquareHeight(height, along, across);
    // Stretching can push a valid page past the limits, so the new height is checked before it is
    // narrowed to 32 bits.
    PageImage::CheckSize(source.width(), squareHeight, source.layout());
    PageImage square = PageImage::ForOverwrite(
        source.width(), static_cast<std::int32_t>(squareHeight), source.layout());
    const std::size_t rowBytes = source.rowBytes();
    std::vector<std::uint32_t> sums;
    for (std::int64_t y = 0; y < squareHeight; ++y) {
        // The source rows [first, last) that make this row: one row where the page is
        // stretched, one or more where it shrinks.
        const auto first = static_cast<std::int32_t>(y * height / squareHeight);
        // Shrinking 5 rows to 2 merges rows 0-1 and 2-4, leaving none out. Stretching 2 to 4 would
        // give empty ranges, hence the minimum of first + 1.
        const auto last =
            std::max(first + 1, static_cast<std::int32_t>((y + 1) * height / squareHeight));
        std::uint8_t* dst = square.row(static_cast<std::int32_t>(y));
        std::memcpy(dst, source.row(first), rowBytes);
        if (last - first == 1) {
            continue;
        }
        if (source.isOneBit()) {
            for (std::int32_t r = first + 1; r < last; ++r) {
                const std::uint8_t* src = source.row(r);
                for (std::size_t i = 0; i < rowBytes; ++i) {
                    dst[i] &= src[i]; // ink (0) in any row stays ink
                }
            }
        } else {
            sums.assign(rowBytes, 0);
            // Starts at `first` again, because the row already copied to dst is overwritten by the
            // average.
            for (std::int32_t r = first; r < last; ++r) {
                const std::uint8_t* src = source.row(r);
                for (std::size_t i = 0; i < rowBytes; ++i) {
                    sums[i] += src[i];
                }
            }
            const auto count = static_cast<std::uint32_t>(last - first);
            for (std::size_t i = 0; i < rowBytes; ++i) {
                // Adding half the count rounds to nearest: 10 and 13 give (23 + 1) / 2 = 12.
                dst[i] = static_cast<std::uint8_t>((sums[i] + count / 2) / count);
            }
        }
    }
    // `source` refers to page.image, so it must not be read as the old page from here on.
    page.image = std::move(square);
    page.resolutionY = page.resolutionX;
}

} // namespace folvane
