#pragma once

#include "DocumentError.h"
#include "PageDocument.h"
#include "WorkerPool.h"
#include "pdf/Archival.h"
#include "pdf/OutputStream.h"
#include "pdf/PageText.h"
#include "pdf/PdfWriter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace folvane {

// A page on its way into the file: its pixels and the record that says how to store it. The
// pixels are a page image of the document or rows that stay where a file holds them; `owner`
// keeps them alive until the page is coded.
struct PipelinePage {
    std::shared_ptr<const void> owner;
    PageImageView pixels;
    PageParams params;
    // Text recognised on these pixels earlier: written as it is instead of recognising again.
    std::shared_ptr<const PageText> text = nullptr;

    static PipelinePage Of(SharedPageImage image, PageParams params);
};

// What a pipelined save writes. The document is made of units read one at a time by a worker
// (an image file with its pages, or one page of a document) whose page counts are known before
// anything is read, since the file's first objects name every page.
struct PdfPipelineJob {
    std::vector<std::size_t> unitPages; // how many pages each unit gives, in document order
    // The pixel bytes each unit is expected to need while it is read and coded, where known.
    std::vector<std::uint64_t> unitBytes;
    // Bytes each unit holds only while it is read (its file, where known), on top of unitBytes.
    std::vector<std::uint64_t> unitReadBytes;
    // Reads a unit on a worker: exactly unitPages[unit] pages, in order. Failures name the unit.
    std::function<std::vector<PipelinePage>(std::size_t unit)> readUnit;
    // Sets a page's record for coding, on a worker; may be left empty. `page` counts from 0
    // through the whole document.
    std::function<void(PipelinePage&, std::size_t page)> prepare;
    // Recognises the text of a page's pixels, on a worker, once the page is coded; when given,
    // the document carries every page's text invisibly over its image.
    PageRecogniser recognise;
    // Kept for the long term (PDF/A-2B) when given; must outlive the run.
    const ArchivalDocument* archival = nullptr;
    // How a message names a page: "scan.tif, page 2".
    std::function<std::string(std::size_t unit, std::size_t pageInUnit)> describePage;

    std::size_t pageCount() const;
};

// Time spent in each stage, summed over the workers.
struct PipelineStats {
    std::atomic<std::int64_t> readNs{0};
    std::atomic<std::int64_t> prepareNs{0};
    std::atomic<std::int64_t> codeNs{0};
    std::atomic<std::int64_t> recogniseNs{0};
    std::atomic<std::int64_t> writeNs{0};
};

// The pixels a pipelined save lets its workers hold at once, whatever the number of cores: the
// bound of `folvane pdf`, `folvane recover` and the window's saves alike.
constexpr std::uint64_t kPipelinePixelBudget = std::uint64_t{256} << 20;

struct PipelineOptions {
    int jobs = 0;               // workers coding at once; 0: one per thread of the pool
    std::size_t pagesAhead = 0; // pages read ahead of the one being written; 0: twice the workers
    // Units are begun only while the expected pixels of those being read and coded stay within
    // this many bytes (one unit always may); 0: no limit. Keeps memory independent of the cores.
    std::uint64_t pixelBudget = 0;
    const std::atomic<bool>* cancel = nullptr;                 // set from anywhere to stop the run
    std::function<void(std::size_t pagesWritten)> pageWritten; // on the writing thread
    PipelineStats* stats = nullptr;
};

// A page that could not be read or coded; the message names it.
class PipelineError : public DocumentError {
public:
    using DocumentError::DocumentError;
};

// The run was cancelled through the options' flag.
class PipelineCancelled : public DocumentError {
public:
    PipelineCancelled() : DocumentError("cancelled") {}
};

// Threads that may help code one page, as EncoderContext takes them.
struct PageHelpers {
    int count = 0;
    std::function<void(std::function<void()> task)> start;
};

// Codes one page as a pipelined save does: its pixels by its record, which the coder completes,
// with `helpers` if any, then its text when `recognise` is given (the text the page carries, or
// recognised now). Throws PipelineError, the page named by `describePage`, when the coder falls
// short. The pixels stay.
CodedPdfPage CodePipelinePage(PipelinePage& page, const PageRecogniser& recognise,
                              const std::function<std::string()>& describePage,
                              PipelineStats* stats = nullptr, PageHelpers helpers = {});

// Reads, prepares and codes the pages on the pool's workers and writes them to `out` in document
// order on the calling thread, each as soon as its turn comes; a page's pixels are let go once
// it is coded, and no more than `pagesAhead` pages are read before their turn. The bytes are
// those PDFBeginDocument, PDFAddPage and PDFEndDocument give for the same pages and records,
// whatever the number of workers, but for one thing: with more than one thread, a large JPEG
// page is coded in bands by whichever threads would otherwise idle (those no worker takes when
// there are fewer pages than threads, and workers waiting for a unit), so that its data differs
// (restart markers between the bands) and decodes to the same pixels. The bands depend only on
// the pool's threads and the workers, never on who codes them. The first failure stops
// every worker and is thrown once they have stopped. Returns every page's record as the writer
// left it.
std::vector<PageParams> WritePdfPipeline(OutputStream& out, const PdfPipelineJob& job,
                                         WorkerPool& pool, const PipelineOptions& options = {});

} // namespace folvane
