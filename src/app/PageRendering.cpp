/*
 * Scales a rectangle of a page to a target size by averaging the page pixels under each target
 * pixel. Which page columns and rows each target column and row covers is worked out once at the
 * start; each target row then adds its page rows into per-column sums and divides them by the
 * covered area. Target pixels with no page under them keep the grey the image was filled with.
 */
#include "PageRendering.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace folvane {
namespace {

// The page columns or rows one target pixel covers: [from, to), empty when it lies off the page.
struct Span {
    std::int32_t from;
    std::int32_t to;
};

// Cuts `length` page pixels into `targetCount` equal steps and rounds the ends down. 10 page
// pixels on 4 target pixels make a step of 2.5 and the spans [0,2), [2,5), [5,7), [7,10); 2 on 4
// make a step of 0.5 and [0,1), [0,1), [1,2), [1,2). `targetCount` must not be 0, which the
// caller's early return sees to.
std::vector<Span> Spans(double start, double length, int targetCount, std::int32_t pageCount) {
    std::vector<Span> spans(static_cast<std::size_t>(targetCount));
    const double step = length / targetCount;
    for (int i = 0; i < targetCount; ++i) {
        const double a = start + i * step;
        auto from = static_cast<std::int64_t>(std::floor(a));
        auto to = static_cast<std::int64_t>(std::floor(a + step));
        if (to <= from) {
            to = from + 1; // enlarged: the one page pixel under the target pixel
        }
        // A span wholly off the page shrinks to nothing at 0 or at `pageCount`. One across the
        // edge keeps only its part on the page, so no grey is mixed into the average.
        from = std::clamp<std::int64_t>(from, 0, pageCount);
        to = std::clamp<std::int64_t>(to, 0, pageCount);
        spans[static_cast<std::size_t>(i)] = {static_cast<std::int32_t>(from),
                                              static_cast<std::int32_t>(to)};
    }
    return spans;
}

} // namespace

QImage RenderPageRegion(const PageImage& page, const QRectF& source, const QSize& target) {
    QImage image(target, QImage::Format_RGB32);
    if (target.isEmpty()) {
        return image;
    }
    image.fill(kViewerGrey);
    if (page.isEmpty() || source.isEmpty()) {
        return image;
    }
    const std::vector<Span> columns =
        Spans(source.x(), source.width(), target.width(), page.width());
    const std::vector<Span> rows =
        Spans(source.y(), source.height(), target.height(), page.height());
    const bool oneBit = page.isOneBit();
    // Sums of each target column over the rows of one target row.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(target.width()) * 3);
    for (int ty = 0; ty < target.height(); ++ty) {
        const Span rowSpan = rows[static_cast<std::size_t>(ty)];
        if (rowSpan.from >= rowSpan.to) {
            continue;
        }
        // A sum reaches at most 255 times the area, so 32 bits are enough for about 16.8 million
        // page pixels under one target pixel.
        std::fill(sums.begin(), sums.end(), 0u);
        for (std::int32_t y = rowSpan.from; y < rowSpan.to; ++y) {
            const std::uint8_t* line = page.row(y);
            for (int tx = 0; tx < target.width(); ++tx) {
                const Span span = columns[static_cast<std::size_t>(tx)];
                std::uint32_t* sum = &sums[static_cast<std::size_t>(tx) * 3];
                if (oneBit) {
                    std::uint32_t white = 0;
                    for (std::int32_t x = span.from; x < span.to; ++x) {
                        // Pixels are packed from the highest bit down and a set bit is white: x =
                        // 10 is bit 5 of byte 1.
                        white += (line[x >> 3] >> (7 - (x & 7))) & 1u;
                    }
                    sum[0] += white * 255;
                } else {
                    for (std::int32_t x = span.from; x < span.to; ++x) {
                        const std::uint8_t* pixel = line + 3 * static_cast<std::size_t>(x);
                        sum[0] += pixel[0];
                        sum[1] += pixel[1];
                        sum[2] += pixel[2];
                    }
                }
            }
        }
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(ty));
        const std::uint32_t height = static_cast<std::uint32_t>(rowSpan.to - rowSpan.from);
        for (int tx = 0; tx < target.width(); ++tx) {
            const Span span = columns[static_cast<std::size_t>(tx)];
            if (span.from >= span.to) {
                continue;
            }
            // Neither factor can be 0 here, since empty rows and columns were skipped above; the
            // divisions rely on that.
            const std::uint32_t area = height * static_cast<std::uint32_t>(span.to - span.from);
            const std::uint32_t* sum = &sums[static_cast<std::size_t>(tx) * 3];
            if (oneBit) {
                const int grey = static_cast<int>(sum[0] / area);
                out[tx] = qRgb(grey, grey, grey);
            } else {
                // The sums follow the page's byte order, blue, green, red, so they are handed over
                // in reverse.
                out[tx] = qRgb(static_cast<int>(sum[2] / area), static_cast<int>(sum[1] / area),
                               static_cast<int>(sum[0] / area));
            }
        }
    }
    return image;
}

} // namespace folvane
