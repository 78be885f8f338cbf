#pragma once

#include "BmpReader.h"
#include "ByteSource.h"
#include "ImageOutline.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace folvane {

// Reads every page of a TIFF file in memory with libtiff, each directory once and in order.
// 1-bit pages (min-is-white or min-is-black, any fax or other coding) are decoded straight into
// the 1-bit layout with paper as 1; all others become 24-bit colour. A page without a resolution
// gets `dpiWhenNone`. Each page goes to `deliver` as soon as it is read; throws ImagingError
// naming the page and what is wrong.
void ReadTiff(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone,
              const std::function<void(DecodedPage)>& deliver);

// The pages ReadTiff gives for the same bytes, and their pixel bytes, from the directories alone,
// with every page's directory; a walk that breaks off ends in a page that holds its damage.
ImageOutline OutlineTiff(const ByteSource& source);
ImageOutline OutlineTiff(const std::uint8_t* data, std::size_t size);

// One page of the outline, read alone as ReadTiff reads it; `number` (from 1) names it in
// messages.
DecodedPage ReadTiffPage(const ByteSource& source, const PageOutline& page, std::size_t number,
                         std::int32_t dpiWhenNone);

// Where the rows of one page of the outline lie, as LocateTiffRgbRows tells them.
std::optional<RgbRowsInFile> LocateTiffPageRgbRows(const std::uint8_t* data, std::size_t size,
                                                   const PageOutline& page,
                                                   std::int32_t dpiWhenNone);

// Where the rows of every page lie, when each page is uncompressed 8-bit red-green-blue with
// square pixels and its strips follow one another in the file, so that the pixels ReadTiff would
// copy out can be taken where they are; nothing when any page is otherwise or the file is damaged
// (ReadTiff then reads it, and says what is wrong).
std::optional<std::vector<RgbRowsInFile>>
LocateTiffRgbRows(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone);

// Sends libtiff's messages about files it reads for others (its handlers for the whole process;
// this reader has its own) to `report` as one line each, warnings and errors alike, instead of
// letting libtiff print them itself.
void ReportLibtiffMessages(void (*report)(const std::string& line));

// Whether the bytes start like a TIFF file (classic or big, either byte order).
bool LooksLikeTiff(const std::uint8_t* data, std::size_t size);

} // namespace folvane
