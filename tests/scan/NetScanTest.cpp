// Scanning through backends we did not write: SANE's `net` backend against saned on loopback, and
// sane-airscan against a small eSCL scanner on loopback, each with its faults.

#include "NetScanners.h"
#include "SaneTestSupport.h"
#include "app/ScriptedPrompts.h"
#include "app/TFormScan.h"
#include "scan/common/SaneOptionsDialog.h"
#include "settings/SettingsValues.h"
#include "support/PdfTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>
#include <optional>

namespace folvane {
namespace {

using sane::ColourMode;
using sane::PaperSource;
using sane::SaneScanner;
using sane::ScanRequest;
using sane::ScanStatus;

// How long the scanner may send nothing before the scan counts as failed, in these tests.
constexpr const char* kShortStall = "2";

// A small page, so that each scan takes only moments.
ScanRequest SmallScan(ColourMode mode) {
    ScanRequest request;
    request.mode = mode;
    request.resolution = 75;
    request.area = sane::ScanArea{0, 0, 50, 40};
    return request;
}

// A scanner client with its recorder, for one device of the fixture.
struct Client {
    explicit Client(const QString& device) : recorder(scanner) {
        scanner.open(device);
        opened = recorder.waitForOpen() && recorder.failures.isEmpty();
    }
    sane::ScanOutcome scan(const ScanRequest& request, int timeoutMs = 30000) {
        const auto before = recorder.outcomes.size();
        scanner.scan(request);
        if (!test::ScannerRecorder::WaitFor([&] { return recorder.outcomes.size() > before; },
                                            timeoutMs)) {
            ADD_FAILURE() << "the scan did not end";
            return {};
        }
        return recorder.outcomes.back();
    }
    QString failures() const {
        QStringList all;
        for (const auto& [status, message] : recorder.failures) {
            all << message;
        }
        return all.join("; ");
    }
    SaneScanner scanner;
    test::ScannerRecorder recorder;
    bool opened = false;
};

class SanedTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("FOLVANE_SCANNER_TIMEOUT", kShortStall);
        ASSERT_TRUE(saned.failure().isEmpty()) << saned.failure().toStdString();
        saned.useInThisProcess();
    }
    test::SanedServer saned;
};

// Setting the mode makes the backend reload its options; over the network, asking any value
// before the descriptors are fetched again is refused.
TEST_F(SanedTest, EveryModeScansThroughTheNetwork) {
    struct Case {
        ColourMode mode;
        bool oneBit;
    };
    Client client(test::SanedServer::kDevice);
    ASSERT_TRUE(client.opened) << client.failures().toStdString();
    for (const Case& c : {Case{ColourMode::Colour, false}, Case{ColourMode::Lineart, true},
                          Case{ColourMode::Grey, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const auto pagesBefore = client.recorder.pages.size();
        const sane::ScanOutcome outcome = client.scan(SmallScan(c.mode));
        ASSERT_EQ(outcome.status, ScanStatus::Good) << outcome.message.toStdString();
        ASSERT_EQ(client.recorder.pages.size(), pagesBefore + 1);
        EXPECT_EQ(client.recorder.pages.back().image.isOneBit(), c.oneBit);
        EXPECT_EQ(client.recorder.pages.back().resolutionX, 75);
    }
    // The options as the dialog sees them after a reload: set one, read them all.
    client.scanner.setOption("mode", "Color");
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] {
        const auto* mode = test::FindOption(client.recorder.options, "mode");
        return mode != nullptr && mode->value == "Color";
    })) << client.failures().toStdString();
    EXPECT_TRUE(client.recorder.failures.isEmpty()) << client.failures().toStdString();
}

