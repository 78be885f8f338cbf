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

// The EXIF orientation (1 to 8) an APP1 marker's data records ("Exif\0\0" and a TIFF header),
// or 0 when the data is not EXIF or records none.
int ExifOrientationIn(const std::uint8_t* data, std::size_t size);

// The dots per inch of a JFIF density in its unit (1 inch, 2 centimetre).
std::int32_t JfifDotsPerInch(unsigned density, std::uint8_t unit);

} // namespace folvane
