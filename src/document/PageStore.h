#pragma once

#include "SessionJournal.h"
#include "WorkerPool.h"
#include "imaging/PageImage.h"

#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace folvane {

// A page image as the document shares it; defined with the document.
using SharedPageImage = std::shared_ptr<const PageImage>;

// The folder that holds the session folders: "sessions" in the user's own data folder, which
// outlives a reboot.
QString SessionsRoot();

// Keeps the document's pages on disk: each page's pixels packed in a file of a private session
// folder, and a journal of every change, appended and flushed to disk in the order of the
// changes, so that a session left behind by a crash or a kill can be rebuilt. A lock file, held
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
    // file, so that the journal still follows the document.
    void writePage(JournalRecord record, SharedPageImage pixels, std::uint64_t revision);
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

    // Reads a stored page and applies its turns (quarter turns clockwise). Safe on any thread;
    // PageFileError or ImagingError when the file is missing or damaged.
    static SharedPageImage LoadPage(const QString& path, int turns);

signals:
    // The pixels of this revision of a page are on disk (stored) or could not be written.
    void pageStored(quint64 pageId, quint64 revision, bool stored);
    // The first failure to write, said plainly; later ones are not repeated.
    void failed(const QString& message);

private:
    struct Session;
    void queue(std::function<void()> job, std::size_t bytes = 0);
    void run();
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
    std::deque<std::pair<std::function<void()>, std::size_t>> jobs_;
    std::size_t pendingBytes_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    bool reported_ = false;
    WorkerPool packers_;
    std::thread writer_;
};

} // namespace folvane
