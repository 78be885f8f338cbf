#include "PageStore.h"

#include "PageFile.h"
#include "PrivateFolder.h"
#include "imaging/JpegReader.h"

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

// Packing a colour page takes several times as long as writing it, so pages are packed on
// threads of their own and the writer only writes. Two at the most: more packers let go of and
// take large buffers often enough to hold up the window thread on the process's memory map.
int PackerCount() {
    return std::clamp(WorkerPool::DefaultThreadCount() / 4, 1, 2);
}

// The most pages and records one flush covers: each holds a file open until the flush.
constexpr std::size_t kLargestBatch = 64;
// And the most pixel bytes: the document holds a page's pixels until it is stored, and the loader
// waits while the backlog is full, so a batch of half the loader's backlog lets the next pages be
// read and packed while this one is written and flushed.
constexpr std::size_t kLargestBatchBytes = std::size_t{32} << 20;

} // namespace

QString SessionsRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/sessions";
}

int StoreFiles::create(const QByteArray& path) {
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool StoreFiles::write(int fd, const std::uint8_t* data, std::size_t size) {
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

bool StoreFiles::sync(int fd) {
    return ::fdatasync(fd) == 0;
}

bool StoreFiles::truncate(int fd, std::int64_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

void StoreFiles::close(int fd) {
    ::close(fd);
}

void StoreFiles::syncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct PageStore::Session {
    QString folder;
    std::shared_ptr<StoreFiles> files;
    int lockFd = -1;
    int journalFd = -1;
    std::int64_t journalLength = 0;
    bool broken = false; // the journal could not be written: nothing more is recorded

    ~Session() {
        if (journalFd >= 0) {
            files->close(journalFd);
        }
        if (lockFd >= 0) {
            ::close(lockFd); // releases the lock
        }
    }

    QString path(const std::string& file) const {
        return folder + "/" + QString::fromStdString(file);
    }

    // Appends records and flushes them to disk; on failure cuts the journal back to its last
    // whole record and records nothing more.
    bool append(const ByteBuffer& records) {
        if (broken || journalFd < 0) {
            return false;
        }
        if (!files->write(journalFd, records.data(), records.size()) || !files->sync(journalFd)) {
            broken = true;
            if (files->truncate(journalFd, journalLength)) {
                files->sync(journalFd);
            }
            return false;
        }
        journalLength += static_cast<std::int64_t>(records.size());
        return true;
    }
};

PageStore::PageStore(QString root, QObject* parent)
    : QObject(parent), root_(std::move(root)), files_(std::make_shared<StoreFiles>()),
      packers_(PackerCount()) {
    writer_ = std::thread([this] { run(); });
}

PageStore::PageStore(QString root, std::shared_ptr<StoreFiles> files)
    : root_(std::move(root)), files_(std::move(files)), packers_(PackerCount()) {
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
    session->files = files_;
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
        ::write(session->lockFd, pid.constData(), static_cast<std::size_t>(pid.size())) ==
            pid.size()) {
        session->journalFd = files_->create(journalPath);
    }
    if (session->journalFd < 0 ||
        !files_->write(session->journalFd, reinterpret_cast<const std::uint8_t*>(kJournalMagic),
                       sizeof kJournalMagic)) {
        problem_ = "The page store cannot write in " + QDir::toNativeSeparators(session->folder) +
                   ": " + QString::fromStdString(ErrnoText()) + "; pages are kept in memory only.";
        QDir(session->folder).removeRecursively();
        return nullptr;
    }
    session->journalLength = static_cast<std::int64_t>(sizeof kJournalMagic);
    // Made on disk by the writer, ahead of every record of the session: a flush to disk can take
    // long while other files are being written, and the caller is the window thread.
    queueTask([this, session, root = root_] {
        if (!files_->sync(session->journalFd)) {
            session->broken = true;
            report(*session, "The page store cannot write in " +
                                 QDir::toNativeSeparators(session->folder) + ": " +
                                 QString::fromStdString(ErrnoText()) +
                                 "; pages are kept in memory only.");
            return;
        }
        files_->syncFolder(session->folder);
        files_->syncFolder(root);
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

void PageStore::writePage(JournalRecord record, SharedPageImage pixels, std::uint64_t revision,
                          std::shared_ptr<const ByteBuffer> jpeg) {
    const auto current = session();
    if (!current) {
        emit pageStored(record.page.id, revision, false);
        return;
    }
    // The JPEG file of a small page can be larger than its pixels: those are stored instead, as
    // a page file keeps a JPEG file only in place of more bytes of pixels. A page not yet decoded
    // is decoded by the packer.
    std::shared_ptr<const ByteBuffer> decodeFrom;
    const std::uint64_t pixelBytes =
        PixelBytesOf(record.page.layout, record.page.width, record.page.height);
    if (jpeg && jpeg->size() > pixelBytes) {
        if (!pixels) {
            decodeFrom = jpeg;
        }
        jpeg.reset();
    }
    // What the store holds of the page until its file is written: its JPEG file, or its pixels.
    const std::size_t bytes = jpeg         ? jpeg->size()
                              : pixels     ? pixels->pixels().size()
                              : decodeFrom ? decodeFrom->size()
                                           : 0;
    std::function<ByteBuffer()> pack;
    std::shared_ptr<const ByteBuffer> tail;
    if (jpeg) {
        // The JPEG file is written as it is, after a header giving the size of its pixels; the
        // pixels themselves, if decoded, are not kept.
        const PageFileHeader page{record.page.width, record.page.height, record.page.layout};
        pixels.reset();
        tail = jpeg;
        pack = [page, jpeg = std::move(jpeg)] { return JpegPageFileHeader(page, *jpeg); };
    } else {
        // The pixels go as soon as they are packed.
        pack = [pixels = std::move(pixels), decodeFrom = std::move(decodeFrom)]() mutable {
            SharedPageImage image = std::move(pixels);
            if (!image && decodeFrom) {
                try {
                    image = std::make_shared<const PageImage>(
                        ReadJpeg(decodeFrom->data(), decodeFrom->size(), 300).image);
                } catch (const ImagingError& error) {
                    throw PageFileError(std::string("the page's JPEG file cannot be decoded: ") +
                                        error.what());
                }
                decodeFrom.reset();
            }
            if (!image) {
                throw PageFileError("the page has no pixels to store");
            }
            return EncodePageFile(*image);
        };
    }
    // A failure to pack reaches the writer.
    auto packing = std::make_shared<std::packaged_task<ByteBuffer()>>(std::move(pack));
    std::shared_future<ByteBuffer> packed = packing->get_future().share();
    packers_.submit([packing] { (*packing)(); });
    Job job;
    job.session = current;
    job.records.push_back(std::move(record));
    job.writesPage = true;
    job.packed = std::move(packed);
    job.tail = std::move(tail);
    job.revision = revision;
    job.bytes = bytes;
    queue(std::move(job));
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
    Job job;
    job.session = current;
    job.records = std::move(records);
    queue(std::move(job));
}

void PageStore::commit(std::vector<Job>& batch) {
    Session& current = *batch.front().session;
    struct Written {
        int fd = -1;
        QString message; // why the page's pixels are not safe on disk; empty when they are
    };
    std::vector<Written> written(batch.size());
    // The page files first, each written whole, then all of them flushed.
    bool anyFile = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Job& job = batch[i];
        if (!job.writesPage) {
            continue;
        }
        Written& page = written[i];
        if (current.broken) {
            page.message = "the journal cannot be written";
        } else {
            try {
                const ByteBuffer& file = job.packed.get();
                page.fd =
                    files_->create(QFile::encodeName(current.path(job.records.front().page.file)));
                if (page.fd < 0 || !files_->write(page.fd, file.data(), file.size()) ||
                    (job.tail && !files_->write(page.fd, job.tail->data(), job.tail->size()))) {
                    page.message = QString::fromStdString(ErrnoText());
                }
            } catch (const std::exception& error) {
                page.message = QString::fromStdString(error.what());
            }
        }
        job.packed = {}; // lets go of the packed pixels before the next page is written
        job.tail.reset();
        {
            // Off the backlog only now: a batch taken may hold many pages still being packed,
            // and whoever waits on the backlog must not read on meanwhile.
            const std::unique_lock lock(mutex_);
            pendingBytes_ -= job.bytes;
            job.bytes = 0;
        }
        if (page.fd >= 0 && page.message.isEmpty()) {
            anyFile = true;
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Written& page = written[i];
        if (page.fd >= 0 && page.message.isEmpty() && !files_->sync(page.fd)) {
            page.message = QString::fromStdString(ErrnoText());
        }
        if (page.fd >= 0) {
            files_->close(page.fd);
        }
        if (page.fd >= 0 && !page.message.isEmpty()) {
            ::unlink(
                QFile::encodeName(current.path(batch[i].records.front().page.file)).constData());
        }
    }
    if (anyFile) {
        files_->syncFolder(current.folder);
    }
    // Then the records, in order, after the data they name, with one flush for them all. A page
    // that could not be written is recorded without a file, so that the journal still follows
    // the document.
    ByteBuffer records;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].writesPage && !written[i].message.isEmpty()) {
            batch[i].records.front().page.file.clear();
        }
        for (const JournalRecord& record : batch[i].records) {
            const ByteBuffer bytes = EncodeJournalRecord(record);
            records.insert(records.end(), bytes.begin(), bytes.end());
        }
    }
    const bool recorded = current.append(records);
    const QString journalError = recorded ? QString() : QString::fromStdString(ErrnoText());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Job& job = batch[i];
        if (!job.writesPage) {
            if (!recorded) {
                report(current, "The page store's journal in " +
                                    QDir::toNativeSeparators(current.folder) +
                                    " could not be written (" + journalError +
                                    "). The pages stay in memory, but would not survive a crash.");
            }
            continue;
        }
        const QString message = !written[i].message.isEmpty() ? written[i].message
                                : recorded                    ? QString()
                                                              : journalError;
        if (!message.isEmpty()) {
            report(current, "A page could not be written to the page store in " +
                                QDir::toNativeSeparators(current.folder) + " (" + message +
                                "). It stays in memory and nothing is lost, but it would not "
                                "survive a crash; free some disk space.");
        }
        emit pageStored(job.records.front().page.id, job.revision, message.isEmpty());
    }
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
    queueTask([current, file] { ::unlink(QFile::encodeName(current->path(file)).constData()); });
}

void PageStore::removeFolderLater(const QString& folder) {
    queueTask([folder] { QDir(folder).removeRecursively(); });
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
    queueTask([ended = std::move(ended)]() mutable {
        // The journal goes first, so that a kill in the middle leaves no session to offer.
        ::unlink(QFile::encodeName(ended->path(kJournalFileName)).constData());
        QDir(ended->folder).removeRecursively();
        ended.reset();
    });
}

void PageStore::queue(Job job) {
    {
        std::unique_lock lock(mutex_);
        pendingBytes_ += job.bytes;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void PageStore::queueTask(std::function<void()> task) {
    Job job;
    job.task = std::move(task);
    queue(std::move(job));
}

void PageStore::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            break; // stopping, with everything done
        }
        // A task alone, or every page and record of one session queued up to the next task.
        std::vector<Job> batch;
        std::size_t batchBytes = 0;
        do {
            batchBytes += jobs_.front().bytes;
            // A page stays on the backlog until its file is written (commit), before the writer
            // says it is stored, so that whoever hears that sees the smaller backlog.
            batch.push_back(std::move(jobs_.front()));
            jobs_.pop_front();
        } while (batch.front().task == nullptr && !jobs_.empty() && jobs_.front().task == nullptr &&
                 jobs_.front().session == batch.front().session && batch.size() < kLargestBatch &&
                 batchBytes + jobs_.front().bytes <= kLargestBatchBytes);
        busy_ = true;
        lock.unlock();
        if (batch.front().task) {
            batch.front().task();
        } else {
            commit(batch);
        }
        batch.clear(); // lets go of the pixels before the next batch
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

PageImage PageStore::ReadPageFile(const QString& path) {
    StoredFile file(QFile::encodeName(path).toStdString());
    return folvane::ReadPageFile(file);
}

SharedPageImage PageStore::LoadPage(const QString& path, int turns, std::optional<CoverBox> cover) {
    PageImage image;
    try {
        StoredFile file(QFile::encodeName(path).toStdString());
        image = folvane::ReadPageFile(file, cover);
    } catch (const PageFileError& error) {
        throw PageFileError("the stored page " + path.toStdString() + " " + error.what());
    }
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
