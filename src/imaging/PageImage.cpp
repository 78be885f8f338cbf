/*
 * Supplies the memory, size limits and turning of page images. Pixel memory of 1 MiB or more
 * passes through one mutex-guarded store shared by the process: a released block waits there until
 * a request for exactly its size takes it, or until newer blocks push it out. Images are checked
 * against the size limits before their pixels are allocated. Turning never works in place: it maps
 * every source pixel into a new image, and 1-bit results get their row padding set to paper at the
 * end.
 */
#include "PageImage.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace folvane {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Memory obtained with an aligned new has to go back through the delete of the same alignment, so
// this fits only blocks from the large branch of TakePixelBlock.
void Release(void* block) noexcept {
    ::operator delete (block, std::align_val_t{kHugePage});
}

struct KeptBlock {
    void* block;
    std::size_t bytes;
};

// The pixel blocks let go and not yet taken again, oldest first.
class KeptBlocks {
public:
    void* take(std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        // Searches from the newest block, the one whose memory is likeliest still to be in the
        // processor's caches.
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
            if (it->bytes == bytes) {
                void* block = it->block;
                keptBytes_ -= bytes;
                // A reverse iterator's base() points one element further on, so it is advanced
                // first to make base() name the block just found.
                blocks_.erase(std::next(it).base());
                return block;
            }
        }
        return nullptr;
    }
    // Keeps the block, letting the oldest go while there are too many; false when the block
    // cannot be kept.
    bool keep(void* block, std::size_t bytes) noexcept {
        // A block over the whole limit is turned away before the loop below, which could otherwise
        // empty the store and then call front() on nothing.
        if (bytes > kKeptPixelBytes) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        // Ends at the latest when the store is empty, since keptBytes_ is then 0 and the block
        // alone fits. With 90 MiB kept, a 10 MiB block pushes out old ones until 86 MiB or less
        // remain.
        while (keptBytes_ + bytes > kKeptPixelBytes) {
            keptBytes_ -= blocks_.front().bytes;
            Release(blocks_.front().block);
            blocks_.pop_front();
        }
        try {
            blocks_.push_back({block, bytes});
        } catch (...) {
            // Not yet counted in keptBytes_, the block still belongs to the caller, who must free
            // it.
            return false;
        }
        keptBytes_ += bytes;
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<KeptBlock> blocks_;
    std::size_t keptBytes_ = 0;
};

KeptBlocks& Kept() {
    // Never destroyed: pages held by static objects may be let go after it would have been.
    static KeptBlocks* const kept = new KeptBlocks;
    return *kept;
}

} // namespace

// The size alone decides where a block comes from, and GivePixelBlock repeats the same test, so a
// block must be given back with the byte count it was taken with.
void* TakePixelBlock(std::size_t bytes) {
    if (bytes < kSmallestKeptPixelBlock) {
        return ::operator new(bytes);
    }
    if (void* block = Kept().take(bytes)) {
        return block;
    }
    // Aligned to 2 MiB because a huge page can only start at such a boundary.
    void* block = ::operator new (bytes, std::align_val_t{kHugePage});
#ifdef __linux__
    // Fresh memory comes in huge pages where the system allows: one fault and one clearing for
    // every 2 MiB instead of one for every 4 KiB.
    madvise(block, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
    return block;
}

void GivePixelBlock(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    if (bytes < kSmallestKeptPixelBlock) {
        ::operator delete(block);
    } else if (!Kept().keep(block, bytes)) {
        Release(block);
    }
}

void PageImage::CheckSize(std::int64_t width, std::int64_t height, PixelLayout layout) {
    // Bounding the sides first makes the narrowing of the width and the 64-bit product below
    // unable to overflow.
    if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide) {
        throw ImagingError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels is beyond the largest page");
    }
    const auto bytes =
        static_cast<std::int64_t>(RowBytesFor(layout, static_cast<std::int32_t>(width))) * height;
    // Both sides can be within bounds and still fail here: 20000 x 20000 in colour takes 1.2
    // billion bytes, over the 1,073,741,824 allowed.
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
    // The allocator leaves these bytes unset, and a reused block still holds an earlier page's
    // pixels. The width and layout must be set before this, as rowBytes() is worked out from them.
    image.pixels_.resize(image.rowBytes() * static_cast<std::size_t>(height));
    return image;
}

namespace {

// Moves each pixel of `source` to `target(x, y)` in a new image, of the turned size when
// `quarter`, else of the same size.
template <typename Target>
PageImage Turn(const PageImage& source, Target target, bool quarter = true) {
    PageImage turned =
        quarter ? PageImage::ForOverwrite(source.height(), source.width(), source.layout())
                : PageImage::ForOverwrite(source.width(), source.height(), source.layout());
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
                    // The leftmost pixel is the highest bit: tx = 10 sets 0x20 in byte 1.
                    turned.row(ty)[tx >> 3] |= static_cast<std::uint8_t>(0x80u >> (tx & 7));
                }
            }
        }
        SetPaddingToPaper(turned);
    } else {
        // Nothing clears the new image here, so `target` has to reach every pixel of it exactly
        // once.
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

// Values 5 and 7 mirror across the two diagonals: on a 3 x 2 page, 5 sends (2, 0) to (0, 2) and 7
// sends it to (1, 0).
PageImage Upright(PageImage image, int orientation) {
    using I = std::int32_t;
    switch (orientation) {
    case 2:
        return Turn(
            image,
            [](I x, I y, I w, I) {
                return Point{w - 1 - x, y};
            },
            false);
    case 3:
        return Turn(
            image,
            [](I x, I y, I w, I h) {
                return Point{w - 1 - x, h - 1 - y};
            },
            false);
    case 4:
        return Turn(
            image,
            [](I x, I y, I, I h) {
                return Point{x, h - 1 - y};
            },
            false);
    case 5:
        return Turn(image, [](I x, I y, I, I) { return Point{y, x}; });
    case 6:
        return RotateRight(image);
    case 7:
        return Turn(image, [](I x, I y, I w, I h) { return Point{h - 1 - y, w - 1 - x}; });
    case 8:
        return RotateLeft(image);
    default:
        return image;
    }
}

void SetPaddingToPaper(PageImage& image) {
    const int used = image.width() % 8;
    if (!image.isOneBit() || used == 0) {
        return;
    }
    // A width of 10 uses 2 bits of the last byte, so the mask is 0x3F and the low six bits become
    // paper.
    const auto padding = static_cast<std::uint8_t>(0xFFu >> used);
    for (std::int32_t y = 0; y < image.height(); ++y) {
        image.row(y)[image.rowBytes() - 1] |= padding;
    }
}

} // namespace folvane
