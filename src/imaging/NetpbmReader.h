#pragma once

#include "BmpReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace folvane {

// Reads every image of a PBM, PGM or PPM file (plain or raw, one after another as the format
// allows) straight into the page layouts: PBM stays 1-bit (its 1 is ink, ours is paper), PGM and
// PPM become 24-bit colour. These formats record no resolution, so pages get `dpi`. Each page is
// handed to `deliver` as soon as it is read; throws ImagingError saying what is wrong.
void ReadNetpbm(const std::uint8_t* data, std::size_t size, std::int32_t dpi,
                const std::function<void(DecodedPage)>& deliver);

// How many images ReadNetpbm delivers from these bytes, found from the headers without decoding
// the pixels (plain images are still parsed); when the data is damaged, the images before the
// damage and the damaged one, so that the reader is the one to tell what is wrong.
std::size_t CountNetpbmImages(const std::uint8_t* data, std::size_t size);

} // namespace folvane