// The options dialog over the network: a change that reloads the options is followed; once the
// server is gone a change fails, is said to have failed, and nothing more is asked of the
// connection.
TEST_F(SanedTest, OptionsDialogFollowsTheNetworkDeviceAndSurvivesItsServer) {
    Client client(test::SanedServer::kDevice);
    ASSERT_TRUE(client.opened) << client.failures().toStdString();
    SaneOptionsDialog dialog(client.scanner, client.recorder.options, "net", QString());
    dialog.show();
    int answers = 0;
    QObject::connect(&client.scanner, &SaneScanner::optionSet, &dialog, [&] { ++answers; });
    auto* mode = qobject_cast<QComboBox*>(dialog.editorFor("mode"));
    ASSERT_NE(mode, nullptr);
    mode->setCurrentIndex(mode->findText("Color"));
    emit mode->activated(mode->currentIndex());
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] { return answers == 1; }));
    EXPECT_TRUE(client.recorder.failures.isEmpty()) << client.failures().toStdString();
    EXPECT_TRUE(dialog.editorFor("three-pass")->isEnabled()); // applies in colour

    saned.kill();
    const auto optionsBefore = client.recorder.options.size();
    auto* picture = qobject_cast<QComboBox*>(dialog.editorFor("test-picture"));
    ASSERT_NE(picture, nullptr);
    picture->setCurrentIndex(picture->findText("Grid"));
    emit picture->activated(picture->currentIndex());
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] { return answers == 2; }));
    EXPECT_FALSE(client.recorder.failures.isEmpty());
    EXPECT_TRUE(dialog.findChild<QLabel*>("RefusalText")->isVisible());
    EXPECT_EQ(client.recorder.options.size(), optionsBefore);
    // Scan, from the dialog: the scan fails and says why.
    const sane::ScanOutcome outcome = client.scan(ScanRequest{});
    EXPECT_EQ(outcome.status, ScanStatus::NoDevice) << outcome.message.toStdString();
}

// A batch of pages too large to sit whole in the connection's buffers, so that the server can
// be killed in the middle of one.
ScanRequest SlowFeederBatch() {
    ScanRequest request;
    request.mode = ColourMode::Colour;
    request.resolution = 150;
    request.area = sane::ScanArea{0, 0, 148, 210};
    request.source = PaperSource::Feeder;
    request.pageLimit = -1;
    return request;
}

// A server that hangs mid-batch: the backend waits for data that never comes, and the scan ends
// once the scanner has sent nothing for the timeout, with the pages before.
TEST_F(SanedTest, ServerThatHangsMidBatchEndsTheScanWithThePagesBefore) {
    Client client(test::SanedServer::kDevice);
    ASSERT_TRUE(client.opened) << client.failures().toStdString();
    QObject::connect(&client.scanner, &SaneScanner::pageDone, &client.scanner, [this](int number) {
        if (number == 2) {
            saned.freeze();
        }
    });
    // The scanner thread goes at most a page ahead of the pages this thread has taken (about
    // 3.3 MB each), as the command's scans do: the batch cannot end before the freeze, however
    // late this thread comes to the second page.
    ScanRequest batch = SlowFeederBatch();
    batch.heldPixelBytes = std::uint64_t{8} << 20;
    QElapsedTimer clock;
    clock.start();
    const sane::ScanOutcome outcome = client.scan(batch);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(outcome.status, ScanStatus::IoError) << outcome.message.toStdString();
    // Pages already on their way when the server stopped may still have come.
    EXPECT_GE(outcome.pages, 2);
    EXPECT_LT(outcome.pages, 10);
    EXPECT_EQ(client.recorder.pages.size(), outcome.pages);
    EXPECT_TRUE(outcome.message.startsWith(
        QString("After page %1: The scanner sent nothing for 2 seconds").arg(outcome.pages)))
        << outcome.message.toStdString();

    // The server comes back before it goes: killed while it holds a start, it would leave SANE's
    // network backend reading garbage as the start's answer.
    saned.thaw();
    test::ScannerRecorder::WaitFor([] { return false; }, 1000);
}

// `folvane scan` as a user runs it, against the network scanner.
struct CommandRun {
    int exitCode = -1;
    QString errors;
    qint64 milliseconds = 0;
};

// Runs the command with SANE reaching `saneConfig`; `whileRunning` sees standard error as it
// grows.
CommandRun RunScan(const QStringList& arguments, const QString& saneConfig,
                   const test::TempDir& dir,
                   const std::function<void(const QString&)>& whileRunning = {}) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.file("config").string()));
    environment.insert("SANE_CONFIG_DIR", saneConfig);
    environment.insert("FOLVANE_SCANNER_TIMEOUT", kShortStall);
    program.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    program.start(FOLVANE_BINARY, QStringList{"scan"} + arguments);
    CommandRun result;
    const QDeadlineTimer deadline(60000);
    while (program.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        program.waitForReadyRead(50);
        result.errors += QString::fromUtf8(program.readAllStandardError());
        if (whileRunning) {
            whileRunning(result.errors);
        }
    }
    if (program.state() != QProcess::NotRunning) {
        ADD_FAILURE() << "the command did not end";
        program.kill();
        program.waitForFinished(5000);
    }
    result.errors += QString::fromUtf8(program.readAllStandardError());
    result.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    result.milliseconds = clock.elapsed();
    return result;
}

