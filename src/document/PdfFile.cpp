#include "PdfFile.h"

#include "DocumentError.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#ifndef _WIN32
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace folvane {
namespace {

#ifndef _WIN32

// Temporary files of a save are named ".folvane-save-XXXXXXXX.part" beside the target, and each
// is locked for as long as its save runs. One whose lock can be taken was left by a save that
// was killed, and the next save to that folder removes it.
// Standard output was closed when the program started (and is held by /dev/null since).
bool gStandardOutputClosed = false;

const QString kTempPrefix = ".folvane-save-";
const QString kTempSuffix = ".part";

std::string ErrorText() {
    return std::strerror(errno);
}

void RemoveLeftovers(const QString& folder) {
    const QStringList names =
        QDir(folder).entryList({kTempPrefix + "*" + kTempSuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder + "/" + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat now {};
            // Still the same file under that name (not replaced since it was opened).
            if (::lstat(path.constData(), &now) == 0 && now.st_ino == info.st_ino &&
                now.st_dev == info.st_dev) {
                ::unlink(path.constData());
            }
        }
        ::close(fd);
    }
}

// Small pieces (the words and numbers around each object) are gathered before they go to the
// file, so that a page costs a few system calls rather than one per word.
class TempFileStream final : public OutputStream {
public:
    TempFileStream(int fd, const QString& path) : fd_(fd), path_(path) {
        pending_.reserve(kGather);
    }

    // Writes what is gathered; the file is whole only after this.
    void flush() {
        writeToFile(pending_.data(), pending_.size());
        pending_.clear();
    }

protected:
    void writeBytes(const std::uint8_t* bytes, std::size_t count) override {
        if (pending_.size() + count > kGather) {
            flush();
        }
        if (count >= kGather) {
            writeToFile(bytes, count);
        } else {
            pending_.insert(pending_.end(), bytes, bytes + count);
        }
    }

private:
    static constexpr std::size_t kGather = 64 * 1024;

    void writeToFile(const std::uint8_t* bytes, std::size_t count) {
        while (count > 0) {
            const ssize_t written = ::write(fd_, bytes, count);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                throw DocumentError("cannot write " + path_.toStdString() + ": " + ErrorText());
            }
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
    }

    int fd_;
    QString path_;
    std::vector<std::uint8_t> pending_;
};

// Owns the temporary file until it is renamed into place; removes it on every other way out.
struct TempFile {
    int fd = -1;
    QByteArray path;
    ~TempFile() {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.constData());
        }
    }
};

const char* KindOfFile(mode_t mode) {
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device, not a file";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe, not a file";
    }
    if (S_ISSOCK(mode)) {
        return "a socket, not a file";
    }
    if (S_ISDIR(mode)) {
        return "a folder, not a file";
    }
    return "not a regular file";
}

std::string NotAFileText(const QString& target, mode_t mode) {
    return "cannot write " + OutputDisplayName(target).toStdString() + ": it is " +
           KindOfFile(mode) + ", and only a file is ever replaced";
}

void WriteToStandardOutput(const std::function<void(OutputStream&)>& write) {
    TempFileStream stream(STDOUT_FILENO, "standard output");
    write(stream);
    stream.flush();
}

