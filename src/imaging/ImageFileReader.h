#pragma once

#include "BmpReader.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace folvane {

struct ImageReadOptions {
    // The resolution of pages whose file records none (PBM/PGM/PPM, PNG without its physical
    // size, JFIF with no unit ...), in dots per inch, the same in the window and the command.
    std::int32_t dpiWhenNone = 300;
};

// The largest image file read: a page at the largest size plus room for a few more pages.
constexpr std::int64_t kMaxImageFileBytes = std::int64_t{2} << 30;

// Reads every page of an image file, in order. The file is opened and read once (so pipes and
// process substitutions work), then recognised by its content: Windows bitmaps, TIFF (libtiff),
// PBM/PGM/PPM and JPEG (libjpeg) with our own readers, everything else (PNG, GIF, WebP ...)
// through Qt's. 1-bit images stay 1-bit with paper as 1; everything else becomes 24-bit colour.
// Pages are brought to square pixels. Throws ImagingError naming the file and what is wrong.
std::vector<DecodedPage> ReadImageFile(const QString& path, const ImageReadOptions& options = {});

// The same, handing each page to `deliver` as soon as it is read, so that a caller can code and
// free pages while the rest of a long file is still being read.
void ReadImageFilePages(const QString& path, const ImageReadOptions& options,
                        const std::function<void(DecodedPage)>& deliver);

// The same over bytes already in memory; `name` is what messages call them.
void ReadImageBytes(const std::uint8_t* data, std::size_t size, const QString& name,
                    const ImageReadOptions& options,
                    const std::function<void(DecodedPage)>& deliver);

// How many pages ReadImageBytes gives for these bytes, for the formats whose pages our own
// readers count differently from Qt's: one for a Windows bitmap or a JPEG, every image of a
// PBM/PGM/PPM file. None for the rest (TIFF and Qt's formats), which Qt counts as they are read.
std::optional<std::size_t> OwnReaderPageCount(const std::uint8_t* data, std::size_t size);

} // namespace folvane
