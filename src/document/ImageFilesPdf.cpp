#include "ImageFilesPdf.h"

#include "PdfFile.h"
#include "imagefiles/ImageFileReader.h"
#include "imagefiles/PagesInPlace.h"

#include <QFile>
#include <QFileInfo>
#include <mutex>

namespace folvane {

namespace {

// A unit of the run: one page of a file whose pages are read one at a time, or a whole file.
struct FileUnit {
    std::size_t file = 0;
    std::optional<std::size_t> page; // in the file, from 0; none: every page of the file
};

// The outlines of the files on disk (none for the others), walked on the pool's workers: for a
// thousand small files the walks one after another would hold up the first page.
std::vector<std::optional<ImageOutline>> OutlineFiles(const QStringList& paths, WorkerPool& pool) {
    const auto count = static_cast<std::size_t>(paths.size());
    std::vector<std::optional<ImageOutline>> outlines(count);
    ForEachIndex(pool, count, [&](std::size_t i) {
        const QString& path = paths[static_cast<qsizetype>(i)];
        try {
            if (QFileInfo(path).isFile()) {
                outlines[i] = OutlineImageFile(path);
            }
        } catch (...) {
            outlines[i] = ImageOutline{}; // its reader says what is wrong
        }
    });
    return outlines;
}

} // namespace

void WriteImageFilesAsPdf(const ImageFilesPdfRequest& request, WorkerPool& pool,
                          const PipelineOptions& options) {
    const auto fileCount = static_cast<std::size_t>(request.images.size());
    PdfPipelineJob job;
    std::vector<FileUnit> units;
    std::vector<ImageOutline> outlines(fileCount);
    // Inputs that can be read only once (pipes, terminals) are read here, whole; files are
    // counted from their headers and read by the workers, a page at a time where the format
    // allows, so that the pages of one long file are coded on every worker.
    std::vector<std::optional<std::vector<DecodedPage>>> readBefore(fileCount);
    std::vector<std::optional<ImageOutline>> outlined = OutlineFiles(request.images, pool);
    for (std::size_t i = 0; i < fileCount; ++i) {
        const QString& path = request.images[static_cast<qsizetype>(i)];
        if (outlined[i]) {
            outlines[i] = std::move(*outlined[i]);
            const ImageOutline& outline = outlines[i];
            const QFileInfo info(path);
            const auto fileBytes = static_cast<std::uint64_t>(info.size());
            if (outline.pageList.size() > 1) {
                for (std::size_t page = 0; page < outline.pageList.size(); ++page) {
                    const PageOutline& at = outline.pageList[page];
                    units.push_back({i, page});
                    job.unitPages.push_back(1);
                    // Its pixels, made or coded from the map of the file, and its own bytes of
                    // the file while they are read.
                    job.unitBytes.push_back(at.pixelBytes);
                    job.unitReadBytes.push_back(std::max(at.end, at.start) - at.start);
                }
                continue;
            }
            units.push_back({i, std::nullopt});
            job.unitPages.push_back(outline.pages);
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
            units.push_back({i, std::nullopt});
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
        const FileUnit& of = units[unit];
        const QString& path = request.images[static_cast<qsizetype>(of.file)];
        const auto record = [&](std::size_t i) {
            return i < job.unitPages[unit]
                       ? records[firstPage[unit] + i]
                       : PageDocument::NewRecord(nullptr); // refused for its count
        };
        std::vector<PipelinePage> pages;
        if (of.page) {
            const PageOutline& at = outlines[of.file].pageList[*of.page];
            PageParams params = record(0);
            if (std::optional<PageInPlace> page = MapPageInPlace(path, request.reading, at)) {
                PageDocument::TakeDelivery(params, page->resolution, page->resolution);
                pages.push_back(
                    PipelinePage{std::move(page->map), page->pixels, std::move(params)});
                return pages;
            }
            DecodedPage decoded;
            try {
                decoded = ReadImageFilePage(path, request.reading, outlines[of.file], *of.page);
            } catch (const ImagingError& error) {
                throw PipelineError(error.what()); // it names the file and the page
            }
            PageDocument::TakeDelivery(params, decoded);
            pages.push_back(PipelinePage::Of(
                std::make_shared<const PageImage>(std::move(decoded.image)), std::move(params)));
            return pages;
        }
        // Only a file whose outline found every page's rows in it is mapped to look for them.
        if (!readBefore[of.file] && outlines[of.file].rowsInFile) {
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
        if (readBefore[of.file]) {
            const std::lock_guard lock(readBeforeMutex);
            decoded = std::move(*readBefore[of.file]);
            readBefore[of.file].reset();
        } else {
            try {
                decoded = ReadImageFile(path, request.reading);
            } catch (const ImagingError& error) {
                throw PipelineError(error.what()); // it names the file, and the page if any
            }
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
    job.archival = request.archival;
    job.describePage = [&request, &units](std::size_t unit, std::size_t pageInUnit) {
        const FileUnit& of = units[unit];
        return "page " + std::to_string(of.page.value_or(0) + pageInUnit + 1) + " of " +
               request.images[static_cast<qsizetype>(of.file)].toStdString();
    };

    WriteFileAtomically(request.output,
                        [&](OutputStream& out) { WritePdfPipeline(out, job, pool, options); });
}

} // namespace folvane
