#include "ImageFilesPdf.h"

#include "PdfFile.h"
#include "imagefiles/ImageFileReader.h"
#include "imagefiles/PagesInPlace.h"

#include <QFile>
#include <QFileInfo>
#include <mutex>

namespace folvane {

void WriteImageFilesAsPdf(const ImageFilesPdfRequest& request, WorkerPool& pool,
                          const PipelineOptions& options) {
    const auto fileCount = static_cast<std::size_t>(request.images.size());
    PdfPipelineJob job;
    // Inputs that can be read only once (pipes, terminals) are read here, whole; files are
    // counted from their headers and read by the workers.
    std::vector<std::optional<std::vector<DecodedPage>>> readBefore(fileCount);
    for (std::size_t i = 0; i < fileCount; ++i) {
        const QString& path = request.images[static_cast<qsizetype>(i)];
        if (const QFileInfo info(path); info.isFile()) {
            const ImageOutline outline = OutlineImageFile(path);
            job.unitPages.push_back(outline.pages);
            const auto fileBytes = static_cast<std::uint64_t>(info.size());
            if (request.reading.mapRegularFiles && outline.rowsInFile) {
                // Coded from the map of the file: the file is the pixels' memory until the
                // last page is coded, and there is no other.
                job.unitBytes.push_back(fileBytes);
                job.unitReadBytes.push_back(0);
            } else {
                job.unitBytes.push_back(outline.pixelBytes);
                // The file is in memory while it is read, as large as its pixels when they are
                // stored uncompressed.
                job.unitReadBytes.push_back(fileBytes);
            }
        } else {
            readBefore[i] = ReadImageFile(path, request.reading);
            job.unitPages.push_back(readBefore[i]->size());
            job.unitBytes.push_back(0); // already in memory
            job.unitReadBytes.push_back(0);
        }
    }

    // Every page's fresh record follows the one before it, as pages delivered to the end of a
    // document do; that rule needs no pixels, so the chain is made before any page is read.
    std::vector<PageParams> records;
    records.reserve(job.pageCount());
    for (std::size_t i = 0; i < job.pageCount(); ++i) {
        records.push_back(PageDocument::NewRecord(records.empty() ? nullptr : &records.back()));
    }
    std::vector<std::size_t> firstPage;
    for (std::size_t first = 0; const std::size_t pages : job.unitPages) {
        firstPage.push_back(first);
        first += pages;
    }

    std::mutex readBeforeMutex;
    job.readUnit = [&](std::size_t unit) {
        const QString& path = request.images[static_cast<qsizetype>(unit)];
        const auto record = [&](std::size_t i) {
            return i < job.unitPages[unit]
                       ? records[firstPage[unit] + i]
                       : PageDocument::NewRecord(nullptr); // refused for its count
        };
        std::vector<PipelinePage> pages;
        if (!readBefore[unit]) {
            if (std::optional<std::vector<PageInPlace>> inPlace =
                    MapPagesInPlace(path, request.reading)) {
                for (std::size_t i = 0; i < inPlace->size(); ++i) {
                    PageInPlace& page = (*inPlace)[i];
                    PageParams params = record(i);
                    PageDocument::TakeDelivery(params, page.resolution, page.resolution);
                    pages.push_back(
                        PipelinePage{std::move(page.map), page.pixels, std::move(params)});
                }
                return pages;
            }
        }
        std::vector<DecodedPage> decoded;
        if (readBefore[unit]) {
            const std::lock_guard lock(readBeforeMutex);
            decoded = std::move(*readBefore[unit]);
            readBefore[unit].reset();
        } else {
            decoded = ReadImageFile(path, request.reading);
        }
        pages.reserve(decoded.size());
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            PageParams params = record(i);
            PageDocument::TakeDelivery(params, decoded[i]);
            pages.push_back(PipelinePage::Of(
                std::make_shared<const PageImage>(std::move(decoded[i].image)), std::move(params)));
        }
        return pages;
    };
    job.prepare = [&request](PipelinePage& page, std::size_t index) {
        PreparePage(page.pixels, page.params, request.choices);
        if (index == 0) {
            PrepareDocumentInfo(page.params, request.choices);
        }
        if (request.compression) {
            page.params.PageCompression = *request.compression;
        }
    };
    job.recognise = request.recognise;
    job.describePage = [&request](std::size_t unit, std::size_t pageInUnit) {
        return request.images[static_cast<qsizetype>(unit)].toStdString() + ", page " +
               std::to_string(pageInUnit + 1);
    };

    WriteFileAtomically(request.output,
                        [&](OutputStream& out) { WritePdfPipeline(out, job, pool, options); });
}

} // namespace folvane
