#include "PageImage.h"

#include <cstring>

namespace folvane {

void PageImage::CheckSize(std::int64_t width, std::int64_t height, PixelLayout layout) {
    if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide) {
        throw ImagingError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels is beyond the largest page");
    }
    const auto bytes =
        static_cast<std::int64_t>(RowBytesFor(layout, static_cast<std::int32_t>(width))) * height;
    if (bytes > kMaxImageBytes) {
        throw ImagingError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels needs more than 1 GiB");
    }
}

PageImage::PageImage(std::int32_t width, std::int32_t height, PixelLayout layout)
    : width_(width), height_(height), layout_(layout) {
    CheckSize(width, height, layout);
    pixels_.assign(rowBytes() * static_cast<std::size_t>(height),
                   layout == PixelLayout::OneBit ? 0xFF : 0x00);
}

PageImage PageImage::ForOverwrite(std::int32_t width, std::int32_t height, PixelLayout layout) {
    CheckSize(width, height, layout);
    PageImage image;
    image.width_ = width;
    image.height_ = height;
    image.layout_ = layout;
    image.pixels_.resize(image.rowBytes() * static_cast<std::size_t>(height));
    return image;
}

namespace {

// Moves each pixel of `source` to `target(x, y)` in a new image of the turned size.
template <typename Target> PageImage Turn(const PageImage& source, Target target) {
    PageImage turned = PageImage::ForOverwrite(source.height(), source.width(), source.layout());
    const std::int32_t w = source.width();
    const std::int32_t h = source.height();
    if (source.isOneBit()) {
        // Start from all ink and set the paper bits.
        std::memset(turned.pixels().data(), 0, turned.pixels().size());
        for (std::int32_t y = 0; y < h; ++y) {
            const std::uint8_t* src = source.row(y);
            for (std::int32_t x = 0; x < w; ++x) {
                if ((src[x >> 3] >> (7 - (x & 7))) & 1) {
                    const auto [tx, ty] = target(x, y, w, h);
                    turned.row(ty)[tx >> 3] |= static_cast<std::uint8_t>(0x80u >> (tx & 7));
                }
            }
        }
        // Bits past the width read as paper, as in a new image.
        if (const int used = turned.width() % 8; used != 0) {
            const auto padding = static_cast<std::uint8_t>(0xFFu >> used);
            for (std::int32_t y = 0; y < turned.height(); ++y) {
                turned.row(y)[turned.rowBytes() - 1] |= padding;
            }
        }
    } else {
        for (std::int32_t y = 0; y < h; ++y) {
            const std::uint8_t* src = source.row(y);
            for (std::int32_t x = 0; x < w; ++x) {
                const auto [tx, ty] = target(x, y, w, h);
                std::memcpy(turned.row(ty) + 3 * static_cast<std::size_t>(tx), src + 3 * x, 3);
            }
        }
    }
    return turned;
}

struct Point {
    std::int32_t x;
    std::int32_t y;
};

} // namespace

PageImage RotateLeft(const PageImage& image) {
    return Turn(image, [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t) {
        return Point{y, w - 1 - x};
    });
}

PageImage RotateRight(const PageImage& image) {
    return Turn(image, [](std::int32_t x, std::int32_t y, std::int32_t, std::int32_t h) {
        return Point{h - 1 - y, x};
    });
}

} // namespace folvane
