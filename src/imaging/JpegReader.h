#pragma once

#include "BmpReader.h"

#include <cstddef>
#include <cstdint>

namespace folvane {

// Decodes a JPEG file with libjpeg straight into 24-bit colour rows. Anything the library warns
// about (a file cut short, corrupt data) refuses the file: a page with a grey or garbled part is
// no page. The resolution comes from the JFIF header (dots per inch or per centimetre); a file
// without one gets `dpiWhenNone`. Photos that record their orientation are turned upright.
DecodedPage ReadJpeg(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone);

// What ReadJpeg gives of a file, but its pixels: the size of its upright image and its
// resolution. The file is decoded whole at an eighth of its size, so that it is refused exactly
// where ReadJpeg refuses it, at a fraction of the time and with one row of memory.
struct JpegFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t resolutionX = 0;
    std::int32_t resolutionY = 0;
};
JpegFacts CheckJpeg(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone);

// The image ReadJpeg gives, decoded at the smallest of the library's scales (an eighth to whole)
// at which it still covers `width` x `height` once fitted into it: a thumbnail's source at a
// fraction of a whole decode's time and memory.
PageImage ReadJpegToCover(const std::uint8_t* data, std::size_t size, std::int32_t width,
                          std::int32_t height);

// The EXIF orientation (1 to 8) an APP1 marker's data records ("Exif\0\0" and a TIFF header),
// or 0 when the data is not EXIF or records none.
int ExifOrientationIn(const std::uint8_t* data, std::size_t size);

// The dots per inch of a JFIF density in its unit (1 inch, 2 centimetre).
std::int32_t JfifDotsPerInch(unsigned density, std::uint8_t unit);

} // namespace folvane
