#include "WorkingFolder.h"

#include <QDir>

namespace folvane {

QString TemporaryFolder() {
    const QString temp = qEnvironmentVariable("TEMP").trimmed();
    return temp.isEmpty() ? QDir::tempPath() : QDir::fromNativeSeparators(temp);
}

QString MakeWorkingFolder() {
    const QString temp = TemporaryFolder();
    QDir().mkpath(temp); // the shared temporary folder itself need not be ours
    const QString kestu = temp + "/Kestu";
    const QString working = kestu + "/Tarpel1";
    for (const QString& folder : {kestu, working}) {
        if (MakePrivateFolder(folder) == FolderState::Unsafe) {
            return {};
        }
    }
    return working;
}

} // namespace folvane
