#include "PageStore.h"

#include "PageFile.h"
#include "PrivateFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folvane {
namespace {

std::string ErrnoText() {
    return std::strerror(errno);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Packing a colour page takes several times as long as writing it, so pages are packed on
// threads of their own and the writer only writes. Two at the most: more packers let go of and
// take large buffers often enough to hold up the window thread on the process's memory map.
int PackerCount() {
    return std::clamp(WorkerPool::DefaultThreadCount() / 4, 1, 2);
}

void SyncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString SessionsRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/sessions";
}

struct PageStore::Session {
    QString folder;
    int lockFd = -1;
    int journalFd = -1;
    off_t journalLength = 0;
    bool broken = false; // the journal could not be written: nothing more is recorded

    ~Session() {
        if (journalFd >= 0) {
            ::close(journalFd);
        }
        if (lockFd >= 0) {
            ::close(lockFd); // releases the lock
        }
    }

    QString path(const std::string& file) const {
        return folder + "/" + QString::fromStdString(file);
    }

    // Appends records in one write and flushes them to disk; on failure cuts the journal back to
    // its last whole record and records nothing more.
    bool append(const std::vector<JournalRecord>& records) {
        if (broken || journalFd < 0) {
            return false;
        }
        ByteBuffer bytes;
        for (const JournalRecord& record : records) {
            const ByteBuffer one = EncodeJournalRecord(record);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        if (!WriteAll(journalFd, bytes.data(), bytes.size()) || ::fdatasync(journalFd) != 0) {
            broken = true;
            if (::ftruncate(journalFd, journalLength) == 0) {
                ::fdatasync(journalFd);
            }
            return false;
        }
        journalLength += static_cast<off_t>(bytes.size());
        return true;
    }
};

PageStore::PageStore(QString root, QObject* parent)
    : QObject(parent), root_(std::move(root)), packers_(PackerCount()) {
    writer_ = std::thread([this] { run(); });
}

PageStore::~PageStore() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

bool PageStore::usable() {
    return session() != nullptr;
}

std::shared_ptr<PageStore::Session> PageStore::session() {
    if (session_) {
        return session_;
    }
    if (!rootChecked_) {
        rootChecked_ = true;
        QDir().mkpath(QFileInfo(root_).absolutePath());
        rootReady_ = MakePrivateFolder(root_) == FolderState::Ready;
        if (!rootReady_) {
            problem_ = "The page store folder " + QDir::toNativeSeparators(root_) +
                       " cannot be used safely; pages are kept in memory only.";
        }
    }
    if (!rootReady_) {
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    // A name of its own: another store of this process may have made a session in the same
    // second, and one of an earlier process with the same id may still be there.
    int made = -1;
    for (int attempt = 0; attempt < 1000 && made != 0; ++attempt) {
        const QString name = QString("session-%1-%2-%3")
                                 .arg(QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss"))
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(++sessionCount_);
        session->folder = root_ + "/" + name;
        made = ::mkdir(QFile::encodeName(session->folder).constData(), S_IRWXU);
        if (made != 0 && errno != EEXIST) {
            break;
        }
    }
    if (made != 0 || !IsPrivateFolder(session->folder)) {
        problem_ = "The page store folder " + QDir::toNativeSeparators(session->folder) +
                   " cannot be made; pages are kept in memory only.";
        return nullptr;
    }
    const QByteArray lockPath = QFile::encodeName(session->path("lock"));
    session->lockFd =
        ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + "\n";
    const QByteArray journalPath = QFile::encodeName(session->path(kJournalFileName));
    if (session->lockFd >= 0 && ::flock(session->lockFd, LOCK_EX | LOCK_NB) == 0 &&
        WriteAll(session->lockFd, reinterpret_cast<const std::uint8_t*>(pid.constData()),
                 static_cast<std::size_t>(pid.size()))) {
        session->journalFd = ::open(journalPath.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (session->journalFd < 0 ||
        !WriteAll(session->journalFd, reinterpret_cast<const std::uint8_t*>(kJournalMagic),
                  sizeof kJournalMagic)) {
        problem_ = "The page store cannot write in " + QDir::toNativeSeparators(session->folder) +
                   ": " + QString::fromStdString(ErrnoText()) + "; pages are kept in memory only.";
        QDir(session->folder).removeRecursively();
        return nullptr;
    }
    session->journalLength = static_cast<off_t>(sizeof kJournalMagic);
    // Made on disk by the writer, ahead of every record of the session: a flush to disk can take
    // long while other files are being written, and the caller is the window thread.
    queue([this, session, root = root_] {
        if (::fdatasync(session->journalFd) != 0) {
            session->broken = true;
            report(*session, "The page store cannot write in " +
                                 QDir::toNativeSeparators(session->folder) + ": " +
                                 QString::fromStdString(ErrnoText()) +
                                 "; pages are kept in memory only.");
            return;
        }
        SyncFolder(session->folder);
        SyncFolder(root);
    });
    session_ = session;
    return session_;
}

QString PageStore::sessionFolder() {
    const auto current = session();
    return current ? current->folder : QString();
}

std::string PageStore::newPageFile(std::uint64_t pageId, std::uint64_t revision) const {
    return "page-" + std::to_string(pageId) + "-" + std::to_string(revision) + ".fvp";
}

QString PageStore::pagePath(const std::string& file) {
    const auto current = session();
    return current && !file.empty() ? current->path(file) : QString();
}

void PageStore::report(Session& session, const QString& message) {
    (void)session;
    {
        std::unique_lock lock(mutex_);
        if (reported_) {
            return;
        }
        reported_ = true;
    }
    emit failed(message);
}

void PageStore::writePage(JournalRecord record, SharedPageImage pixels, std::uint64_t revision) {
    const auto current = session();
    if (!current) {
        emit pageStored(record.page.id, revision, false);
        return;
    }
    const std::size_t bytes = pixels ? pixels->pixels().size() : 0;
    // The pixels go as soon as they are packed; a failure to pack reaches the writer.
    auto packing =
        std::make_shared<std::packaged_task<ByteBuffer()>>([pixels = std::move(pixels)]() mutable {
            const SharedPageImage image = std::move(pixels);
            if (!image) {
                throw PageFileError("the page has no pixels to store");
            }
            return EncodePageFile(*image);
        });
    std::shared_future<ByteBuffer> packed = packing->get_future().share();
    packers_.submit([packing] { (*packing)(); });
    queue(
        [this, current, record = std::move(record), packed = std::move(packed),
         revision]() mutable {
            bool stored = false;
            QString message;
            if (!current->broken) {
                try {
                    const ByteBuffer& file = packed.get();
                    const QByteArray path = QFile::encodeName(current->path(record.page.file));
                    const int fd =
                        ::open(path.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                    stored = fd >= 0 && WriteAll(fd, file.data(), file.size()) && ::fsync(fd) == 0;
                    if (!stored) {
                        message = QString::fromStdString(ErrnoText());
                    }
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    if (!stored) {
                        ::unlink(path.constData());
                    }
                } catch (const std::exception& error) {
                    message = QString::fromStdString(error.what());
                }
                if (stored) {
                    SyncFolder(current->folder);
                } else {
                    record.page.file.clear();
                }
            }
            if (!current->append({record})) {
                stored = false;
                if (message.isEmpty()) {
                    message = QString::fromStdString(ErrnoText());
                }
            }
            if (!stored) {
                report(*current, "A page could not be written to the page store in " +
                                     QDir::toNativeSeparators(current->folder) + " (" + message +
                                     "). It stays in memory and nothing is lost, but it would not "
                                     "survive a crash; free some disk space.");
            }
            emit pageStored(record.page.id, revision, stored);
        },
        bytes);
}

void PageStore::record(JournalRecord record) {
    std::vector<JournalRecord> one;
    one.push_back(std::move(record));
    this->record(std::move(one));
}

void PageStore::record(std::vector<JournalRecord> records) {
    const auto current = session();
    if (!current || records.empty()) {
        return;
    }
    queue([this, current, records = std::move(records)] {
        if (!current->append(records)) {
            report(*current, "The page store's journal in " +
                                 QDir::toNativeSeparators(current->folder) +
                                 " could not be written (" + QString::fromStdString(ErrnoText()) +
                                 "). The pages stay in memory, but would not survive a crash.");
        }
    });
}

std::string PageStore::adoptFile(const QString& path, std::uint64_t pageId,
                                 std::uint64_t revision) {
    const auto current = session();
    if (!current) {
        return {};
    }
    const std::string file = newPageFile(pageId, revision);
    const QByteArray to = QFile::encodeName(current->path(file));
    if (::link(QFile::encodeName(path).constData(), to.constData()) == 0 ||
        QFile::copy(path, current->path(file))) {
        ::chmod(to.constData(), S_IRUSR | S_IWUSR);
        return file;
    }
    return {};
}

void PageStore::removeFileLater(const std::string& file) {
    const auto current = session_;
    if (!current || file.empty()) {
        return;
    }
    queue([current, file] { ::unlink(QFile::encodeName(current->path(file)).constData()); });
}

void PageStore::removeFolderLater(const QString& folder) {
    queue([folder] { QDir(folder).removeRecursively(); });
}

void PageStore::endSession() {
    auto ended = std::move(session_);
    session_.reset();
    if (!ended) {
        return;
    }
    {
        std::unique_lock lock(mutex_);
        reported_ = false;
    }
    queue([ended = std::move(ended)]() mutable {
        // The journal goes first, so that a kill in the middle leaves no session to offer.
        ::unlink(QFile::encodeName(ended->path(kJournalFileName)).constData());
        QDir(ended->folder).removeRecursively();
        ended.reset();
    });
}

void PageStore::queue(std::function<void()> job, std::size_t bytes) {
    {
        std::unique_lock lock(mutex_);
        jobs_.emplace_back(std::move(job), bytes);
        pendingBytes_ += bytes;
    }
    wake_.notify_one();
}

void PageStore::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            break; // stopping, with everything done
        }
        auto [job, bytes] = std::move(jobs_.front());
        jobs_.pop_front();
        // Counted off before the job says the page is stored, so that whoever hears it sees
        // the smaller backlog.
        pendingBytes_ -= bytes;
        busy_ = true;
        lock.unlock();
        job();
        job = nullptr; // lets go of the pixels before the next job
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) {
            idle_.notify_all();
        }
    }
    idle_.notify_all();
}

void PageStore::waitForWrites() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

std::size_t PageStore::pendingBytes() const {
    std::unique_lock lock(mutex_);
    return pendingBytes_;
}

SharedPageImage PageStore::LoadPage(const QString& path, int turns) {
    ByteBuffer bytes;
    try {
        StoredFile file(QFile::encodeName(path).toStdString());
        bytes = file.readAll(kMaxImageBytes + kMaxImageBytes / 8 + 4096);
    } catch (const PageFileError& error) {
        throw PageFileError("the stored page " + path.toStdString() + " " + error.what());
    }
    PageImage image = DecodePageFile(bytes.data(), bytes.size());
    bytes = ByteBuffer();
    if (turns % 4 == 3) {
        image = RotateLeft(image);
    } else {
        for (int i = 0; i < turns % 4; ++i) {
            image = RotateRight(image);
        }
    }
    return std::make_shared<const PageImage>(std::move(image));
}

} // namespace folvane
