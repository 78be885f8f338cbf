// One table of scanning cases on SANE's test scanner, passed through the one scanning interface
// by both paths and by `folvane scan` on either path: each gives the same pages and the same end.

#include "../app/ScriptedPrompts.h"
#include "SaneTestSupport.h"
#include "app/TFormScan.h"
#include "document/PageDocument.h"
#include "scan/common/ScanPath.h"
#include "scan/twain/SaneTwainControl.h"
#include "scan/twain/TwainSession.h"
#include "scan/wia/SaneWiaLayer.h"
#include "scan/wia/WiaScanSession.h"
#include "settings/SettingsValues.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QProcess>
#include <QSettings>
#include <csignal>
#include <gtest/gtest.h>

namespace folvane {
namespace {

struct ScanningCase {
    const char* name;
    std::optional<PaperFeed> source; // none: as the window chooses (the feeder it has)
    QList<QPair<QString, QVariant>> options;
    bool stopAfterFirstPage; // stopped while the next page is being read
    int pages;               // -1: the pages before the stop, fewer than the feeder's ten
    ScanEndKind end;
};

std::vector<ScanningCase> Cases() {
    std::vector<ScanningCase> cases = {
        {"feeder of ten", std::nullopt, {}, false, 10, ScanEndKind::Finished},
        {"flatbed, one page", PaperFeed::Flatbed, {}, false, 1, ScanEndKind::Finished},
        // Each page sent in pieces of 4 KB, each held back 200 ms by the test scanner: a page
        // takes about a second, so that the stop lands inside one even on a loaded machine.
        {"stopped mid-page",
         std::nullopt,
         {{"read-limit", true},
          {"read-limit-size", 4096},
          {"read-delay", true},
          {"read-delay-duration", 200000}},
         true,
         -1,
         ScanEndKind::Cancelled},
    };
    // Every status the test scanner can be made to give instead of the page's data.
    for (const char* status :
         {"SANE_STATUS_UNSUPPORTED", "SANE_STATUS_CANCELLED", "SANE_STATUS_DEVICE_BUSY",
          "SANE_STATUS_INVAL", "SANE_STATUS_EOF", "SANE_STATUS_JAMMED", "SANE_STATUS_NO_DOCS",
          "SANE_STATUS_COVER_OPEN", "SANE_STATUS_IO_ERROR", "SANE_STATUS_NO_MEM",
          "SANE_STATUS_ACCESS_DENIED"}) {
        const bool cancelled = std::string_view(status) == "SANE_STATUS_CANCELLED";
        cases.push_back({status,
                         std::nullopt,
                         {{"read-return-value", status}},
                         false,
                         0,
                         cancelled ? ScanEndKind::Cancelled : ScanEndKind::Failed});
    }
    return cases;
}

const char* KindName(ScanEndKind kind) {
    switch (kind) {
    case ScanEndKind::Finished:
        return "finished";
    case ScanEndKind::Cancelled:
        return "cancelled";
    default:
        return "failed";
    }
}

// What one run of a case gave.
struct Outcome {
    ScanEndKind end = ScanEndKind::Failed;
    int pages = 0;
};

void ExpectAsTheCaseSays(const ScanningCase& c, const Outcome& outcome) {
    EXPECT_STREQ(KindName(outcome.end), KindName(c.end));
    if (c.pages >= 0) {
        EXPECT_EQ(outcome.pages, c.pages);
    } else {
        EXPECT_GE(outcome.pages, 1);
        EXPECT_LT(outcome.pages, 10);
    }
}

class ScanningCasesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::UseProjectSaneConfig(); }
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("config"));
        // Small pages, so that a batch takes moments: A5 lineart at 50 dpi.
        values.dialog = false;
        values.color = 0;
        values.setPapersize(1);
    }
    QString path(const std::string& name) const {
        return QString::fromStdString(dir.file(name).string());
    }

    // Runs the case through the path's interface, as `folvane scan` drives it.
    Outcome run(ScanPath& path, PageDocument& document, const ScanningCase& c) {
        ScanOverrides overrides;
        overrides.dotsPerInch = 50;
        overrides.source = c.source;
        overrides.options = c.options;
        EXPECT_FALSE(path.runHeadless(overrides).has_value());
        std::optional<ScanEnd> end;
        QObject::connect(&path, &ScanPath::pageDelivered, &path, [&] {
            if (c.stopAfterFirstPage) {
                path.cancel();
            }
        });
        QObject::connect(&path, &ScanPath::scanEnded, &path,
                         [&](const ScanEnd& ended) { end = ended; });
        path.start();
        path.initialise();
        path.whenReady([&] { path.scan(); });
        EXPECT_TRUE(test::ScannerRecorder::WaitFor([&] { return end.has_value(); }, 30000));
        if (!end) {
            return {};
        }
        // The end counts the pages that are in the document.
        EXPECT_EQ(end->pages, document.count());
        EXPECT_EQ(end->message.isEmpty(), end->kind != ScanEndKind::Failed)
            << end->message.toStdString();
        return {end->kind, end->pages};
    }

    // Runs the case as `folvane scan --path NAME`, stopped by the signal (Ctrl-C's, or a
    // termination request) where the case says.
    Outcome runCommand(const QString& scanPath, const ScanningCase& c, int stopSignal = SIGINT) {
        const QString output = path("out.pdf");
        std::filesystem::remove(dir.file("out.pdf"));
        QStringList arguments = {"scan",    "--path",  scanPath, "--resolution", "50",  "--mode",
                                 "lineart", "--paper", "A5",     "-o",           output};
        if (c.source) {
            arguments << "--source" << (*c.source == PaperFeed::Flatbed ? "flatbed" : "adf");
        }
        for (const auto& [name, value] : c.options) {
            arguments << "--set" << name + "=" + value.toString();
        }
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", path("config"));
        program.setProcessEnvironment(environment);
        program.setReadChannel(QProcess::StandardError); // where the page lines come
        program.start(FOLVANE_BINARY, arguments);
        QByteArray errors;
        if (c.stopAfterFirstPage) {
            while (!errors.contains("page 1 scanned") && program.waitForReadyRead(30000)) {
                errors += program.readAllStandardError();
            }
            ::kill(static_cast<pid_t>(program.processId()), stopSignal);
        }
        EXPECT_TRUE(program.waitForFinished(60000));
        errors += program.readAllStandardError();
        SCOPED_TRACE(errors.toStdString());
        Outcome outcome;
        outcome.pages = std::filesystem::exists(dir.file("out.pdf"))
                            ? static_cast<int>(test::ListImages(dir.file("out.pdf")).size())
                            : 0;
        switch (program.exitCode()) {
        case 0:
            outcome.end = ScanEndKind::Finished;
            break;
        case 130: // stopped by the signal: the pages before it are written all the same
            EXPECT_TRUE(errors.contains("the scan was stopped"));
            outcome.end = ScanEndKind::Cancelled;
            break;
        case 1:
        case 3:
            // Which of the two the output tells; the status only says whether pages came.
            outcome.end = errors.contains("the scan was stopped") ? ScanEndKind::Cancelled
                                                                  : ScanEndKind::Failed;
            EXPECT_EQ(program.exitCode() == 3, outcome.pages > 0);
            break;
        default:
            ADD_FAILURE() << "exit status " << program.exitCode();
        }
        EXPECT_EQ(program.exitCode() == 130, c.stopAfterFirstPage); // a stopped run says so
        EXPECT_EQ(errors.count("scanned ("), outcome.pages);        // a line for every page
        return outcome;
    }

    test::TempDir dir;
    SettingsValues values;
};

