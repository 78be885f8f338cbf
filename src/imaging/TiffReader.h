#pragma once

#include "BmpReader.h"
#include "ImageOutline.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace folvane {

// Reads every page of a TIFF file in memory with libtiff, each directory once and in order.
// 1-bit pages (min-is-white or min-is-black, any fax or other coding) are decoded straight into
// the 1-bit layout with paper as 1; all others become 24-bit colour. A page without a resolution
// gets `dpiWhenNone`. Each page goes to `deliver` as soon as it is read; throws ImagingError
// naming the page and what is wrong.
void ReadTiff(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone,
              const std::function<void(DecodedPage)>& deliver);

// The pages ReadTiff gives for the same bytes, and their pixel bytes, from the directories alone.
ImageOutline OutlineTiff(const std::uint8_t* data, std::size_t size);

// Whether the bytes start like a TIFF file (classic or big, either byte order).
bool LooksLikeTiff(const std::uint8_t* data, std::size_t size);

} // namespace folvane
