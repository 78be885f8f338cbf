// The page viewer's window thread while a 600 dpi colour letter page (5100 x 6600) is zoomed,
// measured (not a test): fitted, 100 %, then zoomed in and out in steps by the keys, each step
// held until its drawing has come from the worker. Prints the longest event the window thread
// handled (the goal is under 50 ms) and how long the drawings took to come.
//
//   folvane_viewer_bench
#include "TimedApplication.h"
#include "app/PageViewer.h"
#include "support/TestSupport.h"

#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <utility>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    using namespace folvane;
    TimedApplication app(argc, argv);

    PageDocument document;
    document.deliverPage(DecodedPage{test::RandomColourPage(5100, 6600, 1), 600, 600},
                         PagePlace::End);
    QWidget window; // the viewer covers its window's body
    window.resize(1400, 1000);
    PageViewer viewer(document, &window);
    window.show();
    viewer.open();
    if (!QTest::qWaitFor([&] { return !viewer.drawing(); }, 60000)) {
        std::fprintf(stderr, "the first drawing never came\n");
        return 1;
    }
    app.longest = {};

    struct Step {
        const char* what;
        Qt::Key key;
    };
    std::vector<Step> steps{{"fit", Qt::Key_0}, {"100 %", Qt::Key_1}, {"fit", Qt::Key_0}};
    for (int i = 0; i < 8; ++i) {
        steps.push_back({"zoom in", Qt::Key_Plus});
    }
    for (int i = 0; i < 8; ++i) {
        steps.push_back({"zoom out", Qt::Key_Minus});
    }
    qint64 slowestDrawingMs = 0;
    const char* slowestDrawing = "";
    QElapsedTimer all;
    all.start();
    for (const Step& step : steps) {
        QElapsedTimer wait;
        wait.start();
        QCoreApplication::postEvent(&viewer,
                                    new QKeyEvent(QEvent::KeyPress, step.key, Qt::ControlModifier));
        QCoreApplication::processEvents();
        if (!QTest::qWaitFor([&] { return !viewer.drawing(); }, 60000)) {
            std::fprintf(stderr, "a drawing never came (%s)\n", step.what);
            return 1;
        }
        if (wait.elapsed() > slowestDrawingMs) {
            slowestDrawingMs = wait.elapsed();
            slowestDrawing = step.what;
        }
    }
    std::printf("600 dpi colour letter page, %zu zoom steps in %lld ms, viewer 1400 x 1000\n",
                steps.size(), static_cast<long long>(all.elapsed()));
    TimedApplication::Print(app.longest, "while zooming (goal: under 50 ms)");
    std::printf("  slowest drawing to come from the worker: %lld ms (%s); the scaled earlier "
                "drawing shows until then\n",
                static_cast<long long>(slowestDrawingMs), slowestDrawing);
    return 0;
}
