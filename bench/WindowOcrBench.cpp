// The window while it recognises text in the background, measured (not a test). The window is
// started as the program starts it, with its page store, "Make text searchable" on; 24 pages of
// known text (300 dpi letter, grey and 1-bit, one turned a quarter, as the searchable PDF
// benchmark draws them) are loaded as files, and each run lasts until every page has its text:
//   longest_event_ms  the window thread's longest event meanwhile (the goal is under 50 ms),
//                     with event_cpu_ms of it on the thread's CPU;
//   longest_gap_ms    the longest gap between the ticks of a 1 ms timer on the window thread.
// Then Save PDF of those recognised pages against Save PDF of the same pages without text
// (searchable off), in turns, on the same window:
//   text_ms, plain_ms the two saves; save_ratio text_ms / plain_ms (the goal is 1.0);
//   save_event_ms     the window thread's longest event during either save.
//
//   folvane_window_ocr_bench
#include "TimedApplication.h"
#include "WindowBench.h"
#include "app/TFormScan.h"
#include "document/PageStore.h"
#include "ocr/OcrEngine.h"
#include "settings/SettingsValues.h"
#include "support/TestSupport.h"
#include "support/TextPages.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace folvane {
namespace {

constexpr int kPages = 24;

// The window, its settings and the page files, made once for all the runs.
struct Bench {
    TimedApplication* app = nullptr;
    test::TempDir* work = nullptr;
    SettingsValues* values = nullptr;
    QuietPrompts* prompts = nullptr;
    TFormScan* window = nullptr;
    QStringList files;
    std::string saved;
};
Bench gBench;

void MakePages() {
    for (int i = 0; i < kPages; ++i) {
        const test::TextPageLayout layout = test::CorpusPageLayout(i);
        char name[32];
        std::snprintf(name, sizeof name, "page%02d.%s", i, layout.oneBit ? "pbm" : "png");
        const QString file = QString::fromStdString(gBench.work->file(name).string());
        test::RenderTextPage(layout).image.save(file);
        gBench.files << file;
    }
}

void SetSearchable(bool on) {
    gBench.values->searchable = on;
    gBench.values->textLanguage = "eng";
    emit gBench.values->changed(); // the window follows the settings as the dialog makes it
}

bool AllRecognised(const PageDocument& document) {
    if (document.count() < kPages) {
        return false;
    }
    for (int i = 0; i < document.count(); ++i) {
        if (!document.pageText(i)) {
            return false;
        }
    }
    return true;
}

// Runs the window's event loop until `done` holds, looking every 5 ms.
void WaitUntil(const std::function<bool()>& done) {
    QEventLoop wait;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done()) {
            wait.quit();
        }
    });
    look.start();
    if (!done()) {
        wait.exec();
    }
}

// The longest gap between ticks of a 1 ms timer on the window thread while it runs.
class GapProbe {
public:
    GapProbe() {
        timer_.setInterval(1);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longestMs_ = std::max(longestMs_, sinceTick_.restart()); });
        sinceTick_.start();
        timer_.start();
    }
    qint64 longestMs() const { return longestMs_; }

private:
    QTimer timer_;
    QElapsedTimer sinceTick_;
    qint64 longestMs_ = 0;
};

void BM_RecogniseInWindow(benchmark::State& state) {
    PageDocument& document = gBench.window->document();
    SetSearchable(true);
    double longestEvent = 0;
    double longestEventCpu = 0;
    double longestGap = 0;
    for (auto _ : state) {
        document.clear();
        document.waitForStoredWrites();
        QCoreApplication::processEvents();
        gBench.app->longest = {};
        GapProbe probe;
        QElapsedTimer clock;
        clock.start();
        bool loaded = false;
        gBench.window->loadImageFiles(gBench.files, [&](const QStringList&) { loaded = true; });
        WaitUntil([&] { return loaded && AllRecognised(document); });
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) * 1e-9);
        const TimedApplication::Longest& longest = gBench.app->longest;
        if (static_cast<double>(longest.wallUs) / 1000 > longestEvent) {
            longestEvent = static_cast<double>(longest.wallUs) / 1000;
            longestEventCpu = static_cast<double>(longest.cpuUs) / 1000;
        }
        longestGap = std::max(longestGap, static_cast<double>(probe.longestMs()));
        TimedApplication::Print(longest, "while recognising");
    }
    state.counters["longest_event_ms"] = longestEvent;
    state.counters["event_cpu_ms"] = longestEventCpu;
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["pages"] = kPages;
}

