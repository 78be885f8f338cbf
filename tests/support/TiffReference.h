#pragma once

#include "codecs/ByteBuffer.h"

#include <cstdint>

namespace folvane::test {

// libtiff as the reference coder and decoder, all in memory.
enum class TiffCoding { G4, G3TwoD, Lzw, PackBits };

struct RasterRows {
    const std::uint8_t* rows; // packed rows, top row first
    std::int32_t width;
    std::int32_t height;
    int bitsPerSample;   // 1 or 8
    int samplesPerPixel; // 1 or 3
};

// The coded bytes of the image as libtiff writes them in one strip.
ByteBuffer TiffEncode(const RasterRows& raster, TiffCoding coding);
// Codes the image into a TIFF file in memory and returns the file's size: the reference's time.
std::size_t TiffEncodeToMemory(const RasterRows& raster, TiffCoding coding);
// Decodes one strip of coded data back to packed rows; throws when libtiff refuses it.
ByteBuffer TiffDecode(const ByteBuffer& coded, std::int32_t width, std::int32_t height,
                      int bitsPerSample, int samplesPerPixel, TiffCoding coding);

} // namespace folvane::test
