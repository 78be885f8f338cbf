#include "SessionRecovery.h"

#include "DocumentError.h"
#include "PageFile.h"
#include "PrivateFolder.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folvane {
namespace {

// Whether a live program holds the session's lock. A folder without a lock file was left
// before its lock was taken.
bool IsLive(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder + "/lock").constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // lets go of our own lock, if we took it
    return locked;
}

// Reads a file of the session without following a link; empty when it is not there.
QByteArray ReadPrivateFile(const QString& path, qint64 largest) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    QByteArray bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        bytes.resize(static_cast<qsizetype>(std::min<qint64>(info.st_size, largest)));
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n =
                ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
            if (n <= 0) {
                break;
            }
            got += n;
        }
        bytes.resize(got);
    }
    ::close(fd);
    return bytes;
}

// Checks a page file's header against its length; a message when it is not whole.
QString CheckPageFile(const QString& path, bool checkPixels) {
    try {
        if (checkPixels) {
            PageStore::LoadPage(path, 0);
            return {};
        }
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return "is missing";
        }
        struct stat info {};
        std::uint8_t header[kPageFileHeaderSize] = {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        const ssize_t got = regular ? ::read(fd, header, sizeof header) : -1;
        ::close(fd);
        if (!regular) {
            return "is not a page file";
        }
        CheckPageFileHeader(header, got > 0 ? static_cast<std::size_t>(got) : 0,
                            static_cast<std::uint64_t>(info.st_size));
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
    return {};
}

constexpr qint64 kLargestJournal = qint64{1} << 30;

} // namespace

RecoveredSession ReadSession(const QString& folder, bool checkPixels) {
    if (!IsPrivateFolder(folder)) {
        throw DocumentError("the session folder " + QDir::toNativeSeparators(folder).toStdString() +
                            " is a link, someone else's or not there; it is not read");
    }
    if (IsLive(folder)) {
        throw DocumentError("the session " + QDir::toNativeSeparators(folder).toStdString() +
                            " is in use by a running program");
    }
    RecoveredSession session;
    session.folder = folder;
    const QByteArray journal = ReadPrivateFile(folder + "/" + kJournalFileName, kLargestJournal);
    const JournalReplay replay =
        ReplayJournal(reinterpret_cast<const std::uint8_t*>(journal.constData()),
                      static_cast<std::size_t>(journal.size()));
    if (!replay.problem.empty() && replay.records > 0) {
        session.problems << QString("The session's journal is damaged after %1 changes (%2); the "
                                    "pages as of that change are recovered.")
                                .arg(replay.records)
                                .arg(QString::fromStdString(replay.problem));
    } else if (!replay.problem.empty() && !journal.isEmpty()) {
        session.problems << "The session's journal cannot be read (" +
                                QString::fromStdString(replay.problem) + ").";
    }
    int number = 0;
    for (const PageDescription& page : replay.pages) {
        ++number;
        RecoveredPage recovered{page, {}};
        const bool hasPixels = page.hasPixels();
        if (hasPixels && page.file.empty()) {
            session.problems
                << QString("Page %1 was never written to disk and is lost.").arg(number);
            continue;
        }
        if (hasPixels) {
            const bool plainName = page.file.find('/') == std::string::npos &&
                                   page.file.find("..") == std::string::npos;
            recovered.path = folder + "/" + QString::fromStdString(page.file);
            const QString problem = plainName ? CheckPageFile(recovered.path, checkPixels)
                                              : QString("has a name outside the session");
            if (!problem.isEmpty()) {
                session.problems << QString("Page %1 cannot be recovered: its file %2.")
                                        .arg(number)
                                        .arg(problem);
                continue;
            }
        }
        session.pages.push_back(std::move(recovered));
    }
    return session;
}

std::vector<OrphanSession> FindOrphanSessions(const QString& root) {
    std::vector<OrphanSession> sessions;
    if (!IsPrivateFolder(root)) {
        return sessions;
    }
    const QFileInfoList folders =
        QDir(root).entryInfoList({"session-*"}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& info : folders) {
        const QString folder = info.absoluteFilePath();
        if (!IsPrivateFolder(folder) || IsLive(folder)) {
            continue;
        }
        const QByteArray journal =
            ReadPrivateFile(folder + "/" + kJournalFileName, kLargestJournal);
        const JournalReplay replay =
            ReplayJournal(reinterpret_cast<const std::uint8_t*>(journal.constData()),
                          static_cast<std::size_t>(journal.size()));
        if (replay.pages.empty() && (replay.problem.empty() || journal.size() <= 8)) {
            DiscardSession(folder); // nothing to offer: a session that never had a page
            continue;
        }
        OrphanSession orphan;
        orphan.folder = folder;
        orphan.time = QFileInfo(folder + "/" + kJournalFileName).lastModified();
        orphan.pageCount = static_cast<int>(replay.pages.size());
        sessions.push_back(orphan);
    }
    std::sort(sessions.begin(), sessions.end(),
              [](const OrphanSession& a, const OrphanSession& b) { return a.time > b.time; });
    return sessions;
}

void DiscardSession(const QString& folder) {
    if (IsPrivateFolder(folder) && !IsLive(folder)) {
        QDir(folder).removeRecursively();
    }
}

} // namespace folvane
