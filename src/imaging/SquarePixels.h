#pragma once

#include "BmpReader.h"

namespace folvane {

// Brings a page whose horizontal and vertical resolutions differ (a fax at 204 x 98 dpi) to
// square pixels at its horizontal resolution, so that its text keeps its shape: rows are
// repeated where the page is stretched and merged where it shrinks. 1-bit rows are copied or
// merged bit for bit (a merged pixel is ink when any of its rows has ink); colour rows are
// copied or averaged.
void MakePixelsSquare(DecodedPage& page);

// The height MakePixelsSquare gives a page of `height` rows at these resolutions.
std::int64_t SquareHeight(std::int64_t height, std::int64_t resolutionX, std::int64_t resolutionY);

} // namespace folvane
