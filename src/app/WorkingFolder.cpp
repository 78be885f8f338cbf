#include "WorkingFolder.h"

#include <QDir>
#include <QFileInfo>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace folvane {

QString TemporaryFolder() {
    const QString temp = qEnvironmentVariable("TEMP").trimmed();
    return temp.isEmpty() ? QDir::tempPath() : QDir::fromNativeSeparators(temp);
}

FolderState MakePrivateFolder(const QString& path) {
#ifndef _WIN32
    const QByteArray native = QFile::encodeName(path);
    mkdir(native.constData(), S_IRWXU); // fails harmlessly when it exists
    struct stat info {};
    if (lstat(native.constData(), &info) != 0) {
        return FolderState::Missing;
    }
    const bool ours = S_ISDIR(info.st_mode) && info.st_uid == geteuid();
    return ours ? FolderState::Ready : FolderState::Unsafe;
#else
    QDir().mkdir(path);
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        return FolderState::Unsafe;
    }
    return info.isDir() ? FolderState::Ready : FolderState::Missing;
#endif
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
