#pragma once

#include "codecs/ByteBuffer.h"
#include "imaging/PageImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tiffio.h>
#include <vector>

namespace folvane::test {

// One page of a TIFF file written with libtiff, as the file stores it.
struct TiffPage {
    // The format's own default for the rows of a strip: the whole page in one strip, and the
    // tag left out, as many writers leave it.
    static constexpr std::uint32_t kAllRowsUntagged = 0xFFFFFFFF;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitsPerSample = 8;
    int samplesPerPixel = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t rowsPerStrip = 0; // 0: libtiff's choice
    // Tiles of this size instead of strips (a multiple of 16, as the format asks); 0: strips.
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    ByteBuffer rows; // packed rows, top first, in the file's sample order
    std::optional<std::pair<float, float>> dotsPerInch; // across, down; none: no resolution tags
    // For palette pages: every red entry, then every green, then every blue, 1 << bits of each.
    std::vector<std::uint16_t> colourMap;
    bool stripsBackwards = false; // the last strip (or tile) first in the file, the first last
    std::uint16_t orientation = ORIENTATION_TOPLEFT; // the tag is written only when otherwise
};

// A page in the form a file would hold it: 1-bit as min-is-white (ink 1), colour as red, green,
// blue; uncompressed, at 300 dpi.
TiffPage TiffPageOf(const PageImage& page);

// Writes the pages as one file, a directory each, in order; `mode` is libtiff's ("w8": the big
// format, "wb": bytes in big-endian order).
void WriteTiffFile(const std::string& path, const std::vector<TiffPage>& pages,
                   const char* mode = "w");
// Writes the one page `times` times, a directory each.
void WriteTiffFile(const std::string& path, const TiffPage& page, std::size_t times);

// Writes a 1-bit page coded as Group 4 in one strip, then `directories` directories that all
// point at that one strip: a small file whose pages take far more memory than the file.
void WriteTiffSharingOneStrip(const std::string& path, const PageImage& page,
                              std::size_t directories);

} // namespace folvane::test
