// The scanner thread against SANE's test scanner, configured by the project's own folder.

#include "SaneTestSupport.h"
#include "scan/sane/SaneDevice.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

namespace folvane {
namespace {

using sane::ColourMode;
using sane::PaperSource;
using sane::SaneScanner;
using sane::ScanRequest;
using sane::ScanStatus;

class SaneScannerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::UseProjectSaneConfig(); }
    void SetUp() override {
        scanner = std::make_unique<SaneScanner>();
        recorder = std::make_unique<test::ScannerRecorder>(*scanner);
        scanner->open(test::kTestDevice);
        ASSERT_TRUE(recorder->waitForOpen());
        ASSERT_TRUE(recorder->failures.isEmpty())
            << recorder->failures.front().second.toStdString();
    }

    // A small page, so that each scan takes only moments.
    static ScanRequest SmallScan(ColourMode mode) {
        ScanRequest request;
        request.mode = mode;
        request.resolution = 50;
        request.area = sane::ScanArea{0, 0, 40, 30};
        return request;
    }

    sane::ScanOutcome scan(const ScanRequest& request) {
        const int before = static_cast<int>(recorder->outcomes.size());
        scanner->scan(request);
        EXPECT_TRUE(recorder->waitForScanEnd(before + 1));
        return recorder->outcomes.value(before);
    }

    std::unique_ptr<SaneScanner> scanner;
    std::unique_ptr<test::ScannerRecorder> recorder;
};

TEST_F(SaneScannerTest, ListsTheTestScannerUnderItsPlainName) {
    scanner->listDevices();
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] { return recorder->devicesListed; }));
    ASSERT_EQ(recorder->devices.size(), 1);
    EXPECT_EQ(recorder->devices[0].name, test::kTestDevice);
    EXPECT_EQ(recorder->devices[0].description(), "Virtual test scanner");
}

TEST_F(SaneScannerTest, FeederGivesItsTenPagesAndEndsNormally) {
    ScanRequest request = SmallScan(ColourMode::Lineart);
    request.source = PaperSource::Feeder;
    request.pageLimit = -1;
    const sane::ScanOutcome outcome = scan(request);
    EXPECT_EQ(outcome.status, ScanStatus::Good) << outcome.message.toStdString();
    EXPECT_EQ(outcome.pages, 10);
    EXPECT_EQ(recorder->pages.size(), 10);
    EXPECT_TRUE(outcome.message.isEmpty());
}

// With a limit on the pixels held, the next sheet is started only once the client has let go of
// the pages before it; a cancel while the scanner waits ends the batch there.
TEST_F(SaneScannerTest, AScanWaitsForItsPagesToBeLetGoWhenAskedTo) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while waiting" : "let go");
        ScanRequest request = SmallScan(ColourMode::Lineart);
        request.source = PaperSource::Feeder;
        request.pageLimit = -1;
        request.heldPixelBytes = 1; // no room for another page while one is held
        std::vector<sane::ScannedPage> held;
        bool keep = true;
        const QMetaObject::Connection taken = QObject::connect(
            scanner.get(), &SaneScanner::pageDone, [&](int, const sane::ScannedPage& page) {
                if (keep) {
                    held.push_back(page);
                }
            });
        const int ends = static_cast<int>(recorder->outcomes.size());
        scanner->scan(request);
        ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] { return !held.empty(); }));
        // Without the limit the feeder's ten pages take a few milliseconds.
        EXPECT_FALSE(test::ScannerRecorder::WaitFor(
            [&] { return held.size() > 1 || recorder->outcomes.size() > ends; }, 300));
        if (cancel) {
            scanner->cancel();
        } else {
            keep = false;
            held.clear();
        }
        ASSERT_TRUE(recorder->waitForScanEnd(ends + 1));
        const sane::ScanOutcome outcome = recorder->outcomes[ends];
        EXPECT_EQ(outcome.status, cancel ? ScanStatus::Cancelled : ScanStatus::Good);
        EXPECT_EQ(outcome.pages, cancel ? 1 : 10);
        QObject::disconnect(taken);
    }
}

