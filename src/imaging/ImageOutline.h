#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace folvane {

// Where one page of a file of many pages lies, so that it can be read alone.
struct PageOutline {
    std::uint64_t start = 0; // its directory (TIFF) or its header (PBM/PGM/PPM)
    std::uint64_t end = 0;   // PBM/PGM/PPM: just past its pixels
    std::uint64_t pixelBytes = 0;
    bool rowsInFile = false; // see RgbRowsInFile
    std::string damage;      // what the walk of the file found wrong here, the page's failure
};

// What an image file's headers tell before its pixels are read: how many pages its reader will
// give (1 when that cannot be told; the reader then says what is wrong with the file) and how
// many bytes their pixels take in the page layouts (0 when unknown).
struct ImageOutline {
    std::size_t pages = 1;
    std::uint64_t pixelBytes = 0;
    // Every page's rows can be coded where the file holds them (see RgbRowsInFile), so that
    // coding them from a map of the file needs no memory for pixels beyond the file's own.
    bool rowsInFile = false;
    // Every page's place, for the formats whose pages can be read one at a time (TIFF, PBM/PGM/
    // PPM); empty for the others, which are read whole.
    std::vector<PageOutline> pageList;
};

// Where a page's 24-bit rows lie in its file when they can be used as they are: red, green and
// blue bytes, the first row `offset` bytes into the file and each next one `stride` bytes on.
// The pixels are square, at the resolution given.
struct RgbRowsInFile {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t offset = 0;
    std::size_t stride = 0;
    std::int32_t resolution = 300; // dots per inch, both ways
};

} // namespace folvane
