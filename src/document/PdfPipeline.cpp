#include "PdfPipeline.h"

#include "pdf/PdfStreamWriter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>

namespace folvane {
namespace {

using Clock = std::chrono::steady_clock;

class StageTimer {
public:
    explicit StageTimer(std::atomic<std::int64_t>* total) : total_(total), start_(Clock::now()) {}
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;
    ~StageTimer() {
        if (total_ != nullptr) {
            total_->fetch_add(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_)
                    .count());
        }
    }

private:
    std::atomic<std::int64_t>* total_;
    Clock::time_point start_;
};

struct CodedSlot {
    CodedPdfPage page;
    PageParams params;
};

// Everything the workers and the writer share during one run.
class PipelineRun {
public:
    PipelineRun(const PdfPipelineJob& job, const PipelineOptions& options, std::size_t pagesAhead)
        : job_(job), options_(options), pagesAhead_(pagesAhead), slots_(job.pageCount()) {
        std::size_t first = 0;
        for (const std::size_t pages : job.unitPages) {
            unitFirstPage_.push_back(first);
            first += pages;
        }
    }

    // `helpersPerPage` of the pool's threads may help code each page: those no worker takes; and
    // so may `waitingHelpers` workers while they wait for a unit.
    void startWorkers(WorkerPool& pool, int count, int helpersPerPage, int waitingHelpers) {
        {
            const std::lock_guard lock(mutex_);
            activeWorkers_ = count;
            pool_ = &pool;
            helpersPerPage_ = helpersPerPage;
            waitingHelpers_ = waitingHelpers;
        }
        for (int i = 0; i < count; ++i) {
            pool.submit([this] { work(); });
        }
    }

    // Waits for page `index`; none when the run has stopped.
    std::optional<CodedSlot> takePage(std::size_t index) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopped_) {
                return std::nullopt;
            }
            if (cancelled()) {
                stopLocked();
                return std::nullopt;
            }
            if (slots_[index]) {
                std::optional<CodedSlot> slot = std::move(slots_[index]);
                slots_[index].reset();
                return slot;
            }
            // The cancel flag may be set from a signal handler, which cannot wake us.
            pageReady_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    void pageWritten() {
        {
            const std::lock_guard lock(mutex_);
            ++pagesWritten_;
        }
        workAllowed_.notify_one();
    }

    void fail(std::string message) {
        const std::lock_guard lock(mutex_);
        if (!error_) {
            error_ = std::move(message);
        }
        stopLocked();
    }

    void stop() {
        const std::lock_guard lock(mutex_);
        stopLocked();
    }

    void waitForWorkers() {
        std::unique_lock lock(mutex_);
        workerDone_.wait(lock, [this] { return activeWorkers_ == 0; });
    }

    std::optional<std::string> error() {
        const std::lock_guard lock(mutex_);
        return error_;
    }

    bool cancelled() const {
        return options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed);
    }

