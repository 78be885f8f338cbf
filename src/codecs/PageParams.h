#pragma once

#include "LzwCoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace folvane {

// How the PDF writer stores a page's image.
enum class TPageCompression : std::uint8_t {
    CompressNone = 0,
    CompressRunLength = 1,
    CompressG4 = 2,
    CompressG3TwoD = 3,
    CompressJpeg = 4,
    CompressLzw = 5,
};
using enum TPageCompression;

// Colour spaces of the JPEG data.
enum class TJpegColorSpace : std::uint8_t {
    JpegRgb = 0,
    JpegGrayscale = 1,
    JpegYCbCr = 2,
    JpegCmyk = 3,
    JpegYcck = 4,
};
using enum TJpegColorSpace;

// One marker segment (APPn, COM ...) carried by a page that arrived as JPEG data.
struct JpegMarkerSegment {
    std::uint8_t marker = 0; // the second byte of the marker, 0xE0 for APP0
    std::vector<std::uint8_t> data;
};

// The per-page record that tells the writer how to store the page. The initial values are
// those of a fresh record.
struct PageParams {
    std::int32_t ResolutionX = 0; // dots per inch; 0 when none was recorded
    std::int32_t ResolutionY = 0;
    std::int32_t BitsPerSample = 8;
    std::int32_t SamplesPerPixel = 3;
    TPageCompression PageCompression = CompressG4;
    std::int32_t JpegQuality = 80;
    TJpegColorSpace JpegColorSpace = JpegYCbCr;
    std::uint8_t JpegDctMethod = 0;   // 0 slow integer, 1 fast integer, 2 floating point
    std::uint8_t JpegSubsampling = 1; // 0: 2x1, 1: 2x2, 2: 1x1 (luminance against chroma)
    bool JpegOptimizeCoding = false;
    std::int32_t JpegSmoothing = 0;
    bool JpegProgressive = false;
    std::vector<JpegMarkerSegment> JpegMarkers;
    LzwEncoderRoutine LzwEncoder = EncodeLzwRow;
    std::int32_t PaperWidth = 595; // PDF points
    std::int32_t PaperHeight = 842;
    std::string Title;
    std::string Author;
    std::string Subject;
    std::string Keywords;
    std::string Creator;
    std::string Producer;

    // Takes over the coding fields of a neighbouring page: layout, quality, the JPEG settings and
    // the LZW routine; resolution, compression, paper and texts stay.
    void takeCodingFieldsFrom(const PageParams& neighbour) {
        BitsPerSample = neighbour.BitsPerSample;
        SamplesPerPixel = neighbour.SamplesPerPixel;
        JpegQuality = neighbour.JpegQuality;
        JpegColorSpace = neighbour.JpegColorSpace;
        JpegDctMethod = neighbour.JpegDctMethod;
        JpegSubsampling = neighbour.JpegSubsampling;
        JpegOptimizeCoding = neighbour.JpegOptimizeCoding;
        JpegSmoothing = neighbour.JpegSmoothing;
        JpegProgressive = neighbour.JpegProgressive;
        LzwEncoder = neighbour.LzwEncoder;
    }
};

} // namespace folvane
