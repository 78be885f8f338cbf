#pragma once

#include "BmpReader.h"

#include <QString>
#include <vector>

namespace folvane {

// Reads every page of an image file, in order: Windows bitmaps with our own reader, everything
// else (PNG, JPEG, TIFF with all its pages, PBM/PGM/PPM, WebP ...) through Qt's readers. 1-bit
// images stay 1-bit with paper as 1; everything else becomes 24-bit colour. Throws ImagingError
// naming the file and what is wrong with it.
std::vector<DecodedPage> ReadImageFile(const QString& path);

} // namespace folvane
