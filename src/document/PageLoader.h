#pragma once

#include "PageDocument.h"
#include "WorkerPool.h"
#include "imaging/ImageOutline.h"

#include <QObject>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace folvane {

// Reads image files on the pool and hands their pages to the document on the thread the loader
// lives in, through deliverPage, one page per turn of the event loop and always in the order of
// the files and of their pages. A few files are read ahead of the one being delivered, by at most
// half the pool at once. The pages of a file of many pages (TIFF, PBM/PGM/PPM) are read one at a
// time, each as a file of its own would be.
class PageLoader : public QObject {
    Q_OBJECT

public:
    using PageDelivered = std::function<void(int index)>;
    using LoadDone = std::function<void(const QStringList& failures)>;

    PageLoader(PageDocument& document, WorkerPool& pool, QObject* parent = nullptr);
    // Waits for the reads in flight; pages not yet delivered are dropped.
    ~PageLoader() override;

    // Queues the files after those already loading. `delivered` runs after each page is in the
    // document; `done` once every one of these files is in or has failed, with the messages of
    // the failures.
    void load(const QStringList& paths, PagePlace where, PageDelivered delivered = {},
              LoadDone done = {});
    bool loading() const { return !files_.empty(); }

private:
    struct Read {
        std::vector<DecodedPage> pages;
        std::optional<QString> failure;
        // A file of many pages gives its first here, and the outline of the rest.
        std::shared_ptr<const ImageOutline> outline;
    };
    struct File {
        QString path;
        std::optional<std::size_t> page; // one page of `outline`; none: the whole file
        std::shared_ptr<const ImageOutline> outline;
        bool expanded = false; // its other pages are in the queue
        PagePlace where;
        std::shared_ptr<std::optional<Read>> read; // filled by a worker
        bool started = false;
        std::size_t delivered = 0;
        PageDelivered onPage;
        std::shared_ptr<QStringList> failures; // shared by the files of one load
        LoadDone onDone;                       // on the last file of its load
    };

    void startReads();
    void readFinished();
    void queueOtherPages();
    void deliverNext();

    PageDocument& document_;
    WorkerPool& pool_;
    std::size_t readsAtOnce_;
    std::size_t readAhead_;            // files read, or being read, beyond the one being delivered
    std::size_t readsRunning_ = 0;     // as this thread knows it: until their results are taken in
    std::size_t largestPageBytes_ = 0; // of the pages read so far
    std::deque<File> files_;
    bool deliveryQueued_ = false;

    std::mutex mutex_; // guards the results the workers fill and the count of reads in flight
    std::condition_variable readsDone_;
    int readsInFlight_ = 0;
    bool closing_ = false; // reads not yet begun are skipped
};

} // namespace folvane
