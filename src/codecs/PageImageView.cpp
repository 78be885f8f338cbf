#include "PageImageView.h"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define FOLVANE_SHUFFLE_ROWS 1
#endif

namespace folvane {
namespace {

void SwapPlain(const std::uint8_t* from, std::uint8_t* to, std::int32_t width) {
    for (std::int32_t x = 0; x < width; ++x, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
}

#ifdef FOLVANE_SHUFFLE_ROWS
// Five pixels (15 bytes) a step; each step reads and writes 16, so the last pixel or more is
// left to the plain loop to stay inside both rows.
__attribute__((target("ssse3"))) void SwapShuffled(const std::uint8_t* from, std::uint8_t* to,
                                                   std::int32_t width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::int32_t x = 0;
    for (; x + 6 <= width; x += 5, from += 15, to += 15) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(pixels, order));
    }
    SwapPlain(from, to, width - x);
}

// Set while static objects are made, so the features are looked up first.
const bool kHaveShuffle = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

} // namespace

void CopySwappingRedAndBlue(const std::uint8_t* from, std::uint8_t* to, std::int32_t width) {
#ifdef FOLVANE_SHUFFLE_ROWS
    if (kHaveShuffle) {
        SwapShuffled(from, to, width);
        return;
    }
#endif
    SwapPlain(from, to, width);
}

void CopyRowAsRgb(const PageImageView& image, std::int32_t y, std::uint8_t* to) {
    if (image.order == ColourOrder::RedFirst) {
        std::memcpy(to, image.row(y), image.rowBytes());
    } else {
        CopySwappingRedAndBlue(image.row(y), to, image.width);
    }
}

} // namespace folvane
