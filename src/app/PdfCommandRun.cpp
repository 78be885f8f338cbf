#include "PdfCommandRun.h"

#include "FreedMemory.h"
#include "document/PdfFile.h"

#include <atomic>
#include <csignal>
#include <new>

namespace folvane {
namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void RecordInterrupt(int) {
    gInterrupted.store(true, std::memory_order_relaxed);
}

// Catches Ctrl+C and termination requests while it lives, so that an interrupted run can stop
// its workers and throw away the half-written file; the former handlers come back afterwards.
// Only the first is caught: a second ends the program as usual, as a run may wait where no page
// comes and the flag is never looked at (a named pipe that nobody writes).
class InterruptGuard {
public:
    InterruptGuard() {
        gInterrupted = false;
        struct sigaction action {};
        action.sa_handler = RecordInterrupt;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInterrupt_);
        sigaction(SIGTERM, &action, &previousTerminate_);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    ~InterruptGuard() {
        sigaction(SIGINT, &previousInterrupt_, nullptr);
        sigaction(SIGTERM, &previousTerminate_, nullptr);
    }

private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

} // namespace

int RunImageFilesPdf(const ImageFilesPdfRequest& request, int jobs, QTextStream& errors) {
    const InterruptGuard guard;
    KeepFreedMemory();
    try {
        WorkerPool pool(jobs > 0 ? jobs : WorkerPool::DefaultThreadCount());
        PipelineOptions options;
        options.cancel = &gInterrupted;
        options.pixelBudget = kPipelinePixelBudget;
        WriteImageFilesAsPdf(request, pool, options);
    } catch (const PipelineCancelled&) {
        errors << "folvane pdf: interrupted; " << OutputDisplayName(request.output)
               << " was not written\n";
        return 130;
    } catch (const std::bad_alloc&) {
        errors << "folvane pdf: not enough memory to read the images\n";
        return 1;
    } catch (const std::exception& error) {
        if (gInterrupted) {
            errors << "folvane pdf: interrupted; " << OutputDisplayName(request.output)
                   << " was not written\n";
            return 130;
        }
        errors << "folvane pdf: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace folvane