TEST_F(SaneScannerTest, LineartBitsEqualWhatScanimageGives) {
    ScanRequest request = SmallScan(ColourMode::Lineart);
    request.options << qMakePair(QString("test-picture"), QVariant("Grid"));
    ASSERT_EQ(scan(request).status, ScanStatus::Good);
    ASSERT_EQ(recorder->pages.size(), 1);
    const PageImage& page = recorder->pages[0].image;
    ASSERT_TRUE(page.isOneBit());
    EXPECT_EQ(recorder->pages[0].resolutionX, 50);

    test::TempDir dir;
    QProcess scanimage;
    scanimage.setStandardOutputFile(QString::fromStdString(dir.file("frame.pbm").string()));
    scanimage.start("scanimage", {"-d", test::kTestDevice, "--mode", "Gray", "--depth", "1",
                                  "--resolution", "50", "-l", "0", "-t", "0", "-x", "40", "-y",
                                  "30", "--test-picture", "Grid", "--format=pnm"});
    ASSERT_TRUE(scanimage.waitForFinished(30000));
    ASSERT_EQ(scanimage.exitCode(), 0);
    // PBM keeps black as 1, as SANE sends it; the reader turns it to paper as 1, as pages keep it.
    const PageImage expected = test::ReadPbm(dir.file("frame.pbm"));
    EXPECT_EQ(page.width(), expected.width());
    EXPECT_EQ(page.height(), expected.height());
    EXPECT_EQ(test::RowBitsWithoutPadding(page), test::RowBitsWithoutPadding(expected));
    // Black stays black: the grid has both ink and paper.
    int ink = 0;
    for (std::int32_t y = 0; y < page.height(); ++y) {
        for (std::int32_t x = 0; x < page.width(); ++x) {
            ink += page.isPaper(x, y) ? 0 : 1;
        }
    }
    EXPECT_GT(ink, 0);
    EXPECT_LT(ink, page.width() * page.height());
}

TEST_F(SaneScannerTest, HandScannerOfUnknownLengthGivesAWholePage) {
    ScanRequest request = SmallScan(ColourMode::Grey);
    request.options << qMakePair(QString("hand-scanner"), QVariant(true));
    ASSERT_EQ(scan(request).status, ScanStatus::Good);
    ASSERT_EQ(recorder->pageStarts.size(), 1);
    EXPECT_EQ(recorder->pageStarts[0].lines, -1);
    ASSERT_EQ(recorder->pages.size(), 1);
    const PageImage& page = recorder->pages[0].image;
    EXPECT_EQ(page.layout(), PixelLayout::Bgr24);
    EXPECT_GT(page.height(), 0);
    EXPECT_EQ(page.width(), 216); // the test scanner's hand scanner is 11 cm wide
}

TEST_F(SaneScannerTest, ColourAndThreePassColourGiveTheSamePage) {
    ScanRequest onePass = SmallScan(ColourMode::Colour);
    onePass.options << qMakePair(QString("test-picture"), QVariant("Color pattern"));
    ASSERT_EQ(scan(onePass).status, ScanStatus::Good);
    ScanRequest threePass = onePass;
    threePass.options << qMakePair(QString("three-pass"), QVariant(true));
    ASSERT_EQ(scan(threePass).status, ScanStatus::Good);
    ASSERT_EQ(recorder->pages.size(), 2);
    EXPECT_EQ(recorder->pages[0].image.layout(), PixelLayout::Bgr24);
    EXPECT_EQ(recorder->pages[1].image, recorder->pages[0].image);
}