void WriteThroughTempFile(const QString& target, const std::function<void(OutputStream&)>& write) {
    // Through a link, the file it leads to is replaced, as writing to the link would.
    const QFileInfo named(target);
    const QFileInfo info(named.isSymLink() ? named.symLinkTarget() : target);
    const QString folder = info.absolutePath();
    RemoveLeftovers(folder);
    TempFile temp;
    struct stat existing {};
    const QByteArray targetPath = QFile::encodeName(info.absoluteFilePath());
    const bool replacing = ::stat(targetPath.constData(), &existing) == 0;
    if (const QString problem = OutputTargetProblem(target); !problem.isEmpty()) {
        throw DocumentError(problem.toStdString());
    }
    for (int attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
        const QString name = kTempPrefix +
                             QString::number(QRandomGenerator::global()->generate64(), 36) +
                             kTempSuffix;
        temp.path = QFile::encodeName(folder + "/" + name);
        // 0666 less the umask, as any new file; an existing target's rights are kept below.
        temp.fd = ::open(temp.path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (temp.fd < 0 && errno != EEXIST) {
            throw DocumentError("cannot create " + target.toStdString() + ": " + ErrorText());
        }
    }
    if (temp.fd < 0) {
        throw DocumentError("cannot create " + target.toStdString() + ": " + ErrorText());
    }
    ::flock(temp.fd, LOCK_EX | LOCK_NB);
    if (replacing) {
        ::fchmod(temp.fd, existing.st_mode & 07777);
    }
    TempFileStream stream(temp.fd, target);
    write(stream); // an exception leaves the temporary file to TempFile, which removes it
    stream.flush();
    if (::fsync(temp.fd) != 0) {
        throw DocumentError("cannot write " + target.toStdString() + ": " + ErrorText());
    }
    // The target may have changed while the pages were written.
    if (struct stat now{}; ::stat(targetPath.constData(), &now) == 0 && !S_ISREG(now.st_mode)) {
        throw DocumentError(NotAFileText(target, now.st_mode));
    }
    if (::rename(temp.path.constData(), targetPath.constData()) != 0) {
        throw DocumentError("cannot write " + target.toStdString() + ": " + ErrorText());
    }
    ::close(temp.fd); // closing drops the lock; the file now has the target's name
    temp.fd = -1;
}

#else

class SaveFileStream final : public OutputStream {
public:
    explicit SaveFileStream(QSaveFile& file) : file_(file) {}

protected:
    void writeBytes(const std::uint8_t* bytes, std::size_t count) override {
        const char* data = reinterpret_cast<const char*>(bytes);
        while (count > 0) {
            const qint64 written = file_.write(data, static_cast<qint64>(count));
            if (written <= 0) {
                throw DocumentError("cannot write " + file_.fileName().toStdString() + ": " +
                                    file_.errorString().toStdString());
            }
            data += written;
            count -= static_cast<std::size_t>(written);
        }
    }

private:
    QSaveFile& file_;
};

#endif

} // namespace

void HoldClosedStandardStreams() {
#ifndef _WIN32
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Closed on exec, so that the program started again in place finds the stream closed too.
        const int held =
            ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            ::dup3(held, fd, O_CLOEXEC);
            ::close(held);
        }
        if (fd == STDOUT_FILENO) {
            gStandardOutputClosed = true;
        }
    }
#endif
}

QString OutputDisplayName(const QString& path) {
    return path == kStandardOutputName ? QString("standard output")
                                       : QDir::toNativeSeparators(path);
}

QString OutputTargetProblem(const QString& path) {
#ifndef _WIN32
    if (path == kStandardOutputName) {
        struct stat info {};
        if (gStandardOutputClosed || ::fstat(STDOUT_FILENO, &info) != 0) {
            return "standard output is closed";
        }
        if (::isatty(STDOUT_FILENO)) {
            return "standard output is a terminal; send it to a file or a pipe";
        }
        return {};
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // A link someone else made (in a shared folder) would have this user's file replaced
    // wherever it leads.
    if (::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode) &&
        info.st_uid != ::geteuid()) {
        return "cannot write " + OutputDisplayName(path) +
               ": it is a link that belongs to another user";
    }
    if (::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return QString::fromStdString(NotAFileText(path, info.st_mode));
    }
    return {};
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        return "cannot write " + OutputDisplayName(path) + ": it is not a file";
    }
    return {};
#endif
}

void WriteFileAtomically(const QString& path, const std::function<void(OutputStream&)>& write) {
#ifndef _WIN32
    if (path == kStandardOutputName) {
        if (const QString problem = OutputTargetProblem(path); !problem.isEmpty()) {
            throw DocumentError(problem.toStdString());
        }
        WriteToStandardOutput(write);
        return;
    }
    WriteThroughTempFile(path, write);
#else
    if (const QString problem = OutputTargetProblem(path); !problem.isEmpty()) {
        throw DocumentError(problem.toStdString());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw DocumentError("cannot create " + path.toStdString() + ": " +
                            file.errorString().toStdString());
    }
    SaveFileStream stream(file);
    write(stream); // an exception leaves the QSaveFile uncommitted, which discards it
    if (!file.commit()) {
        throw DocumentError("cannot write " + path.toStdString() + ": " +
                            file.errorString().toStdString());
    }
#endif
}

} // namespace folvane
