/*
 * Operations on whole page images in memory, each choosing its path by whether the page is 1-bit
 * or 24-bit. Some change the caller's image in place, while others build a new image and leave the
 * source as it was. They share no state, but their order matters: a page already made 24-bit is
 * left untouched by Negative.
 */
#include "ImageOps.h"

#include <algorithm>
#include <cstring>

namespace folvane {

void Negative(PageImage& image) {
    if (!image.isOneBit()) {
        return;
    }
    for (std::uint8_t& byte : image.pixels()) {
        byte = static_cast<std::uint8_t>(~byte);
    }
}

PageImage ToColour(const PageImage& image) {
    if (!image.isOneBit()) {
        return image;
    }
    PageImage colour(image.width(), image.height(), PixelLayout::Bgr24);
    for (std::int32_t y = 0; y < image.height(); ++y) {
        ExpandOneBitRow(image.row(y), colour.row(y), image.width());
    }
    return colour;
}

void Greyscale(PageImage& image) {
    if (image.isOneBit()) {
        return;
    }
    std::uint8_t* pixel = image.pixels().data();
    // The buffer is walked as one run of three-byte pixels, which holds only while 24-bit rows
    // have no padding between them.
    std::uint8_t* const end = pixel + image.pixels().size();
    for (; pixel < end; pixel += 3) {
        const unsigned blue = pixel[0];
        const unsigned green = pixel[1];
        const unsigned red = pixel[2];
        // The weights add up to 100, so white stays 255 and the result fits a byte; pure red gives
        // 21 x 255 / 100 = 53.
        const auto grey = static_cast<std::uint8_t>((21 * red + 71 * green + 8 * blue) / 100);
        pixel[0] = pixel[1] = pixel[2] = grey;
    }
}

bool CutLegalToLetter(PageImage& image) {
    const std::int64_t w = image.width();
    const std::int64_t h = image.height();
    // At 1700 x 2800, 14000 is not below 13600, so 200 x 11 = 2200 rows stay; at 1700 x 2200,
    // 11000 is below it and the page is left whole.
    if (w == 0 || h < 14 || 5 * h < 8 * w) {
        return false;
    }
    const auto keptRows = static_cast<std::int32_t>((h / 14) * 11);
    PageImage cut(image.width(), keptRows, image.layout());
    // Both images have the same width and layout, so the rows kept are simply the leading bytes of
    // the source.
    std::memcpy(cut.pixels().data(), image.pixels().data(), cut.pixels().size());
    image = std::move(cut);
    return true;
}

PageImage ScaleToFit(const PageImage& image, std::int32_t maxWidth, std::int32_t maxHeight) {
    if (image.isEmpty() || maxWidth <= 0 || maxHeight <= 0) {
        return PageImage(0, 0, PixelLayout::Bgr24);
    }
    // The cap at 1 means a page is never enlarged, so each target row and column has at least one
    // source row and column to average.
    const double scale = std::min(1.0, std::min(static_cast<double>(maxWidth) / image.width(),
                                                static_cast<double>(maxHeight) / image.height()));
    // A long thin page could round to nothing: 10000 x 10 into 100 x 100 scales by 0.01, and the
    // height of 0.1 is raised to 1.
    const auto width = std::max<std::int32_t>(1, static_cast<std::int32_t>(image.width() * scale));
    const auto height =
        std::max<std::int32_t>(1, static_cast<std::int32_t>(image.height() * scale));
    PageImage scaled(width, height, PixelLayout::Bgr24);
    std::vector<std::uint32_t> sums(3 * static_cast<std::size_t>(width));
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(width));
    // Source column to target column, computed once.
    std::vector<std::int32_t> targetColumn(static_cast<std::size_t>(image.width()));
    for (std::int32_t x = 0; x < image.width(); ++x) {
        targetColumn[static_cast<std::size_t>(x)] =
            static_cast<std::int32_t>(static_cast<std::int64_t>(x) * width / image.width());
    }
    std::int32_t sourceRow = 0;
    for (std::int32_t ty = 0; ty < height; ++ty) {
        // Five source rows into two give bands ending at 2 and 5: no row is skipped or used twice,
        // and the last band ends at the image's height.
        const auto rowEnd =
            static_cast<std::int32_t>(static_cast<std::int64_t>(ty + 1) * image.height() / height);
        std::fill(sums.begin(), sums.end(), 0u);
        std::fill(counts.begin(), counts.end(), 0u);
        for (; sourceRow < rowEnd; ++sourceRow) {
            const std::uint8_t* src = image.row(sourceRow);
            for (std::int32_t x = 0; x < image.width(); ++x) {
                const auto tx = static_cast<std::size_t>(targetColumn[static_cast<std::size_t>(x)]);
                if (image.isOneBit()) {
                    const unsigned value = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? 255u : 0u;
                    sums[3 * tx] += value;
                    sums[3 * tx + 1] += value;
                    sums[3 * tx + 2] += value;
                } else {
                    sums[3 * tx] += src[3 * x];
                    sums[3 * tx + 1] += src[3 * x + 1];
                    sums[3 * tx + 2] += src[3 * x + 2];
                }
                ++counts[tx];
            }
        }
        std::uint8_t* dst = scaled.row(ty);
        for (std::size_t tx = 0; tx < static_cast<std::size_t>(width); ++tx) {
            const std::uint32_t n = std::max(counts[tx], 1u);
            for (std::size_t c = 0; c < 3; ++c) {
                dst[3 * tx + c] = static_cast<std::uint8_t>(sums[3 * tx + c] / n);
            }
        }
    }
    return scaled;
}

} // namespace folvane