// Failures forced through the test scanner's read result each end the scan with their own
// message; the pages of an earlier batch stay delivered.
TEST_F(SaneScannerTest, ForcedFailuresGiveTheirMessages) {
    const struct {
        const char* value;
        ScanStatus status;
    } cases[] = {{"SANE_STATUS_JAMMED", ScanStatus::Jammed},
                 {"SANE_STATUS_COVER_OPEN", ScanStatus::CoverOpen},
                 {"SANE_STATUS_IO_ERROR", ScanStatus::IoError},
                 {"SANE_STATUS_DEVICE_BUSY", ScanStatus::DeviceBusy},
                 {"SANE_STATUS_NO_DOCS", ScanStatus::FeederEmpty}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScanRequest request = SmallScan(ColourMode::Grey);
        request.options << qMakePair(QString("read-return-value"), QVariant(c.value));
        const sane::ScanOutcome outcome = scan(request);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.pages, 0);
        EXPECT_EQ(outcome.message, sane::StatusMessage(c.status));
        // The next scan works.
        ScanRequest good = SmallScan(ColourMode::Grey);
        good.options << qMakePair(QString("read-return-value"), QVariant("Default"));
        EXPECT_EQ(scan(good).status, ScanStatus::Good);
    }
}

TEST_F(SaneScannerTest, CancelMidPageDropsThatPage) {
    // A page of several pipe buffers, each held back by the test scanner for 200 ms. The cancel
    // comes once data flows: the test scanner's reader thread, killed while it is starting, can
    // take the allocator's lock with it.
    ScanRequest request = SmallScan(ColourMode::Grey);
    request.resolution = 100;
    request.area = sane::ScanArea{0, 0, 200, 100};
    request.options << qMakePair(QString("read-delay"), QVariant(true))
                    << qMakePair(QString("read-delay-duration"), QVariant(200000));
    scanner->scan(request);
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] { return recorder->progressReports > 0; }));
    scanner->cancel();
    ASSERT_TRUE(recorder->waitForScanEnd());
    EXPECT_EQ(recorder->outcomes[0].status, ScanStatus::Cancelled);
    EXPECT_TRUE(recorder->pages.isEmpty());
}

TEST_F(SaneScannerTest, OptionsCarryTrueTypesAndRanges) {
    const sane::OptionDescriptor* resolution = test::FindOption(recorder->options, "resolution");
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(resolution->type, sane::OptionType::Fixed);
    EXPECT_EQ(resolution->unit, sane::OptionUnit::Dpi);
    EXPECT_EQ(resolution->constraint, sane::OptionConstraint::Range);
    EXPECT_DOUBLE_EQ(resolution->maximum, 1200);
    scanner->setOption("resolution", 300);
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] {
        const auto* now = test::FindOption(recorder->options, "resolution");
        return now && now->value.toDouble() == 300;
    }));
    // Setting the mode reloads the options: three-pass becomes active only in colour.
    const auto* threePass = test::FindOption(recorder->options, "three-pass");
    ASSERT_NE(threePass, nullptr);
    EXPECT_FALSE(threePass->active);
    scanner->setOption("mode", "color");
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] {
        const auto* now = test::FindOption(recorder->options, "three-pass");
        return now && now->active;
    }));
}

// A backend's cancel of its page thread lands only where the thread holds no lock of the C
// library: the backends the program loads bind to its own pthread_cancel, which waits for a thread
// that is busy until it sleeps, and lets one already ended go at once.
TEST(BackendThreadCancel, WaitsForTheThreadToLeaveTheLibrary) {
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "pthread_cancel"), reinterpret_cast<void*>(&pthread_cancel));

    std::atomic<bool> busy = true;
    std::thread worker([&busy] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        busy = false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    sane::LetThreadLeaveTheLibrary(worker.native_handle(), std::chrono::seconds(20));
    EXPECT_FALSE(busy);
    worker.join();

    // A thread that has ended, not yet joined: no wait at all (the test would time out).
    static std::atomic<pid_t> endedId = 0;
    pthread_t ended{};
    ASSERT_EQ(pthread_create(
                  &ended, nullptr,
                  [](void*) -> void* {
                      endedId = gettid();
                      return nullptr;
                  },
                  nullptr),
              0);
    while (endedId == 0 || std::filesystem::exists("/proc/self/task/" + std::to_string(endedId))) {
        std::this_thread::yield();
    }
    sane::LetThreadLeaveTheLibrary(ended, std::chrono::hours(1));
    pthread_join(ended, nullptr);
}

} // namespace
} // namespace folvane