TEST_F(ScanningCasesTest, TheTwainSession) {
    for (const ScanningCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        PageDocument document;
        SaneTwainControl control;
        TwainSession session(control, values, document,
                             QString::fromStdString(dir.path().string()));
        ExpectAsTheCaseSays(c, run(session, document, c));
    }
}

TEST_F(ScanningCasesTest, TheWiaSession) {
    for (const ScanningCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        PageDocument document;
        SaneWiaLayer layer;
        QObject owner;
        WiaAcquisition io(layer, document, &owner);
        WiaScanSession session(io, document, values);
        ExpectAsTheCaseSays(c, run(session, document, c));
    }
}

TEST_F(ScanningCasesTest, TheCommandOnEitherPath) {
    // Each path is stopped once by Ctrl-C and once by a termination request.
    for (const auto& [scanPath, stopSignal] :
         {std::pair{"twain", SIGINT}, std::pair{"wia", SIGTERM}}) {
        for (const ScanningCase& c : Cases()) {
            SCOPED_TRACE(std::string(scanPath) + ": " + c.name);
            ExpectAsTheCaseSays(c, runCommand(scanPath, c, stopSignal));
        }
    }
}

// The window's Scan and `folvane scan` with the window's settings scan the same pages: with the
// feeder loaded, all ten of it.
TEST_F(ScanningCasesTest, TheCommandGivesTheWindowsPagesForTheSameSettings) {
    test::ScriptedPrompts prompts;
    SettingsValues shown;
    TFormScan window(shown, prompts);
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activation); // loads the settings
    shown.dialog = false;
    shown.color = 0;
    shown.dpi = 0; // 100 dots per inch
    shown.setPapersize(1);
    ASSERT_TRUE(
        test::ScannerRecorder::WaitFor([&] { return !window.Twain1->options().isEmpty(); }));
    window.Timer1.stop();
    window.Timer1Timer();
    ASSERT_EQ(window.Label2->text(), "Virtual test scanner");
    bool ended = false;
    QObject::connect(window.twainSession, &ScanPath::scanEnded, [&] { ended = true; });
    window.SpeedButton1Click(); // and the settings are saved, as after every scan here
    ASSERT_TRUE(test::ScannerRecorder::WaitFor([&] { return ended; }, 30000));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
    const int windowPages = window.document().count();
    EXPECT_EQ(windowPages, 10);

    const std::string output = dir.file("command.pdf").string();
    const test::ScopedEnvironment config("XDG_CONFIG_HOME", dir.file("config").c_str());
    const test::ProgramResult command = test::RunProgram(
        {FOLVANE_BINARY, "scan", "--path", "twain", "--virtual-scanner", "-o", output});
    ASSERT_EQ(command.exitCode, 0) << command.output;
    EXPECT_EQ(static_cast<int>(test::ListImages(output).size()), windowPages);
}

} // namespace
} // namespace folvane
