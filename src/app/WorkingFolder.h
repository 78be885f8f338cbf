#pragma once

#include "document/PrivateFolder.h"

#include <QString>

namespace folvane {

// The temporary folder: "TEMP" trimmed when it is set; otherwise a folder of this user's own,
// never the shared system one, where another user could have put a folder or a link first:
// XDG_RUNTIME_DIR when it is set and this user's, else the user's cache folder.
QString TemporaryFolder();

// Makes TEMP/Kestu and TEMP/Kestu/Tarpel1 with owner-only rights and returns the latter, the
// folder for scanner transfer files, also when it could not be made. Throws DocumentError naming
// the folder when one on the way is not safe to use (a link, or someone else's).
QString MakeWorkingFolder();

} // namespace folvane
