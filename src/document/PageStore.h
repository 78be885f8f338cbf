#pragma once

#include "PageFile.h"
#include "SessionJournal.h"
#include "WorkerPool.h"
#include "imaging/PageImage.h"

#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace folvane {

// A page image as the document shares it; defined with the document.
using SharedPageImage = std::shared_ptr<const PageImage>;

// The folder that holds the session folders: "sessions" in the user's own data folder, which
// outlives a reboot.
QString SessionsRoot();

// The file calls the store's writer makes, in one place, so that their order can be watched:
// a record must never reach the disk before the page data it names.
class StoreFiles {
public:
    virtual ~StoreFiles() = default;
    // Makes a new file, owner-only and not through a link; -1 with errno when it cannot.
    virtual int create(const QByteArray& path);
    virtual bool write(int fd, const std::uint8_t* data, std::size_t size);
    // Brings the file's data to the disk.
    virtual bool sync(int fd);
    virtual bool truncate(int fd, std::int64_t length);
    virtual void close(int fd);
    // Brings the folder's entries to the disk.
    virtual void syncFolder(const QString& folder);
};

// Keeps the document's pages on disk: each page's pixels packed in a file of a private session
// folder, and a journal of every change, appended and flushed to disk in the order of the
// changes, so that a session left behind by a crash or a kill can be rebuilt. Flushes to disk
// are shared (group commit): the writer takes every page and record queued at once, writes the
// page files, flushes them, and only then appends and flushes the records, so that one flush
// covers them all and no record is ever on disk before the page data it names. A lock file, held
// locked while the session lives and holding the process id, marks the session as live.
//
// Calls come from one thread (the window thread) and only queue work. Pages are packed by a few
// packing threads at once, as soon as they are queued; a single writer thread writes and records
// them, in order. The session folder is made at the first change and ended
// (deleted) by endSession once the work queued before it is done.
class PageStore : public QObject {
    Q_OBJECT

public:
    // `root` holds the session folders; it is made owner-only, and refused when it is a link or
    // someone else's.
    explicit PageStore(QString root = SessionsRoot(), QObject* parent = nullptr);
    // The same with the file calls made through `files`.
    PageStore(QString root, std::shared_ptr<StoreFiles> files);
    // Finishes the queued work; the session folder stays for recovery unless it was ended.
    ~PageStore() override;
    PageStore(const PageStore&) = delete;
    PageStore& operator=(const PageStore&) = delete;

    // False when the root or the session folder could not be made safely; then nothing is
    // written and `problem` says why.
    bool usable();
    QString problem() const { return problem_; }
    QString root() const { return root_; }

    // The folder of the running session, made now when there is none.
    QString sessionFolder();
    // A new page file name in the session, unique in this run.
    std::string newPageFile(std::uint64_t pageId, std::uint64_t revision) const;
    QString pagePath(const std::string& file);

    // Writes the pixels to `record.page.file`, then records the change; `pageStored` tells
    // whether the pixels are safe on disk. A page that cannot be written is recorded without a
    // file, so that the journal still follows the document. With `jpeg`, the JPEG file the
    // pixels decode to (at the size the record gives), the file keeps those bytes instead of the
    // packed pixels, and `pixels` may be null.
    void writePage(JournalRecord record, SharedPageImage pixels, std::uint64_t revision,
                   std::shared_ptr<const ByteBuffer> jpeg = {});
    // Records a change that writes no pixels.
    void record(JournalRecord record);
    // Records changes that belong together in one write, so that a kill keeps all or none.
    void record(std::vector<JournalRecord> records);
    // Makes an existing page file of another session a file of this one (a second link to it
    // when possible, so that nothing is copied) and returns its new name; empty when it failed.
    std::string adoptFile(const QString& path, std::uint64_t pageId, std::uint64_t revision);
    // Deletes a file of the session once the changes recorded so far are on disk.
    void removeFileLater(const std::string& file);
    // Deletes another folder (a recovered session) once everything queued so far is done.
    void removeFolderLater(const QString& folder);
    // Ends the running session: its folder is deleted once the work queued so far is done; the
    // next change starts a new one.
    void endSession();

    // Blocks until the queued work is done. For tests and for the end of the program.
    void waitForWrites();
    // Bytes of page images queued and not yet being written.
    std::size_t pendingBytes() const;

    // Reads a stored page and applies its turns (quarter turns clockwise), with `cover` perhaps
    // smaller (see ReadPageFile). Safe on any thread; PageFileError or ImagingError when the file
    // is missing or damaged.
    static SharedPageImage LoadPage(const QString& path, int turns,
                                    std::optional<CoverBox> cover = std::nullopt);
    // Reads and unpacks a stored page file as it is; PageFileError says what is wrong with the
    // file as words about it ("is cut short or too long"), ImagingError when it is no page.
    static PageImage ReadPageFile(const QString& path);

signals:
    // The pixels of this revision of a page are on disk (stored) or could not be written.
    void pageStored(quint64 pageId, quint64 revision, bool stored);
    // The first failure to write, said plainly; later ones are not repeated.
    void failed(const QString& message);

private:
    struct Session;
    // A page to write and record, a record alone, or a task that runs once everything queued
    // before it is on disk.
    struct Job {
        std::shared_ptr<Session> session;
        std::vector<JournalRecord> records; // written together; a page's record alone
        bool writesPage = false;
        std::shared_future<ByteBuffer> packed;  // the page file's bytes, until it is written
        std::shared_ptr<const ByteBuffer> tail; // written after them: a JPEG page's own file
        std::uint64_t revision = 0;
        std::function<void()> task;
        std::size_t bytes = 0;
    };
    void queue(Job job);
    void queueTask(std::function<void()> task);
    void run();
    void commit(std::vector<Job>& batch);
    std::shared_ptr<Session> session();
    void report(Session& session, const QString& message);

    QString root_;
    QString problem_;
    bool rootChecked_ = false;
    bool rootReady_ = false;
    std::shared_ptr<Session> session_;
    int sessionCount_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::shared_ptr<StoreFiles> files_;
    std::deque<Job> jobs_;
    std::size_t pendingBytes_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    bool reported_ = false;
    WorkerPool packers_;
    std::thread writer_;
};

} // namespace folvane
