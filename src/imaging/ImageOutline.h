#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane {

// What an image file's headers tell before its pixels are read: how many pages its reader will
// give (1 when that cannot be told; the reader then says what is wrong with the file) and how
// many bytes their pixels take in the page layouts (0 when unknown).
struct ImageOutline {
    std::size_t pages = 1;
    std::uint64_t pixelBytes = 0;
};

} // namespace folvane
