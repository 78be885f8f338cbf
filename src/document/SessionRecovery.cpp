#include "SessionRecovery.h"

#include "DocumentError.h"
#include "PageFile.h"
#include "PdfPipeline.h"
#include "PrivateFolder.h"
#include "WorkerPool.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folvane {
namespace {

// Whether a live program holds the session's lock. A folder without a lock file was left
// before its lock was taken.
bool IsLive(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder + "/lock").constData(),
                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // lets go of our own lock, if we took it
    return locked;
}

constexpr std::uint64_t kLargestJournal = std::uint64_t{1} << 30;

// A session's journal as far as it can be read. One that is missing, empty or damaged in its
// first bytes tells nothing of the pages, and `problem` says why.
struct SessionJournal {
    JournalReplay replay;
    bool readable = false;
    QString problem;
};

SessionJournal ReadJournal(const QString& folder) {
    SessionJournal journal;
    ByteBuffer bytes;
    try {
        StoredFile file(QFile::encodeName(folder + "/" + kJournalFileName).toStdString());
        bytes = file.readAll(kLargestJournal);
    } catch (const PageFileError& error) {
        journal.problem = QString("its journal ") + error.what();
        return journal;
    }
    journal.replay = ReplayJournal(bytes.data(), bytes.size());
    journal.readable = bytes.size() >= sizeof kJournalMagic &&
                       std::memcmp(bytes.data(), kJournalMagic, sizeof kJournalMagic) == 0;
    if (!journal.readable) {
        journal.problem = QString::fromStdString(journal.replay.problem);
    }
    return journal;
}

// The page files a session folder holds, the newest file of each page, in the order of the
// pages' ids, which is the order they came in.
std::vector<std::pair<PageId, QString>> PageFilesOf(const QString& folder) {
    static const QRegularExpression name("^page-(\\d{1,19})-(\\d{1,19})\\.fvp$");
    std::map<PageId, std::pair<std::uint64_t, QString>> newest;
    for (const QString& file : QDir(folder).entryList(QDir::AllEntries | QDir::System |
                                                      QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = name.match(file);
        if (!match.hasMatch()) {
            continue;
        }
        const PageId id = match.captured(1).toULongLong();
        const std::uint64_t revision = match.captured(2).toULongLong();
        const auto it = newest.find(id);
        if (it == newest.end() || it->second.first < revision) {
            newest[id] = {revision, file};
        }
    }
    std::vector<std::pair<PageId, QString>> files;
    for (const auto& [id, file] : newest) {
        files.emplace_back(id, file.second);
    }
    return files;
}

// Checks a page file's header against its length and gives what the header says; a message when
// it is not a whole page file.
QString CheckPageFileHeader(const QString& path, PageFileHeader& header) {
    try {
        StoredFile file(QFile::encodeName(path).toStdString());
        std::uint8_t bytes[kPageFileHeaderSize] = {};
        const std::size_t got = file.read(bytes, sizeof bytes);
        header = ReadPageFileHeader(bytes, got, file.size());
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
    return {};
}

// A page file to check, and what the check found.
struct FileCheck {
    QString path;
    PageFileHeader header;
    QString problem; // empty: a whole page file
};

// Checks each file's header and, with `checkPixels`, its pixels too: those are unpacked and
// checked on workers, as many at once as the pixel budget of a save allows.
void CheckPageFiles(std::vector<FileCheck>& checks, bool checkPixels) {
    std::uint64_t largest = 0;
    std::vector<std::size_t> whole;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        FileCheck& check = checks[i];
        check.problem = CheckPageFileHeader(check.path, check.header);
        if (check.problem.isEmpty()) {
            whole.push_back(i);
            largest = std::max(largest, PixelBytesOf(check.header.layout, check.header.width,
                                                     check.header.height));
        }
    }
    if (!checkPixels || whole.empty()) {
        return;
    }
    const std::uint64_t fit = largest == 0 ? whole.size() : kPipelinePixelBudget / largest;
    WorkerPool pool(static_cast<int>(std::clamp<std::uint64_t>(
        fit, 1, std::min<std::uint64_t>(whole.size(), WorkerPool::DefaultThreadCount()))));
    ForEachIndex(pool, whole.size(), [&](std::size_t i) {
        FileCheck& check = checks[whole[i]];
        try {
            const PageImage image = PageStore::ReadPageFile(check.path);
            check.header = {image.width(), image.height(), image.layout()};
        } catch (const std::exception& error) {
            check.problem = QString::fromStdString(error.what());
            if (check.problem.isEmpty()) {
                check.problem = "cannot be read";
            }
        }
    });
}

// The pages of a session whose journal cannot be read: what its page files still hold, as they
// came in, without turns and with fresh records.
void RecoverFromFiles(const QString& folder, bool checkPixels, RecoveredSession& session) {
    const std::vector<std::pair<PageId, QString>> files = PageFilesOf(folder);
    std::vector<FileCheck> checks;
    for (const auto& [id, file] : files) {
        checks.push_back({folder + "/" + file, {}, {}});
    }
    CheckPageFiles(checks, checkPixels);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileCheck& check = checks[i];
        if (!check.problem.isEmpty()) {
            session.problems << QString("Page %1 cannot be recovered: its file %2.")
                                    .arg(i + 1)
                                    .arg(check.problem);
            continue;
        }
        RecoveredPage page;
        page.id = files[i].first;
        page.file = files[i].second.toStdString();
        page.path = check.path;
        page.width = check.header.width;
        page.height = check.header.height;
        page.layout = check.header.layout;
        session.pages.push_back(std::move(page));
    }
}

