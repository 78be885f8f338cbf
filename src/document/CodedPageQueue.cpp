/*
 * Codes pages on the pool's workers while more are being added, and writes them as one PDF at the
 * end. add() reserves a slot and hands its index to a worker; code() fills that slot, parking the
 * image's bytes in a temporary file; write() waits for all of them and takes the slots in order.
 * mutex_ guards the slots, the count of pages in work and the failure flag, while spillMutex_
 * guards the file, so slow file access does not hold up add(). No page may be added once write()
 * has begun, as it reads the slots without the lock.
 */
#include "CodedPageQueue.h"

#include "pdf/PdfStreamWriter.h"

#include <new>

namespace folvane {
namespace {

std::string PageName(std::size_t index) {
    return "page " + std::to_string(index + 1);
}

} // namespace

CodedPageQueue::CodedPageQueue(WorkerPool& pool, PageRecogniser recognise)
    : pool_(pool), recognise_(std::move(recognise)) {}

// The workers' tasks hold a pointer to this queue, so it must outlive them. A failure nobody asked
// for is dropped here.
CodedPageQueue::~CodedPageQueue() {
    std::unique_lock lock(mutex_);
    pageDone_.wait(lock, [this] { return coding_ == 0; });
}

void CodedPageQueue::add(PipelinePage page) {
    std::size_t index = 0;
    {
        const std::lock_guard lock(mutex_);
        index = slots_.size();
        slots_.emplace_back();
        // The slot still counts as a page but has neither coded data nor a failure; write() never
        // reaches it, because waitForPages throws for the page that failed.
        if (failed_) {
            slots_.back().done = true; // the file will not be written: no need to code it
            return;
        }
        // Counted before the task is submitted, so a wait cannot see zero while this page is on
        // its way.
        ++coding_;
    }
    // Submitted after the lock is released, as code() takes the same mutex.
    pool_.submit([this, index, page = std::move(page)]() mutable { code(index, std::move(page)); });
}

std::size_t CodedPageQueue::count() const {
    const std::lock_guard lock(mutex_);
    return slots_.size();
}

void CodedPageQueue::code(std::size_t index, PipelinePage page) {
    std::optional<CodedPdfPage> coded;
    std::optional<std::string> failure;
    std::optional<SpilledBytes> spilled;
    bool skip = false;
    {
        // Pages queued before the failure but not yet started are skipped too.
        const std::lock_guard lock(mutex_);
        skip = failed_;
    }
    if (!skip) {
        // The messages of a pipelined save, so that a page fails in the same words either way.
        try {
            if (!page.owner) {
                throw PipelineError(PageName(index) + ": the page has no image");
            }
            coded = CodePipelinePage(page, recognise_, [index] { return PageName(index); });
            spilled = spill(*coded->image);
        } catch (const PipelineError& error) {
            // Kept word for word, whereas the handlers below add the page's name. Every exception
            // must end here, or coding_ would not be lowered and the waits would not return.
            failure = error.what();
        } catch (const std::bad_alloc&) {
            failure = "not enough memory for " + PageName(index);
        } catch (const std::exception& error) {
            failure = PageName(index) + ": " + error.what();
        } catch (...) {
            failure = PageName(index) + ": unknown failure";
        }
    }
    page.owner.reset(); // the pixels go as soon as the page is coded
    {
        const std::lock_guard lock(mutex_);
        // Looked up by index under the lock: add() may grow the vector meanwhile and move the
        // slots.
        Slot& slot = slots_[index];
        slot.page = std::move(coded);
        slot.spilled = spilled;
        slot.params = std::move(page.params);
        slot.failure = std::move(failure);
        slot.done = true;
        failed_ = failed_ || slot.failure.has_value();
        --coding_;
        // Told under the lock: the queue may go as soon as the last page is done.
        pageDone_.notify_all();
    }
}

void CodedPageQueue::waitForPages() {
    std::unique_lock lock(mutex_);
    pageDone_.wait(lock, [this] { return coding_ == 0; });
    // Goes by slot, not by time: if page 5 fails before page 3 and both were being coded, page 3
    // is reported.
    for (const Slot& slot : slots_) {
        if (slot.failure) {
            throw PipelineError(*slot.failure);
        }
    }
}

std::vector<PageParams> CodedPageQueue::write(OutputStream& out) {
    waitForPages();
    if (slots_.empty()) {
        throw DocumentError("the document has no pages to save");
    }
    // Every worker is done with the slots: they are this thread's alone now.
    PdfStreamWriter writer(out, slots_.size(), PdfDocumentOptions{recognise_ != nullptr, nullptr});
    std::vector<PageParams> records;
    records.reserve(slots_.size());
    for (Slot& slot : slots_) {
        // Read back just before its page is written, so the parked images return to memory one at
        // a time.
        if (slot.spilled) {
            unspill(*slot.page->image, *slot.spilled);
        }
        writer.addPage(std::move(*slot.page));
        slot.page.reset();
        records.push_back(std::move(slot.params));
    }
    // Comes after the last page; the check for an empty queue above makes front() valid.
    writer.finish(records.front());
    return records;
}

// Called by several workers at once; the lock makes each seek and write one step. The file is
// opened for the first image that comes.
std::optional<CodedPageQueue::SpilledBytes> CodedPageQueue::spill(TPdfStreamObject& image) {
    const std::lock_guard lock(spillMutex_);
    if (spillUsable_ && !spillFile_.isOpen()) {
        spillUsable_ = spillFile_.open();
    }
    const auto size = static_cast<qint64>(image.Data.size());
    if (!spillUsable_ || !spillFile_.seek(static_cast<qint64>(spillEnd_)) ||
        spillFile_.write(reinterpret_cast<const char*>(image.Data.data()), size) != size) {
        spillUsable_ = false; // this image and the later ones wait in memory
        return std::nullopt;
    }
    // Images of 100 and 250 bytes get offsets 0 and 100 and leave the end at 350. After a failed
    // write the end stays put and the image keeps its bytes.
    const SpilledBytes bytes{spillEnd_, image.Data.size()};
    spillEnd_ += static_cast<std::uint64_t>(size);
    // Swapping with an empty temporary gives the memory up at once.
    ByteBuffer().swap(image.Data);
    return bytes;
}

// Does not ask spillUsable_: images stored before a write failed are still read from the file.
void CodedPageQueue::unspill(TPdfStreamObject& image, const SpilledBytes& bytes) {
    const std::lock_guard lock(spillMutex_);
    image.Data.resize(bytes.size);
    const auto size = static_cast<qint64>(bytes.size);
    if (!spillFile_.seek(static_cast<qint64>(bytes.offset)) ||
        spillFile_.read(reinterpret_cast<char*>(image.Data.data()), size) != size) {
        throw DocumentError("the coded pages cannot be read back from " +
                            spillFile_.fileName().toStdString() + ": " +
                            spillFile_.errorString().toStdString());
    }
}

} // namespace folvane
