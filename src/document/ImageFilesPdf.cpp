#include "ImageFilesPdf.h"

#include "PdfFile.h"
#include "imaging/ImageFileReader.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <mutex>

namespace folvane {

ImageFileOutline OutlineImageFile(const QString& path) {
    ImageFileOutline outline;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return outline;
    }
    // The pages our own readers will find, counted as they count them: Qt may count otherwise.
    std::optional<std::size_t> ownCount;
    if (uchar* bytes = file.map(0, file.size())) {
        ownCount = OwnReaderPageCount(bytes, static_cast<std::size_t>(file.size()));
        file.unmap(bytes);
    }
    QImageReader reader(&file);
    if (!reader.canRead()) {
        outline.pages = ownCount.value_or(1);
        return outline;
    }
    outline.pages = ownCount.value_or(static_cast<std::size_t>(std::max(reader.imageCount(), 1)));
    const QSize size = reader.size();
    if (size.isValid()) {
        const bool oneBit = reader.imageFormat() == QImage::Format_Mono ||
                            reader.imageFormat() == QImage::Format_MonoLSB;
        const auto width = static_cast<std::uint64_t>(size.width());
        const std::uint64_t rowBytes = oneBit ? (width + 7) / 8 : 3 * width;
        outline.pixelBytes = rowBytes * static_cast<std::uint64_t>(size.height()) * outline.pages;
    }
    return outline;
}

void WriteImageFilesAsPdf(const ImageFilesPdfRequest& request, WorkerPool& pool,
                          const PipelineOptions& options) {
    const auto fileCount = static_cast<std::size_t>(request.images.size());
    PdfPipelineJob job;
    // Inputs that can be read only once (pipes, terminals) are read here, whole; files are
    // counted from their headers and read by the workers.
    std::vector<std::optional<std::vector<DecodedPage>>> readBefore(fileCount);
    for (std::size_t i = 0; i < fileCount; ++i) {
        const QString& path = request.images[static_cast<qsizetype>(i)];
        if (QFileInfo(path).isFile()) {
            const ImageFileOutline outline = OutlineImageFile(path);
            job.unitPages.push_back(outline.pages);
            job.unitBytes.push_back(outline.pixelBytes);
        } else {
            readBefore[i] = ReadImageFile(path, request.reading);
            job.unitPages.push_back(readBefore[i]->size());
            job.unitBytes.push_back(0); // already in memory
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
        std::vector<DecodedPage> decoded;
        if (readBefore[unit]) {
            const std::lock_guard lock(readBeforeMutex);
            decoded = std::move(*readBefore[unit]);
            readBefore[unit].reset();
        } else {
            decoded = ReadImageFile(request.images[static_cast<qsizetype>(unit)], request.reading);
        }
        std::vector<PipelinePage> pages;
        pages.reserve(decoded.size());
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            PageParams params = i < job.unitPages[unit]
                                    ? records[firstPage[unit] + i]
                                    : PageDocument::NewRecord(nullptr); // refused for its count
            PageDocument::TakeDelivery(params, decoded[i]);
            pages.push_back(PipelinePage{
                std::make_shared<const PageImage>(std::move(decoded[i].image)), std::move(params)});
        }
        return pages;
    };
    job.prepare = [&request](PipelinePage& page, std::size_t index) {
        PreparePage(*page.image, page.params, request.choices);
        if (index == 0) {
            PrepareDocumentInfo(page.params, request.choices);
        }
        if (request.compression) {
            page.params.PageCompression = *request.compression;
        }
    };
    job.describePage = [&request](std::size_t unit, std::size_t pageInUnit) {
        return request.images[static_cast<qsizetype>(unit)].toStdString() + ", page " +
               std::to_string(pageInUnit + 1);
    };

    WriteFileAtomically(request.output,
                        [&](OutputStream& out) { WritePdfPipeline(out, job, pool, options); });
}

} // namespace folvane
