#pragma once

#include "PdfPipeline.h"

#include <QTemporaryFile>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace folvane {

// The pages of a PDF whose page count is known only once the last page has come (a scan): each
// page is coded on the pool's workers as soon as it is added, as a pipelined save codes it, and
// its pixels are let go then; only the coded pages wait. The file is written from them at the
// end, in the order the pages were added, whatever order their coding finished in. Coded images
// wait in a temporary file rather than in memory (in memory when no such file can be made), so
// that a long scan holds no more than the pages being coded.
class CodedPageQueue {
public:
    // With `recognise`, every page's text is recognised after it is coded and the document
    // carries it invisibly over the page's image.
    explicit CodedPageQueue(WorkerPool& pool, PageRecogniser recognise = {});
    // Waits for the pages still being coded.
    ~CodedPageQueue();
    CodedPageQueue(const CodedPageQueue&) = delete;
    CodedPageQueue& operator=(const CodedPageQueue&) = delete;

    // Starts coding the page with its record as it is. Once a page has failed, later pages are
    // not coded.
    void add(PipelinePage page);
    std::size_t count() const;

    // Waits until every page added is coded. Throws PipelineError, naming the page ("page 3"),
    // for the first page in order that could not be coded.
    void waitForPages();
    // Waits for the pages, then writes them as one PDF: the bytes PDFBeginDocument, PDFAddPage
    // and PDFEndDocument give for the same pages and records (the first page's record gives the
    // document information). Each coded page is let go once written, so the queue is spent
    // afterwards. Returns every page's record as the coder left it.
    std::vector<PageParams> write(OutputStream& out);

private:
    struct SpilledBytes {
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };
    struct Slot {
        std::optional<CodedPdfPage> page; // its image's bytes in the spill file when `spilled`
        std::optional<SpilledBytes> spilled;
        PageParams params;
        std::optional<std::string> failure;
        bool done = false;
    };

    void code(std::size_t index, PipelinePage page);
    // Moves the bytes of a coded image into the spill file; none when they stay in memory.
    std::optional<SpilledBytes> spill(TPdfStreamObject& image);
    void unspill(TPdfStreamObject& image, const SpilledBytes& bytes);

    WorkerPool& pool_;
    const PageRecogniser recognise_;
    mutable std::mutex mutex_;
    std::condition_variable pageDone_;
    std::vector<Slot> slots_;
    std::size_t coding_ = 0; // pages handed to the workers and not yet done
    bool failed_ = false;

    std::mutex spillMutex_;
    QTemporaryFile spillFile_;
    bool spillUsable_ = true;
    std::uint64_t spillEnd_ = 0;
};

} // namespace folvane
