#pragma once

#include <QString>

namespace folvane {

// The temporary folder: "TEMP" trimmed, or the system's temporary folder when that is empty.
QString TemporaryFolder();

enum class FolderState { Ready, Missing, Unsafe };

// Makes a folder private to this user: created with owner-only rights when missing. A folder
// that is a symbolic link, not a folder, or belongs to someone else is Unsafe, since the
// temporary folder is shared; one that could not be made is Missing.
FolderState MakePrivateFolder(const QString& path);

// Makes TEMP, TEMP/Kestu and TEMP/Kestu/Tarpel1 in this order, each failure ignored, and returns
// the last one, the folder for scanner transfer files, whether or not it could be made. Returns
// an empty text when an existing folder on the way is not safe to use.
QString MakeWorkingFolder();

} // namespace folvane
