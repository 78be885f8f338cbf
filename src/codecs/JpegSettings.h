#pragma once

#include <cstdint>
#include <vector>

namespace folvane {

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

// What the JPEG coder takes from a page's record: the resolution it writes into the JFIF header
// and the settings of the coding.
struct JpegSettings {
    std::int32_t ResolutionX = 0; // dots per inch; 0 when none was recorded
    std::int32_t ResolutionY = 0;
    std::int32_t JpegQuality = 80;
    TJpegColorSpace JpegColorSpace = JpegYCbCr;
    std::uint8_t JpegDctMethod = 0;   // 0 slow integer, 1 fast integer, 2 floating point
    std::uint8_t JpegSubsampling = 1; // 0: 2x1, 1: 2x2, 2: 1x1 (luminance against chroma)
    bool JpegOptimizeCoding = false;
    std::int32_t JpegSmoothing = 0;
    bool JpegProgressive = false;
    std::vector<JpegMarkerSegment> JpegMarkers;
};

} // namespace folvane
