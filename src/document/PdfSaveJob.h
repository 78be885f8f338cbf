#pragma once

#include "PdfPipeline.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace folvane {

// One page of a document as it stood when a save began: a shared image and a copy of its record,
// so the document can go on changing while the copy is written.
struct SnapshotPage {
    PageId id = 0;
    SharedPageImage image; // when null, the pixels are read from `source` on a worker
    PageParams params;
    PageSource source;
    std::shared_ptr<const PageText> text =
        nullptr; // recognised already; when null and asked for, now
    // The pixel bytes a worker makes of `source` (none when the pixels are in memory as they
    // are), and those it holds only while it reads them (the read pixels before their turns).
    std::uint64_t readPixelBytes = 0;
    std::uint64_t turnPixelBytes = 0;
};

// The pages of a document at this moment, cheaply: images are shared, records copied, and
// stored pages are named, to be read back by the workers.
std::vector<SnapshotPage> TakeSnapshot(const PageDocument& document);

// What a saved document carries beyond its pages' images.
struct SnapshotPdfExtras {
    PageRecogniser recognise;                         // each page's text under its image
    std::shared_ptr<const ArchivalDocument> archival; // kept for the long term (PDF/A-2B)
};

// Writes a snapshot as one PDF on the calling thread, the pages read and coded on the pool (and
// their text recognised when a recogniser is given), replacing the target only once it is
// complete. Returns the records as the writer left them, in snapshot order.
std::vector<PageParams> WriteSnapshotPdf(const QString& path, std::vector<SnapshotPage> pages,
                                         WorkerPool& pool, const PipelineOptions& options = {},
                                         const SnapshotPdfExtras& extras = {});

// Writes a snapshot as one PDF off the calling thread: the pages are coded on the pool and the
// file is written by a thread of its own, replacing the target only once it is complete. Reports
// arrive as signals on the thread the job lives in. One save at a time; destroying the job waits
// for a save that is still running to complete.
class PdfSaveJob : public QObject {
    Q_OBJECT

public:
    explicit PdfSaveJob(WorkerPool& pool, QObject* parent = nullptr);
    ~PdfSaveJob() override;

    // Starts writing `pages` to `path`. A save that is still running is refused (false).
    bool start(const QString& path, std::vector<SnapshotPage> pages, SnapshotPdfExtras extras = {});
    // True from start until `finished` has been delivered.
    bool running() const { return running_; }

signals:
    void pageWritten(int pagesWritten, int pageCount);
    // `records` are the snapshot's records as the writer left them, in snapshot order, with the
    // ids of their pages; `error` is empty on success.
    void finished(const QString& error, const std::vector<SnapshotPage>& records);

private:
    WorkerPool& pool_;
    std::thread writer_;
    bool running_ = false;
};

} // namespace folvane