QString LostJournalText(const QString& problem) {
    return "The session's journal cannot be read (" + problem +
           "): its pages are recovered from their files in the order they came in, and the order "
           "and turns they were given may be lost.";
}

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
    const SessionJournal journal = ReadJournal(folder);
    if (!journal.readable) {
        session.problems << LostJournalText(journal.problem);
        RecoverFromFiles(folder, checkPixels, session);
        return session;
    }
    const JournalReplay& replay = journal.replay;
    if (!replay.problem.empty()) {
        session.problems << QString("The session's journal is damaged after %1 changes (%2); the "
                                    "pages as of that change are recovered.")
                                .arg(replay.records)
                                .arg(QString::fromStdString(replay.problem));
    }
    // The files are checked first, all together, then told page by page.
    std::vector<FileCheck> checks;
    std::vector<std::optional<std::size_t>> checkOf(replay.pages.size());
    for (std::size_t i = 0; i < replay.pages.size(); ++i) {
        const std::string& file = replay.pages[i].file;
        if (!file.empty() && file.find('/') == std::string::npos &&
            file.find("..") == std::string::npos) {
            checkOf[i] = checks.size();
            checks.push_back({folder + "/" + QString::fromStdString(file), {}, {}});
        }
    }
    CheckPageFiles(checks, checkPixels);
    for (std::size_t i = 0; i < replay.pages.size(); ++i) {
        const PageDescription& page = replay.pages[i];
        const auto number = static_cast<int>(i + 1);
        RecoveredPage recovered{page, {}};
        if (page.hasPixels() && page.file.empty()) {
            session.problems
                << QString("Page %1 was never written to disk and is lost.").arg(number);
            continue;
        }
        if (!page.file.empty()) {
            const QString problem = checkOf[i] ? checks[*checkOf[i]].problem
                                               : QString("has a name outside the session");
            if (!problem.isEmpty()) {
                session.problems << QString("Page %1 cannot be recovered: its file %2.")
                                        .arg(number)
                                        .arg(problem);
                continue;
            }
            // The pixels are read from the file, so its own header says their size; a journal
            // that says otherwise is damaged.
            const FileCheck& check = checks[*checkOf[i]];
            recovered.path = check.path;
            recovered.width = check.header.width;
            recovered.height = check.header.height;
            recovered.layout = check.header.layout;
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
        const SessionJournal journal = ReadJournal(folder);
        const std::size_t files = PageFilesOf(folder).size();
        const std::size_t pages = journal.readable ? journal.replay.pages.size() : files;
        if (pages == 0) {
            if (files == 0) {
                DiscardSession(folder); // nothing to offer: a session that never had a page
            }
            // Otherwise a whole journal without pages: its files are of a change that never
            // finished. They are left where they are.
            continue;
        }
        OrphanSession orphan;
        orphan.folder = folder;
        const QFileInfo journalFile(folder + "/" + kJournalFileName);
        orphan.time = journalFile.exists() ? journalFile.lastModified() : info.lastModified();
        orphan.pageCount = static_cast<int>(pages);
        orphan.journalLost = !journal.readable;
        sessions.push_back(orphan);
    }
    std::sort(sessions.begin(), sessions.end(),
              [](const OrphanSession& a, const OrphanSession& b) { return a.time > b.time; });
    return sessions;
}

bool SessionInUse(const QString& folder) {
    return IsPrivateFolder(folder) && IsLive(folder);
}

void DiscardSession(const QString& folder) {
    if (IsPrivateFolder(folder) && !IsLive(folder)) {
        QDir(folder).removeRecursively();
    }
}

} // namespace folvane