private:
    void stopLocked() {
        stopped_ = true;
        workAllowed_.notify_all();
        pageReady_.notify_all();
    }

    bool mayClaimUnit() const {
        return nextUnit_ < unitFirstPage_.size() &&
               unitFirstPage_[nextUnit_] < pagesWritten_ + pagesAhead_ &&
               withinBudget(unitBytes(nextUnit_) + unitReadBytes(nextUnit_));
    }

    // Whether a waiting worker may go on: to claim a unit, to help, or to leave.
    bool workerMayGoOn() const {
        return stopped_ || mayClaimUnit() || !helperTasks_.empty() ||
               unitsDone_ == unitFirstPage_.size();
    }

    // The next unit for a worker; none once every unit is done or the run has stopped. While it
    // may not begin one (the budget, the pages ahead, or none left), the worker helps code the
    // pages of the others.
    //
    // Each change that lets work go on wakes one worker, and each worker woken wakes the next
    // while there is more: waking them all for every small page has them fight over the lock far
    // more than they work.
    std::optional<std::size_t> claimUnit() {
        std::unique_lock lock(mutex_);
        for (;;) {
            workAllowed_.wait(lock, [this] { return workerMayGoOn(); });
            if (stopped_) {
                return std::nullopt;
            }
            if (mayClaimUnit()) {
                bytesInFlight_ += unitBytes(nextUnit_) + unitReadBytes(nextUnit_);
                const std::size_t unit = nextUnit_++;
                if (workerMayGoOn()) {
                    workAllowed_.notify_one();
                }
                return unit;
            }
            if (helperTasks_.empty()) {
                workAllowed_.notify_one(); // every unit is done: the next waiter leaves too
                return std::nullopt;
            }
            std::function<void()> task = std::move(helperTasks_.front());
            helperTasks_.pop_front();
            if (workerMayGoOn()) {
                workAllowed_.notify_one();
            }
            lock.unlock();
            task();
            task = nullptr; // what the task holds goes before the worker waits again
            lock.lock();
        }
    }

    // A task helping code a page, for a waiting worker.
    void offerHelp(std::function<void()> task) {
        {
            const std::lock_guard lock(mutex_);
            helperTasks_.push_back(std::move(task));
        }
        workAllowed_.notify_one();
    }

    std::uint64_t unitBytes(std::size_t unit) const {
        return unit < job_.unitBytes.size() ? job_.unitBytes[unit] : 0;
    }
    std::uint64_t unitReadBytes(std::size_t unit) const {
        return unit < job_.unitReadBytes.size() ? job_.unitReadBytes[unit] : 0;
    }

    // One unit is always let through, however large, so that every document can be written.
    bool withinBudget(std::uint64_t bytes) const {
        return options_.pixelBudget == 0 || bytesInFlight_ == 0 ||
               bytesInFlight_ + bytes <= options_.pixelBudget;
    }

    void unitRead(std::size_t unit) {
        {
            const std::lock_guard lock(mutex_);
            bytesInFlight_ -= unitReadBytes(unit);
        }
        workAllowed_.notify_one();
    }

    void unitDone(std::size_t unit, bool read) {
        {
            const std::lock_guard lock(mutex_);
            bytesInFlight_ -= unitBytes(unit) + (read ? 0 : unitReadBytes(unit));
            ++unitsDone_;
        }
        workAllowed_.notify_one();
    }

    bool stopped() {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }

    void work() {
        while (const std::optional<std::size_t> unit = claimUnit()) {
            std::size_t pageInUnit = 0;
            bool read = false;
            try {
                std::vector<PipelinePage> pages;
                {
                    const StageTimer timer(options_.stats ? &options_.stats->readNs : nullptr);
                    pages = job_.readUnit(*unit);
                }
                read = true;
                unitRead(*unit);
                if (pages.size() != job_.unitPages[*unit]) {
                    throw PipelineError(job_.describePage(*unit, 0) + ": gave " +
                                        std::to_string(pages.size()) + " pages instead of " +
                                        std::to_string(job_.unitPages[*unit]) +
                                        "; did it change while being read?");
                }
                for (; pageInUnit < pages.size() && !stopped(); ++pageInUnit) {
                    code(*unit, pageInUnit, std::move(pages[pageInUnit]));
                }
            } catch (const PipelineError& error) {
                fail(error.what());
            } catch (const std::bad_alloc&) {
                fail("not enough memory for " + job_.describePage(*unit, pageInUnit));
            } catch (const std::exception& error) {
                fail(job_.describePage(*unit, pageInUnit) + ": " + error.what());
            } catch (...) {
                fail(job_.describePage(*unit, pageInUnit) + ": unknown failure");
            }
            unitDone(*unit, read);
        }
        // Told under the lock: once the count is 0 the run may end and take the condition with
        // it, so nothing of the run may be touched after the lock is let go.
        const std::lock_guard lock(mutex_);
        --activeWorkers_;
        workerDone_.notify_all();
    }

    void code(std::size_t unit, std::size_t pageInUnit, PipelinePage page) {
        const std::size_t index = unitFirstPage_[unit] + pageInUnit;
        if (!page.owner) {
            throw PipelineError(job_.describePage(unit, pageInUnit) + ": the page has no image");
        }
        if (job_.prepare) {
            const StageTimer timer(options_.stats ? &options_.stats->prepareNs : nullptr);
            job_.prepare(page, index);
        }
        CodedSlot slot;
        // The pool's threads that no worker takes, and the workers that may be waiting for a
        // unit meanwhile (held back by the budget, or at the end of the run). The count is fixed
        // for the run, so that the page is coded the same whoever helps.
        PageHelpers helpers;
        helpers.count = helpersPerPage_ + waitingHelpers_;
        helpers.start = [this, started = 0](std::function<void()> task) mutable {
            if (started++ < helpersPerPage_) {
                pool_->submit(std::move(task));
            } else {
                offerHelp(std::move(task));
            }
        };
        slot.page = CodePipelinePage(
            page, job_.recognise, [&] { return job_.describePage(unit, pageInUnit); },
            options_.stats, std::move(helpers));
        page.owner.reset(); // the pixels go as soon as the page is coded and read
        slot.params = std::move(page.params);
        {
            const std::lock_guard lock(mutex_);
            slots_[index] = std::move(slot);
        }
        pageReady_.notify_one(); // only the writer waits for pages
    }

    const PdfPipelineJob& job_;
    const PipelineOptions& options_;
    const std::size_t pagesAhead_;
    std::vector<std::size_t> unitFirstPage_;

    std::mutex mutex_;
    std::condition_variable workAllowed_; // a worker may claim the next unit
    std::condition_variable pageReady_;   // a coded page arrived, or the run stopped
    std::condition_variable workerDone_;
    std::vector<std::optional<CodedSlot>> slots_;
    std::size_t nextUnit_ = 0;
    std::size_t pagesWritten_ = 0;
    std::uint64_t bytesInFlight_ = 0; // estimated pixels of the units being read and coded
    int activeWorkers_ = 0;
    WorkerPool* pool_ = nullptr;
    int helpersPerPage_ = 0;
    int waitingHelpers_ = 0;
    std::deque<std::function<void()>> helperTasks_; // for workers waiting for a unit
    std::size_t unitsDone_ = 0;
    bool stopped_ = false;
    std::optional<std::string> error_;
};

} // namespace