// One Save PDF of the window's pages as the button starts it; its wall time in seconds.
double SaveOnce(bool withText, double& longestEventMs) {
    SetSearchable(withText);
    gBench.app->longest = {};
    QElapsedTimer clock;
    clock.start();
    // Clicked as the user clicks it: handled in an event of the window thread, so that the
    // button's own work counts among its events.
    QMetaObject::invokeMethod(
        gBench.window, [] { gBench.window->SpeedButton2Click(); }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    WaitUntil([] { return !gBench.window->saving(); });
    const double seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
    longestEventMs =
        std::max(longestEventMs, static_cast<double>(gBench.app->longest.wallUs) / 1000);
    TimedApplication::Print(gBench.app->longest, withText ? "saving with text" : "saving");
    return seconds;
}

void BM_SaveRecognisedAgainstPlain(benchmark::State& state) {
    PageDocument& document = gBench.window->document();
    if (!AllRecognised(document)) {
        state.SkipWithError("the pages were not recognised first (run BM_RecogniseInWindow)");
        return;
    }
    double eventMs = 0;
    SaveOnce(true, eventMs); // the pages read back from the store once, before either is timed
    SaveOnce(false, eventMs);
    eventMs = 0;
    double textSeconds = 0;
    double plainSeconds = 0;
    std::uintmax_t textBytes = 0;
    std::uintmax_t plainBytes = 0;
    int turn = 0;
    for (auto _ : state) {
        // In turns which goes first, so that neither always finds the disk cache warmer.
        double thisText = 0;
        for (const bool withText :
             turn++ % 2 == 0 ? std::vector{true, false} : std::vector{false, true}) {
            const double seconds = SaveOnce(withText, eventMs);
            const std::uintmax_t bytes = std::filesystem::file_size(gBench.saved);
            (withText ? textSeconds : plainSeconds) += seconds;
            (withText ? textBytes : plainBytes) = bytes;
            thisText = withText ? seconds : thisText;
        }
        state.SetIterationTime(thisText);
    }
    if (!AllRecognised(document)) {
        state.SkipWithError("the window lost pages or their text while saving");
    }
    state.counters["text_ms"] = 1000 * textSeconds / turn;
    state.counters["plain_ms"] = 1000 * plainSeconds / turn;
    state.counters["save_ratio"] = plainSeconds > 0 ? textSeconds / plainSeconds : 0;
    state.counters["save_event_ms"] = eventMs;
    state.counters["text_layer_kB"] =
        (static_cast<double>(textBytes) - static_cast<double>(plainBytes)) / 1024;
}

BENCHMARK(BM_RecogniseInWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_SaveRecognisedAgainstPlain)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

} // namespace
} // namespace folvane

int main(int argc, char** argv) {
    // The engine takes its thread limit only as the process starts: started again with it.
    folvane::UseOneEngineThread(argv);
    using namespace folvane;
    test::TempDir work;
    UseOwnFoldersFor(work.path());
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    gBench.app = &app;
    gBench.work = &work;
    gBench.saved = work.file("saved.pdf").string();
    MakePages();

    SettingsValues values;
    QuietPrompts prompts(gBench.saved);
    TFormScan window(values, prompts);
    window.attachPageStore(
        std::make_shared<PageStore>(QString::fromStdString(work.file("sessions").string())));
    // No scanner is looked for: its "no scanner" message would wait for an answer.
    window.Timer1.stop();
    window.show();
    QCoreApplication::processEvents(); // the window activates and reads its settings
    values.autoclear = false;          // the saved pages stay for the next save
    values.autoopen = false;
    gBench.values = &values;
    gBench.prompts = &prompts;
    gBench.window = &window;

    benchmark::RunSpecifiedBenchmarks();
    window.document().clear();
    window.document().waitForStoredWrites();
    benchmark::Shutdown();
    return 0;
}
