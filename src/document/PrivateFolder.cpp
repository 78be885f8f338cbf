/*
 * Makes a folder that only its owner may use, and checks that a path is a real directory and not a
 * link. Outside Windows it must also belong to the process's effective user.
 */
#include "PrivateFolder.h"

#include <QDir>
#include <QFileInfo>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace folvane {

bool IsPrivateFolder(const QString& path) {
#ifndef _WIN32
    // lstat looks at the link itself, so a link to the user's own folder still gives false.
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid();
#else
    const QFileInfo info(path);
    return !info.isSymLink() && info.isDir();
#endif
}

FolderState MakePrivateFolder(const QString& path) {
#ifndef _WIN32
    const QByteArray native = QFile::encodeName(path);
    mkdir(native.constData(), S_IRWXU); // fails harmlessly when it exists
    struct stat info {};
    // Looked up apart from IsPrivateFolder, whose false alone could not tell Missing from Unsafe.
    if (lstat(native.constData(), &info) != 0) {
        return FolderState::Missing;
    }
    return IsPrivateFolder(path) ? FolderState::Ready : FolderState::Unsafe;
#else
    QDir().mkdir(path);
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        return FolderState::Unsafe;
    }
    return info.isDir() ? FolderState::Ready : FolderState::Missing;
#endif
}

} // namespace folvane
