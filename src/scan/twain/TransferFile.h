#pragma once

#include "imaging/BmpReader.h"

#include <QByteArray>
#include <QString>

class QFile;

namespace folvane {

// A page as a Windows bitmap file: 1-bit pages with the palette black, white (so that a page's
// paper bit stays 1 when read back), 24-bit pages as they are; rows from the bottom, each padded
// to four bytes; the resolution as pixels per metre.
QByteArray BitmapFileBytes(const DecodedPage& page);

// Writes the bitmap file at `path`, over the one there in place. Its readers run after it on the
// transfer lane. Throws TwainError on failure, and leaves no file behind then.
void WriteBitmapFile(const QString& path, const DecodedPage& page);

// Waits for, and takes, the lock on an open transfer file that every use of it holds until the
// file is closed: shared to read it, exclusive to write it. Another window of the program
// scanning into the same working folder then never writes the file over, or cuts it short, while
// this one reads it; a file cut short under a read of its mapped pages would end the program.
void LockTransferFile(QFile& file, bool toWrite);

} // namespace folvane
