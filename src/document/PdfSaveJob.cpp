#include "PdfSaveJob.h"

#include "PdfFile.h"

#include <QMetaObject>
#include <QPointer>

namespace folvane {

std::vector<SnapshotPage> TakeSnapshot(const PageDocument& document) {
    std::vector<SnapshotPage> pages;
    pages.reserve(static_cast<std::size_t>(document.count()));
    for (int i = 0; i < document.count(); ++i) {
        // Where the pixels are, not the pixels: stored pages are read back by the workers.
        SnapshotPage page{document.pageId(i), nullptr, *document.pageParams(i),
                          document.pageSource(i), document.pageText(i)};
        const std::uint64_t bytes =
            PixelBytesOf(document.isOneBit(i) ? PixelLayout::OneBit : PixelLayout::Bgr24,
                         document.imageWidth(i), document.imageHeight(i));
        // Pixels that are not in memory are made by the read: from the page's JPEG bytes or its
        // stored file.
        const bool read =
            !page.source.memory && (page.source.jpeg != nullptr || !page.source.path.isEmpty());
        if (read || page.source.turns != 0) {
            page.readPixelBytes = bytes; // a turn makes new pixels of those in memory too
        }
        if (read && page.source.turns != 0) {
            page.turnPixelBytes = bytes;
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

PdfSaveJob::PdfSaveJob(WorkerPool& pool, QObject* parent) : QObject(parent), pool_(pool) {}

PdfSaveJob::~PdfSaveJob() {
    // A save the user asked for is completed even when the window goes first.
    if (writer_.joinable()) {
        writer_.join();
    }
}

std::vector<PageParams> WriteSnapshotPdf(const QString& path, std::vector<SnapshotPage> pages,
                                         WorkerPool& pool, const PipelineOptions& options,
                                         const SnapshotPdfExtras& extras) {
    PdfPipelineJob job;
    job.unitPages.assign(pages.size(), 1);
    for (const SnapshotPage& page : pages) {
        job.unitBytes.push_back(page.image ? 0 : page.readPixelBytes);
        job.unitReadBytes.push_back(page.image ? 0 : page.turnPixelBytes);
    }
    job.readUnit = [&pages](std::size_t unit) {
        std::vector<PipelinePage> page;
        SharedPageImage image = std::move(pages[unit].image);
        if (!image) {
            image = pages[unit].source.load();
            pages[unit].source = PageSource();
        }
        page.push_back(PipelinePage::Of(std::move(image), pages[unit].params));
        page.back().text = pages[unit].text;
        return page;
    };
    job.describePage = [](std::size_t unit, std::size_t) {
        return "page " + std::to_string(unit + 1);
    };
    job.recognise = extras.recognise;
    job.archival = extras.archival.get();
    std::vector<PageParams> after;
    WriteFileAtomically(
        path, [&](OutputStream& out) { after = WritePdfPipeline(out, job, pool, options); });
    return after;
}

bool PdfSaveJob::start(const QString& path, std::vector<SnapshotPage> pages,
                       SnapshotPdfExtras extras) {
    if (running_) {
        return false;
    }
    if (writer_.joinable()) {
        writer_.join(); // the last save's thread has ended: its report has been delivered
    }
    running_ = true;
    writer_ = std::thread([this, path, pages = std::move(pages),
                           extras = std::move(extras)]() mutable {
        QString error;
        std::vector<SnapshotPage> records;
        records.reserve(pages.size());
        for (const SnapshotPage& page : pages) {
            records.push_back({page.id, nullptr, page.params, {}, {}});
        }
        try {
            const int count = static_cast<int>(pages.size());
            PipelineOptions options;
            // Stored pages are read back as their turn nears, so the save's memory stays
            // within the bound of the command's, however many pages and cores there are.
            options.pixelBudget = kPipelinePixelBudget;
            options.pageWritten = [this, count](std::size_t written) {
                QMetaObject::invokeMethod(
                    this,
                    [this, written, count] { emit pageWritten(static_cast<int>(written), count); },
                    Qt::QueuedConnection);
            };
            std::vector<PageParams> after =
                WriteSnapshotPdf(path, std::move(pages), pool_, options, extras);
            for (std::size_t i = 0; i < after.size(); ++i) {
                records[i].params = std::move(after[i]);
            }
        } catch (const std::exception& failure) {
            error = QString::fromStdString(failure.what());
            if (error.isEmpty()) {
                error = "the file could not be written";
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, error, records = std::move(records)] {
                running_ = false;
                emit finished(error, records);
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace folvane
