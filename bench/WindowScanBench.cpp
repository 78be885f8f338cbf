// The window while it scans, measured (not a test). The window is started as the program starts
// it, with its page store, on SANE's test scanner from the project's own configuration; each
// case scans the feeder's ten letter pages at 300 dpi without the scanner's dialog and prints:
//   the window thread's longest event during the scan (the goal is under 50 ms), and how much of
//   it the thread spent on its CPU;
//   how many pages entered the document (and the strip) before the scanner had ended the page
//   after them, that is as they came rather than at the batch's end, and the longest time from
//   the scanner's end of a page to its entry;
//   the whole scan.
// Both scanner paths are measured: the scanner control's with its transfer file, then the one of
// "Use Native WIA Transfer".
//
//   folvane_window_scan_bench
#include "TimedApplication.h"
#include "WindowBench.h"
#include "app/TFormScan.h"
#include "document/PageStore.h"
#include "scan/common/ScanPath.h"
#include "settings/SettingsValues.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace folvane {
namespace {

struct Case {
    const char* name;
    int colour; // an index of the window's colour list
};

// Scans one batch; false when it does not end.
bool ScanOnce(TimedApplication& app, TFormScan& window, SettingsValues& values, const Case& c) {
    values.color = c.colour;
    window.document().clear();
    ScanPath& path = window.scanPath();
    QElapsedTimer clock;
    std::vector<qint64> pageEnds;   // when the scanner began the next page, or ended
    std::vector<qint64> deliveries; // when each page entered the document
    int scanning = 0;
    std::optional<ScanEnd> end;
    const auto onProgress =
        QObject::connect(&path, &ScanPath::progress, &window, [&](int page, int) {
            if (page != scanning) {
                if (scanning > 0) {
                    pageEnds.push_back(clock.elapsed());
                }
                scanning = page;
            }
        });
    const auto onPage = QObject::connect(&path, &ScanPath::pageDelivered, &window,
                                         [&](int) { deliveries.push_back(clock.elapsed()); });
    const auto onEnd =
        QObject::connect(&path, &ScanPath::scanEnded, &window, [&](const ScanEnd& e) {
            pageEnds.push_back(clock.elapsed());
            end = e;
        });
    app.longest = {};
    clock.start();
    // The click as the window gets it, an event of its own, so that it is timed too.
    QMetaObject::invokeMethod(
        &window, [&window] { window.SpeedButton1Click(); }, Qt::QueuedConnection);
    const bool ended = QTest::qWaitFor([&] { return end.has_value(); }, 300000);
    const qint64 whole = clock.elapsed();
    QObject::disconnect(onProgress);
    QObject::disconnect(onPage);
    QObject::disconnect(onEnd);
    if (!ended) {
        std::fprintf(stderr, "the scan did not end\n");
        return false;
    }
    // A page that enters the document while the scanner still reads the one after it is shown
    // as it comes, not with the batch's end. The last page has no page after it; the scan's end
    // is told once it is in.
    int shownAsTheyCame = 0;
    qint64 longestWait = 0;
    for (std::size_t i = 0; i < deliveries.size() && i < pageEnds.size(); ++i) {
        if (i + 1 < pageEnds.size()) {
            shownAsTheyCame += deliveries[i] <= pageEnds[i + 1] ? 1 : 0;
            longestWait = std::max(longestWait, deliveries[i] - pageEnds[i]);
        }
    }
    std::printf("%s, %d pages in %lld ms\n", c.name, end->pages, static_cast<long long>(whole));
    TimedApplication::Print(app.longest, "while scanning (goal: under 50 ms)");
    std::printf("  pages in the document before the scanner ended the next: %d of %zu, each "
                "at most %lld ms after the scanner ended it\n",
                shownAsTheyCame, deliveries.empty() ? std::size_t{0} : deliveries.size() - 1,
                static_cast<long long>(longestWait));
    window.document().waitForStoredWrites();
    return true;
}

} // namespace
} // namespace folvane

int main(int argc, char** argv) {
    using namespace folvane;
    test::TempDir work;
    UseOwnFoldersFor(work.path());
    qputenv("SANE_CONFIG_DIR", FOLVANE_SANE_CONFIG_DIR); // the test scanner alone
    TimedApplication app(argc, argv);

    SettingsValues values;
    QuietPrompts prompts;
    TFormScan window(values, prompts);
    window.attachPageStore(
        std::make_shared<PageStore>(QString::fromStdString(work.file("sessions").string())));
    window.show();
    QCoreApplication::processEvents(); // the window activates and reads its settings
    values.dialog = false;
    values.dpi = 3; // 300
    values.setPapersize(0);
    if (!QTest::qWaitFor([&] { return !window.Twain1->options().isEmpty(); }, 60000)) {
        std::fprintf(stderr, "the test scanner did not open\n");
        return 1;
    }
    window.Timer1.stop();
    window.Timer1Timer();

    for (const bool nativeWia : {false, true}) {
        if (values.nativewia != nativeWia) {
            // As the settings dialog's box does it: the path is chosen, then initialised.
            values.nativewia = nativeWia;
            window.scanPath().chosen();
            window.Timer1.stop();
            window.Timer1Timer();
        }
        std::printf("%s\n", nativeWia ? "Use Native WIA Transfer" : "Scanner control");
        for (const Case& c : {Case{"Black & White", 0}, Case{"Greyscale", 1}, Case{"Color", 2}}) {
            if (!ScanOnce(app, window, values, c)) {
                return 1;
            }
        }
    }
    window.document().clear();
    window.document().waitForStoredWrites();
    return 0;
}
