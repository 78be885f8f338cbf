#pragma once

#include "document/PrivateFolder.h"

#include <QString>

namespace folvane {

// The temporary folder: "TEMP" trimmed, or the system's temporary folder when that is empty.
QString TemporaryFolder();

// Makes TEMP, TEMP/Kestu and TEMP/Kestu/Tarpel1 in this order, each failure ignored, and returns
// the last one, the folder for scanner transfer files, whether or not it could be made. Returns
// an empty text when an existing folder on the way is not safe to use.
QString MakeWorkingFolder();

} // namespace folvane
