#pragma once

#include "BmpReader.h"
#include "ByteSource.h"
#include "ImageOutline.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace folvane {

// Reads every image of a PBM, PGM or PPM file (plain or raw, one after another as the format
// allows) straight into the page layouts: PBM stays 1-bit (its 1 is ink, ours is paper), PGM and
// PPM become 24-bit colour. These formats record no resolution, so pages get `dpi`. Each page is
// handed to `deliver` as soon as it is read; throws ImagingError saying what is wrong.
void ReadNetpbm(const std::uint8_t* data, std::size_t size, std::int32_t dpi,
                const std::function<void(DecodedPage)>& deliver);

// Where the rows of every image lie, when each is a raw PPM image with samples up to 255, whose
// bytes are the pixels ReadNetpbm would copy out but for the order of the colours; nothing when
// any image is otherwise or damaged (ReadNetpbm then says what is wrong).
std::optional<std::vector<RgbRowsInFile>> LocateNetpbmRgbRows(const std::uint8_t* data,
                                                              std::size_t size, std::int32_t dpi);

// The images ReadNetpbm gives for the same bytes, and their pixel bytes, without making them,
// with the bytes of each.
ImageOutline OutlineNetpbm(const ByteSource& source);
ImageOutline OutlineNetpbm(const std::uint8_t* data, std::size_t size);

// One image of the outline, read alone as ReadNetpbm reads it; `number` (from 1) names it in
// messages.
DecodedPage ReadNetpbmPage(const ByteSource& source, const PageOutline& page, std::size_t number,
                           std::int32_t dpi);

} // namespace folvane