// The test backend's options that make a page of the server's take about a second, so that a
// test can kill the server in the middle of one: SANE's network backend crashes when its server
// goes in the middle of a request, which a user meets rarely and a test that kills at the end of
// a page meets often.
const QStringList kSlowPages = {"read-limit=yes", "read-limit-size=32768", "read-delay=yes",
                                "read-delay-duration=10000"};

class SanedCommandTest : public SanedTest {
protected:
    CommandRun run(const QStringList& arguments,
                   const std::function<void(const QString&)>& whileRunning = {}) {
        return RunScan(arguments, saned.clientConfig(), dir, whileRunning);
    }
    QString path(const std::string& name) const {
        return QString::fromStdString(dir.file(name).string());
    }
    test::TempDir dir;
};

TEST_F(SanedCommandTest, LineartIsAGroupFourPageAndColourAJpegPage) {
    struct Case {
        const char* mode;
        const char* image; // pdfimages' name for the page's coding
    };
    for (const Case& c : {Case{"lineart", "ccitt"}, Case{"color", "jpeg"}}) {
        SCOPED_TRACE(c.mode);
        const QString out = path(std::string(c.mode) + ".pdf");
        const CommandRun result =
            run({"--device", test::SanedServer::kDevice, "--mode", c.mode, "--source", "flatbed",
                 "--resolution", "75", "--paper", "A5", "-o", out});
        ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
        const auto images = test::ListImages(out.toStdString());
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(images[0].ends_with(std::string(" ") + c.image)) << images[0];
        EXPECT_EQ(test::QpdfCheckBytes(test::ReadFileBytes(out.toStdString())), "");
    }
}

TEST_F(SanedCommandTest, ServerKilledMidBatchWritesThePagesBeforeAndExitsThree) {
    const QString out = path("batch.pdf");
    bool killed = false;
    QStringList slowPages;
    for (const QString& setting : kSlowPages) {
        slowPages << "--set" << setting;
    }
    const CommandRun result =
        run(QStringList{"--device", test::SanedServer::kDevice, "--source", "adf", "--mode",
                        "color", "--resolution", "150", "--paper", "A5", "-o", out} +
                slowPages,
            [&](const QString& errors) {
                if (!killed && errors.contains("page 2 scanned")) {
                    killed = true;
                    QThread::msleep(300); // into the third page
                    saned.kill();
                }
            });
    ASSERT_TRUE(killed) << result.errors.toStdString();
    EXPECT_EQ(result.exitCode, 3) << result.errors.toStdString();
    EXPECT_LT(result.milliseconds, 30000);
    // The pages scanned before the server went are written, however many the feeder gave. (Killed
    // mid-page, the scanner goes silent; killed between two pages, the next start fails at once.)
    const QRegularExpression told(
        "After page (\\d+): .*\n.*the (\\d+) pages before it are written");
    const QRegularExpressionMatch match = told.match(result.errors);
    ASSERT_TRUE(match.hasMatch()) << result.errors.toStdString();
    EXPECT_EQ(match.captured(1), match.captured(2));
    EXPECT_GE(match.captured(1).toInt(), 2);
    EXPECT_EQ(test::ListImages(out.toStdString()).size(),
              static_cast<std::size_t>(match.captured(1).toInt()));
}

// The window, when the server goes in the middle of a feeder batch: it says what happened and
// keeps the pages that came before.
TEST_F(SanedTest, TheWindowSaysTheServerWentAndKeepsThePagesBefore) {
    const test::TempDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config").string()));
    SettingsValues values;
    test::ScriptedPrompts prompts;
    TFormScan window(values, prompts);
    window.show();
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activation); // loads the settings
    values.dialog = false;
    values.color = 2; // colour at 150 dots per inch
    values.dpi = 1;
    values.setPapersize(1);
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] { return !window.Twain1->options().isEmpty(); }))
        << prompts.messages.join('\n').toStdString();
    window.Timer1.stop();
    window.Timer1Timer();
    for (const QString& setting : kSlowPages) {
        window.Twain1->scanner().setOption(setting.section('=', 0, 0), setting.section('=', 1));
    }
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] {
        const auto* delay = test::FindOption(window.Twain1->options(), "read-delay-duration");
        return delay != nullptr && delay->value.toInt() == 10000;
    }));

    ScanPath& path = window.scanPath();
    bool killed = false;
    QObject::connect(&path, &ScanPath::progress, &window, [&](int page, int percent) {
        if (!killed && page == 3 && percent >= 20) {
            killed = true;
            saned.kill();
        }
    });
    std::optional<ScanEnd> end;
    QObject::connect(&path, &ScanPath::scanEnded, &window,
                     [&](const ScanEnd& ended) { end = ended; });
    window.SpeedButton1Click();
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] { return end.has_value(); }, 60000));

    ASSERT_TRUE(killed);
    EXPECT_EQ(end->kind, ScanEndKind::Failed);
    // A page the server had already sent into the connection's buffers may still come.
    EXPECT_GE(end->pages, 2);
    EXPECT_LT(end->pages, 10);
    EXPECT_EQ(window.document().count(), end->pages);
    EXPECT_EQ(window.Label3->text(), QString("%1 Page Document").arg(end->pages));
    ASSERT_EQ(prompts.messages.size(), 1) << prompts.messages.join('\n').toStdString();
    EXPECT_TRUE(prompts.messages[0].contains(QString("After page %1: ").arg(end->pages)))
        << prompts.messages[0].toStdString();
}

