#pragma once

#include <QString>

namespace folvane {

enum class FolderState { Ready, Missing, Unsafe };

// Makes a folder private to this user: created with owner-only rights when missing. A folder
// that is a symbolic link, not a folder, or belongs to someone else is Unsafe, since such a
// folder may have been put there by someone else; one that could not be made is Missing.
FolderState MakePrivateFolder(const QString& path);

// Whether an existing path is a real folder (not a link) that belongs to this user.
bool IsPrivateFolder(const QString& path);

} // namespace folvane
