#pragma once

#include "imaging/BmpReader.h"

#include <QByteArray>
#include <QString>

namespace folvane {

// A page as a Windows bitmap file: 1-bit pages with the palette black, white (so that a page's
// paper bit stays 1 when read back), 24-bit pages as they are; rows from the bottom, each padded
// to four bytes; the resolution as pixels per metre.
QByteArray BitmapFileBytes(const DecodedPage& page);

// Writes the bitmap file completely to a temporary file beside `path` and then puts it in its
// place, so that a reader never sees half a file. Throws TwainError on failure.
void WriteBitmapFile(const QString& path, const DecodedPage& page);

} // namespace folvane