// ---- sane-airscan against an eSCL scanner of our own ----------------------------------------

class EsclTest : public ::testing::Test {
protected:
    void start(const test::EsclFaults& faults) {
        qputenv("FOLVANE_SCANNER_TIMEOUT", kShortStall);
        server = std::make_unique<test::EsclServer>(faults);
        server->useInThisProcess();
    }
    std::unique_ptr<test::EsclServer> server;
};

TEST_F(EsclTest, TheScannerIsFoundUnderItsConfiguredName) {
    start({});
    SaneScanner scanner;
    test::ScannerRecorder recorder(scanner);
    scanner.listDevices();
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] { return recorder.devicesListed; }));
    ASSERT_EQ(recorder.devices.size(), 1);
    EXPECT_EQ(recorder.devices[0].name, test::EsclServer::kDevice);
}

// Every fault of the scanner, on a feeder of three pages.
TEST_F(EsclTest, FaultsEndTheBatchWithThePagesBeforeThem) {
    struct Case {
        const char* name;
        test::EsclFaults faults;
        ScanStatus status;
        int pages;
    };
    const Case cases[] = {
        {"no fault", {}, ScanStatus::Good, 3},
        {"busy at first", {.busyAnswers = 1}, ScanStatus::Good, 3},
        {"an error on page 3", {.failAtPage = 3}, ScanStatus::IoError, 2},
        {"the connection cut in page 2", {.cutAtPage = 2}, ScanStatus::IoError, 1},
        {"page 2 never ends", {.stallAtPage = 2}, ScanStatus::IoError, 1},
    };
    // One scanner for every case: SANE reads its configuration once per process under the leak
    // checker, which keeps libsane loaded.
    start({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::EsclFaults faults = c.faults;
        // sane-airscan fetches pages ahead of its client; a fault it meets before the page
        // before it has been read out drops that page too.
        faults.faultAfterPagesTaken = true;
        server->setFaults(faults);
        Client client(test::EsclServer::kDevice);
        ASSERT_TRUE(client.opened) << client.failures().toStdString();
        QObject::connect(&client.scanner, &SaneScanner::pageDone, &client.scanner,
                         [this](int number) { server->pageTaken(number); });
        ScanRequest request = SmallScan(ColourMode::Colour);
        request.source = PaperSource::Feeder;
        request.pageLimit = -1;
        const sane::ScanOutcome outcome = client.scan(request);
        EXPECT_EQ(outcome.status, c.status) << outcome.message.toStdString();
        EXPECT_EQ(outcome.pages, c.pages);
        EXPECT_EQ(client.recorder.pages.size(), c.pages);
        for (const DecodedPage& page : client.recorder.pages) {
            EXPECT_FALSE(page.image.isOneBit());
        }
    }
}

// A scanner without lineart: the grey scan becomes a 1-bit page, its black bar kept.
TEST_F(EsclTest, LineartFromAGreyOnlyScannerIsOneBit) {
    start({.greyOnly = true});
    Client client(test::EsclServer::kDevice);
    ASSERT_TRUE(client.opened) << client.failures().toStdString();
    const sane::ScanOutcome outcome = client.scan(SmallScan(ColourMode::Lineart));
    ASSERT_EQ(outcome.status, ScanStatus::Good) << outcome.message.toStdString();
    ASSERT_EQ(client.recorder.pages.size(), 1);
    const PageImage& page = client.recorder.pages[0].image;
    ASSERT_TRUE(page.isOneBit());
    const std::int32_t inBar = page.height() * 3 / 16;
    EXPECT_FALSE(page.isPaper(page.width() / 2, inBar));
    EXPECT_TRUE(page.isPaper(page.width() / 2, page.height() * 3 / 4));
}

// Choosing the feeder gives the scan area and the resolutions the feeder's own: the dialog's
// controls take the device's new range and list, not only its values.
TEST_F(EsclTest, OptionsDialogTakesTheRangesAndListsOfANewSource) {
    start({.feederMaxHeight = 6000, .feederResolutions = {75, 150}});
    Client client(test::EsclServer::kDevice);
    ASSERT_TRUE(client.opened) << client.failures().toStdString();
    SaneOptionsDialog dialog(client.scanner, client.recorder.options, "Loopback eSCL", QString());
    auto* bottom = qobject_cast<QDoubleSpinBox*>(dialog.editorFor("br-y"));
    auto* resolution = qobject_cast<QComboBox*>(dialog.editorFor("resolution"));
    auto* source = qobject_cast<QComboBox*>(dialog.editorFor("source"));
    ASSERT_TRUE(bottom != nullptr && resolution != nullptr && source != nullptr);
    const double glassMaximum = bottom->maximum();
    EXPECT_NEAR(glassMaximum, 4200 / 300.0 * 25.4, 0.1);
    EXPECT_EQ(resolution->count(), 3);

    const int feeder = source->findText("ADF");
    ASSERT_GE(feeder, 0);
    source->setCurrentIndex(feeder);
    emit source->activated(feeder);
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] {
        const auto* now = test::FindOption(client.recorder.options, "source");
        return now != nullptr && now->value == "ADF";
    }));
    const sane::OptionDescriptor* deviceBottom = test::FindOption(client.recorder.options, "br-y");
    ASSERT_NE(deviceBottom, nullptr);
    EXPECT_NEAR(bottom->maximum(), 6000 / 300.0 * 25.4, 0.1);
    EXPECT_NEAR(bottom->maximum(), deviceBottom->maximum, 0.01);
    EXPECT_NEAR(bottom->value(), deviceBottom->value.toDouble(), 0.01);
    QStringList entries;
    for (int i = 0; i < resolution->count(); ++i) {
        entries << resolution->itemText(i);
    }
    EXPECT_EQ(entries.join(", ").toStdString(), "75 dpi, 150 dpi");
    const sane::OptionDescriptor* deviceResolution =
        test::FindOption(client.recorder.options, "resolution");
    ASSERT_NE(deviceResolution, nullptr);
    EXPECT_EQ(resolution->currentData().toDouble(), deviceResolution->value.toDouble());

    // A longer page on the feeder: the control takes what the glass could not.
    bottom->setValue(480);
    emit bottom->editingFinished();
    ASSERT_TRUE(test::ScannerRecorder::WaitFor(
        [&] {
            const auto* now = test::FindOption(client.recorder.options, "br-y");
            return now != nullptr && std::abs(now->value.toDouble() - 480) < 0.5;
        },
        5000));
    EXPECT_NEAR(bottom->value(), 480, 0.5);
}

