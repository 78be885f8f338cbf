#include "WorkingFolder.h"

#include "document/DocumentError.h"

#include <QDir>
#include <QStandardPaths>

namespace folvane {

QString TemporaryFolder() {
    const QString temp = qEnvironmentVariable("TEMP").trimmed();
    if (!temp.isEmpty()) {
        return QDir::fromNativeSeparators(temp);
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime)) {
        return QDir::cleanPath(runtime);
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString MakeWorkingFolder() {
    const QString temp = TemporaryFolder();
    QDir().mkpath(temp); // TEMP itself need not be ours
    const QString kestu = temp + "/Kestu";
    const QString working = kestu + "/Tarpel1";
    for (const QString& folder : {kestu, working}) {
        // One that cannot be made is no danger: writing the transfer file into it fails, and
        // the scan says so.
        if (MakePrivateFolder(folder) == FolderState::Unsafe) {
            throw DocumentError("the working folder " +
                                QDir::toNativeSeparators(folder).toStdString() +
                                " is a link or belongs to another user");
        }
    }
    return working;
}

} // namespace folvane