CodedPdfPage CodePipelinePage(PipelinePage& page, const PageRecogniser& recognise,
                              const std::function<std::string()>& describePage,
                              PipelineStats* stats, PageHelpers helpers) {
    CodedPdfPage coded;
    {
        const StageTimer timer(stats ? &stats->codeNs : nullptr);
        bool abort = false;
        EncoderContext context{{}, abort};
        context.helpers = helpers.count;
        context.startHelper = std::move(helpers.start);
        coded = PDFCodePage(page.pixels, page.params, context);
        if (abort) {
            // A page coded short would change every page's objects already written.
            throw PipelineError(describePage() + ": the page could not be coded completely");
        }
    }
    if (page.text && recognise) {
        coded.text = *page.text;
    } else if (recognise) {
        const StageTimer timer(stats ? &stats->recogniseNs : nullptr);
        coded.text = recognise(page.pixels, page.params);
    }
    return coded;
}

PipelinePage PipelinePage::Of(SharedPageImage image, PageParams params) {
    const PageImageView pixels = image ? image->view() : PageImageView{};
    return PipelinePage{std::move(image), pixels, std::move(params)};
}

std::size_t PdfPipelineJob::pageCount() const {
    std::size_t count = 0;
    for (const std::size_t pages : unitPages) {
        count += pages;
    }
    return count;
}

std::vector<PageParams> WritePdfPipeline(OutputStream& out, const PdfPipelineJob& job,
                                         WorkerPool& pool, const PipelineOptions& options) {
    const std::size_t pageCount = job.pageCount();
    if (pageCount == 0) {
        throw DocumentError("the document has no pages to save");
    }
    const int jobs = std::max(1, std::min(options.jobs > 0 ? options.jobs : pool.threadCount(),
                                          static_cast<int>(job.unitPages.size())));
    const std::size_t pagesAhead =
        options.pagesAhead > 0 ? options.pagesAhead : 2 * static_cast<std::size_t>(jobs);

    // With fewer pages than threads, the threads no worker takes help code the pages instead
    // of sitting idle; so do workers that may not begin a unit yet, or have none left. A page is
    // split in no more bands for the latter than keeps each band worth its start.
    const int helpersPerPage = std::max(0, pool.threadCount() - jobs) / jobs;
    constexpr int kMostWaitingHelpers = 7;
    const int waitingHelpers = std::min(jobs - 1, kMostWaitingHelpers);
    PipelineRun run(job, options, pagesAhead);
    run.startWorkers(pool, jobs, helpersPerPage, waitingHelpers);
    std::vector<PageParams> records;
    records.reserve(pageCount);
    try {
        std::optional<PdfStreamWriter> writer;
        for (std::size_t index = 0; index < pageCount; ++index) {
            std::optional<CodedSlot> slot = run.takePage(index);
            if (!slot) {
                break;
            }
            const StageTimer timer(options.stats ? &options.stats->writeNs : nullptr);
            if (!writer) {
                writer.emplace(out, pageCount,
                               PdfDocumentOptions{static_cast<bool>(job.recognise), job.archival});
            }
            writer->addPage(std::move(slot->page));
            records.push_back(std::move(slot->params));
            if (options.pageWritten) {
                options.pageWritten(index + 1);
            }
            run.pageWritten();
        }
        if (records.size() == pageCount) {
            const StageTimer timer(options.stats ? &options.stats->writeNs : nullptr);
            writer->finish(records.front());
        }
    } catch (...) {
        run.stop();
        run.waitForWorkers();
        throw;
    }
    run.stop();
    run.waitForWorkers();
    if (run.cancelled() && records.size() < pageCount) {
        throw PipelineCancelled();
    }
    if (const std::optional<std::string> error = run.error()) {
        throw PipelineError(*error);
    }
    return records;
}

} // namespace folvane
