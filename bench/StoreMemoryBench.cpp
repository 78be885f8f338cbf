// The page store's memory bound, measured (not a test): N letter pages at 300 dpi (colour or
// 1-bit) go into a document kept in a store, then the strip is scrolled over all of them while a
// timer on the window thread measures the longest gap between its ticks.
//
//   XDG_DATA_HOME=/work/bench-data folvane_store_memory colour 500
//   XDG_DATA_HOME=/work/bench-data folvane_store_memory onebit 500
//
// Pages are delivered as fast as the store takes them (at most two pages waiting for the disk),
// as a scanner or the file loader, both slower than the store, would. The session is ended at
// the end, so nothing stays on disk.
#include "app/ThumbnailView.h"
#include "support/JpegReference.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Resident and peak resident memory in MiB, from /proc.
std::pair<double, double> ResidentMiB() {
    QFile status("/proc/self/status");
    double now = 0, peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2 && fields[0] == "VmRSS:") {
                now = fields[1].toDouble() / 1024;
            } else if (fields.size() >= 2 && fields[0] == "VmHWM:") {
                peak = fields[1].toDouble() / 1024;
            }
        }
    }
    return {now, peak};
}

folvane::PageImage SamplePage(bool colour) {
    using namespace folvane;
    if (!colour) {
        return test::ReadPbm(test::TestDataPath("text-1.pbm"));
    }
    const test::DecodedJpeg decoded =
        test::DecodeJpeg(test::ReadFileBytes(test::TestDataPath("colour.jpg")));
    PageImage image(decoded.width, decoded.height, PixelLayout::Bgr24);
    image.pixels().assign(decoded.pixels.begin(), decoded.pixels.end());
    return image;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Kestu");
    QApplication::setApplicationName("folvane-bench");
    const bool colour = argc < 2 || std::string(argv[1]) != "onebit";
    const int count = argc > 2 ? std::atoi(argv[2]) : 500;
    using namespace folvane;

    const PageImage sample = SamplePage(colour);
    const std::size_t pageBytes = sample.pixels().size();
    PageDocument document;
    auto store = std::make_shared<PageStore>();
    if (!store->usable()) {
        std::fprintf(stderr, "%s\n", store->problem().toLocal8Bit().constData());
        return 1;
    }
    document.attachStore(store);
    std::printf("%d %s pages of %.1f MB raw (%.1f GB in all), session in %s\n", count,
                colour ? "colour" : "1-bit", static_cast<double>(pageBytes) / 1e6,
                static_cast<double>(pageBytes) * count / 1e9,
                store->sessionFolder().toLocal8Bit().constData());

    QElapsedTimer clock;
    clock.start();
    double peakDuringLoad = 0;
    for (int i = 0; i < count; ++i) {
        DecodedPage page;
        page.image = sample;
        // Every page different, so that nothing could be shared by accident.
        page.image.pixels()[static_cast<std::size_t>(i) % pageBytes] ^= 0x55;
        document.deliverPage(std::move(page), PagePlace::End);
        while (store->pendingBytes() > 2 * pageBytes) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        QCoreApplication::processEvents();
        peakDuringLoad = std::max(peakDuringLoad, ResidentMiB().first);
    }
    document.waitForStoredWrites();
    const double loadSeconds = static_cast<double>(clock.elapsed()) / 1000;
    const auto [afterLoad, peakLoad] = ResidentMiB();
    std::printf("loaded in %.1f s (%.1f ms a page); resident now %.0f MiB, highest while loading "
                "%.0f MiB (process peak %.0f MiB)\n",
                loadSeconds, loadSeconds * 1000 / count, afterLoad, peakDuringLoad, peakLoad);

    // Scroll the strip from end to end while the thumbnails are drawn.
    ThumbnailView view(document);
    view.resize(1400, 260);
    view.setThumbnailSize({200, 220});
    view.show();
    qint64 longestGap = 0;
    qint64 longestGapAt = 0;
    QElapsedTimer probe;
    probe.start();
    QTimer probeTimer;
    probeTimer.setInterval(5);
    probeTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probeTimer, &QTimer::timeout, [&] {
        const qint64 gap = probe.restart();
        if (gap > longestGap) {
            longestGap = gap;
            longestGapAt = clock.elapsed();
        }
    });
    QTimer scrollTimer;
    scrollTimer.setInterval(16);
    double peakDuringScroll = 0;
    QObject::connect(&scrollTimer, &QTimer::timeout, [&] {
        QScrollBar* bar = view.horizontalScrollBar();
        peakDuringScroll = std::max(peakDuringScroll, ResidentMiB().first);
        if (bar->value() >= bar->maximum()) {
            if (view.pendingThumbnails() == 0 || clock.elapsed() > 120000) {
                QCoreApplication::quit();
            }
            return;
        }
        bar->setValue(bar->value() + 40);
        view.viewport()->repaint();
    });
    clock.restart();
    probe.restart();
    probeTimer.start();
    scrollTimer.start();
    QApplication::exec();
    std::printf("scrolled over %d pages in %.1f s: longest gap between 5 ms ticks on the window "
                "thread %lld ms (%.1f s into the scroll); resident at most %.0f MiB while "
                "scrolling\n",
                count, static_cast<double>(clock.elapsed()) / 1000,
                static_cast<long long>(longestGap), static_cast<double>(longestGapAt) / 1000,
                peakDuringScroll);
    document.clear();
    document.waitForStoredWrites();
    return 0;
}
