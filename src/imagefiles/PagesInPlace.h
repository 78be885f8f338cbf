#pragma once

#include "ImageFileReader.h"
#include "codecs/PageImageView.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace folvane {

// A colour page coded straight from the map of its file: no page is made for it, so neither
// the copy into our colour order nor the fresh memory for it is paid.
struct PageInPlace {
    std::shared_ptr<const void> map; // keeps the file mapped while `pixels` is in use
    PageImageView pixels;            // red-first 24-bit rows inside the map
    std::int32_t resolution = 300;   // dots per inch, both ways
};

// The pages of the file at `path` in place, when the options allow reading through a map and
// every page of the file is uncompressed 8-bit red-green-blue (raw PPM, plain TIFF strips) with
// square pixels; nothing otherwise, and the file is then read with ReadImageFile. The pixels
// are those ReadImageFile gives, but for the order of the colours.
std::optional<std::vector<PageInPlace>> MapPagesInPlace(const QString& path,
                                                        const ImageReadOptions& options);

// One page of the file's outline in place, on the same terms; only that page's rows are mapped
// in, so that the pages of a long file are coded one at a time from one map each.
std::optional<PageInPlace> MapPageInPlace(const QString& path, const ImageReadOptions& options,
                                          const PageOutline& page);

} // namespace folvane
