#pragma once

#include "codecs/PageImageView.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace folvane {

// Failure of an image operation or reader.
class ImagingError : public std::runtime_error {
public:
    explicit ImagingError(const std::string& what) : std::runtime_error(what) {}
};

// Blocks of page pixels are kept for the next page when they are let go: a page is tens of
// megabytes, and memory fresh from the system costs the kernel a page fault and a zero-fill for
// every 4 KiB, several workers at once taking turns on the process's memory map. Pages of one
// document mostly share one size, so a block is taken again only for that exact size; the blocks
// kept add up to at most kKeptPixelBytes, the oldest going first.
void* TakePixelBlock(std::size_t bytes);
void GivePixelBlock(void* block, std::size_t bytes) noexcept;
constexpr std::size_t kSmallestKeptPixelBlock = std::size_t{1} << 20;
constexpr std::size_t kKeptPixelBytes = std::size_t{96} << 20;

// Leaves new elements uninitialised when a vector grows, so that a page about to be written row
// by row is not first filled with zeros (a whole extra pass over tens of megabytes); large blocks
// come from, and go back to, the kept pixel blocks.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        if (count > std::size_t(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(TakePixelBlock(count * sizeof(T)));
    }
    void deallocate(T* at, std::size_t count) noexcept { GivePixelBlock(at, count * sizeof(T)); }
    template <typename U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
    template <typename U, typename... Args> void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
using PixelBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
// Pixels compare with plain byte vectors by their contents.
inline bool operator==(const PixelBuffer& pixels, const std::vector<std::uint8_t>& bytes) {
    return pixels.size() == bytes.size() && std::equal(pixels.begin(), pixels.end(), bytes.begin());
}

// An owned page image in one of the two page layouts, rows packed without padding.
class PageImage {
public:
    PageImage() = default;
    // A new image; 1-bit images start as paper (all 1), colour images black. Refuses sizes past
    // the largest a page may have.
    PageImage(std::int32_t width, std::int32_t height, PixelLayout layout);
    // A new image whose pixels are left as they come, for a reader that writes every row.
    static PageImage ForOverwrite(std::int32_t width, std::int32_t height, PixelLayout layout);
    // Throws ImagingError when an image of this size would be beyond the largest page, so that
    // readers can refuse before they allocate anything.
    static void CheckSize(std::int64_t width, std::int64_t height, PixelLayout layout);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    PixelLayout layout() const { return layout_; }
    bool isOneBit() const { return layout_ == PixelLayout::OneBit; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }
    std::size_t rowBytes() const { return RowBytesFor(layout_, width_); }

    std::uint8_t* row(std::int32_t y) {
        return pixels_.data() + rowBytes() * static_cast<std::size_t>(y);
    }
    const std::uint8_t* row(std::int32_t y) const {
        return pixels_.data() + rowBytes() * static_cast<std::size_t>(y);
    }
    PixelBuffer& pixels() { return pixels_; }
    const PixelBuffer& pixels() const { return pixels_; }

    PageImageView view() const {
        return PageImageView{width_, height_, layout_, rowBytes(), pixels_.data()};
    }

    // A 1-bit pixel: true for paper (bit 1).
    bool isPaper(std::int32_t x, std::int32_t y) const {
        return (row(y)[x >> 3] >> (7 - (x & 7))) & 1;
    }

    friend bool operator==(const PageImage&, const PageImage&) = default;

private:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    PixelLayout layout_ = PixelLayout::OneBit;
    PixelBuffer pixels_;
};

// The largest page the program takes: 65,536 pixels a side and 1 GiB of pixel data.
constexpr std::int64_t kMaxImageSide = 65536;
constexpr std::int64_t kMaxImageBytes = std::int64_t{1} << 30;

// Whether a colour reads as paper rather than ink: its lightness is at least half way.
inline bool IsLightColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return (red * 11 + green * 16 + blue * 5) / 32 >= 128;
}

// Writes `count` bytes of 1-bit rows as (bits & keep) | (~bits & flip): a copy (keep 0xFF), an
// inversion (flip 0xFF), or all paper or all ink. Eight bytes at a time: this runs over every byte
// of every 1-bit page read, and compilers do not vectorise the plain loop at -O2.
inline void MapBits(const std::uint8_t* from, std::uint8_t* to, std::size_t count,
                    std::uint8_t keep, std::uint8_t flip) {
    const std::uint64_t keepWord = 0x0101010101010101ull * keep;
    const std::uint64_t flipWord = 0x0101010101010101ull * flip;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + i, 8);
        word = (word & keepWord) | (~word & flipWord);
        std::memcpy(to + i, &word, 8);
    }
    for (; i < count; ++i) {
        to[i] = static_cast<std::uint8_t>((from[i] & keep) | (~from[i] & flip));
    }
}

// Sets the bits past the width of every row of a 1-bit image to paper, as in a new image: a
// decoder that writes only the bits within the width leaves there whatever the memory held.
void SetPaddingToPaper(PageImage& image);

// Exact quarter turns. Left is counter-clockwise: the pixel at (x, y) goes to (y, W - 1 - x);
// right is clockwise: (x, y) goes to (H - 1 - y, x).
PageImage RotateLeft(const PageImage& image);
PageImage RotateRight(const PageImage& image);

// Turns a page stored in the orientation a photo's EXIF data or a TIFF file records (1 to 8:
// where the stored first row and first column belong, as the TIFF tag counts them) so that it
// shows upright. 5 to 8 swap width and height; any other value leaves the page as it is.
PageImage Upright(PageImage image, int orientation);

} // namespace folvane