// A scanner whose page never ends: the command gives up on it after the timeout, writes the page
// before it and ends, though the backend never returns.
TEST_F(EsclTest, CommandEndsWithThePagesBeforeAPageThatNeverEnds) {
    start({.stallAtPage = 2});
    test::TempDir dir;
    const QString out = QString::fromStdString(dir.file("stalled.pdf").string());
    const CommandRun result =
        RunScan({"--device", test::EsclServer::kDevice, "--source", "adf", "--mode", "color",
                 "--resolution", "75", "--paper", "A5", "-o", out},
                server->clientConfig(), dir);
    EXPECT_EQ(result.exitCode, 3) << result.errors.toStdString();
    EXPECT_LT(result.milliseconds, 20000);
    EXPECT_TRUE(result.errors.contains("After page 1: The scanner sent nothing for 2 seconds"))
        << result.errors.toStdString();
    EXPECT_EQ(test::ListImages(out.toStdString()).size(), 1u);
}

// Black & White on a scanner that offers grey alone is a Group 4 page on either path.
TEST_F(EsclTest, LineartFromAGreyOnlyScannerIsGroupFourOnBothPaths) {
    start({.greyOnly = true});
    for (const char* scanPath : {"twain", "wia"}) {
        SCOPED_TRACE(scanPath);
        test::TempDir dir;
        const QString out = QString::fromStdString(dir.file("lineart.pdf").string());
        const CommandRun result = RunScan(
            {"--path", scanPath, "--device", test::EsclServer::kDevice, "--source", "flatbed",
             "--mode", "lineart", "--resolution", "75", "--paper", "A5", "-o", out},
            server->clientConfig(), dir);
        ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
        const auto images = test::ListImages(out.toStdString());
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(images[0].ends_with(" ccitt")) << images[0];
    }
}

} // namespace
} // namespace folvane
