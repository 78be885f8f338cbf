#pragma once

#include "codecs/JpegSettings.h"
#include "codecs/LzwCoder.h"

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

// The per-page record that tells the writer how to store the page: the JPEG settings (with the
// page's resolution) and the rest. The initial values are those of a fresh record.
struct PageParams : JpegSettings {
    std::int32_t BitsPerSample = 8;
    std::int32_t SamplesPerPixel = 3;
    TPageCompression PageCompression = CompressG4;
    LzwEncoderRoutine LzwEncoder = EncodeLzwRow;
    std::int32_t PaperWidth = 595; // PDF points
    std::int32_t PaperHeight = 842;
    // The image drawn over the whole page (a page sized to the image) instead of fitted into
    // the paper's top-left corner.
    bool ImageFillsPaper = false;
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
