// What a scan shows while it runs: the window's progress and Stop on either path, and the
// command's progress line, over SANE's test scanner.
#include "SaneTestSupport.h"
#include "app/ScanCommand.h"
#include "app/ScanProgressPanel.h"
#include "app/ScriptedPrompts.h"
#include "app/TFormScan.h"
#include "document/PageDocument.h"
#include "scan/twain/SaneTwainControl.h"
#include "scan/twain/TwainSession.h"
#include "settings/SettingsValues.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace folvane {
namespace {

class ScanProgressTest : public ::testing::Test {
protected:
    // A letter page at 300 dpi in grey takes the test scanner over half a second, so that a Stop
    // pressed while the second page comes lands before the feeder's ten are done.
    static void SetUpTestSuite() {
        saneConfig = new test::TempDir;
        test::UseSlowedSaneConfig(saneConfig->file("sane"), 5000);
    }
    static void TearDownTestSuite() {
        delete saneConfig;
        saneConfig = nullptr;
    }
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.file("config").string()));
    }
    static inline test::TempDir* saneConfig = nullptr;
    test::TempDir dir;
};

// Stop pressed once the feeder's second page is coming in ends the scan with the pages before it.
TEST_F(ScanProgressTest, TheWindowShowsThePageScannedAndStopKeepsThePagesBefore) {
    for (const bool nativeWia : {false, true}) {
        SCOPED_TRACE(nativeWia ? "WIA path" : "TWAIN path");
        SettingsValues values;
        test::ScriptedPrompts prompts;
        TFormScan window(values, prompts);
        window.show();
        QEvent activation(QEvent::WindowActivate);
        QApplication::sendEvent(&window, &activation); // loads the settings
        values.dialog = false;
        // Grey pages at 300 dots per inch, so that the Stop comes before the feeder is done.
        values.color = 1;
        values.dpi = 3;
        values.nativewia = nativeWia;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Twain1->options().isEmpty(); }, 30000));
        window.Timer1.stop();
        window.Timer1Timer();

        ScanPath& path = window.scanPath();
        ScanProgressPanel& panel = *window.scanProgress;
        QStringList texts;
        bool panelShown = true;
        bool stopped = false;
        QObject::connect(&path, &ScanPath::progress, &window, [&](int page, int percent) {
            texts << panel.text();
            panelShown = panelShown && !panel.isHidden();
            EXPECT_EQ(panel.bar().maximum(), percent < 0 ? 0 : 100);
            if (page == 2 && !stopped) {
                stopped = true;
                panel.stopButton().click();
            }
        });
        std::optional<ScanEnd> end;
        QObject::connect(&path, &ScanPath::scanEnded, &window,
                         [&](const ScanEnd& ended) { end = ended; });
        window.SpeedButton1Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return end.has_value(); }, 30000));

        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
        EXPECT_TRUE(texts.contains("Scanning page 1")) << texts.join(", ").toStdString();
        EXPECT_TRUE(panelShown);
        EXPECT_TRUE(panel.isHidden()); // gone with the scan
        EXPECT_EQ(end->kind, ScanEndKind::Cancelled);
        EXPECT_GE(end->pages, 1);
        EXPECT_LT(end->pages, 10);
        EXPECT_EQ(window.document().count(), end->pages);
    }
}

// On a terminal the command rewrites one progress line and blanks it before each page's line;
// elsewhere its output is the page lines alone.
TEST_F(ScanProgressTest, TheCommandsProgressLineIsForTerminalsOnly) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        SettingsValues values;
        values.color = 0;
        values.setPapersize(1);
        PageDocument document;
        SaneTwainControl control;
        TwainSession session(control, values, document,
                             QString::fromStdString(dir.path().string()));
        ScanOverrides overrides;
        overrides.dotsPerInch = 50;
        overrides.source = PaperFeed::Flatbed;
        QString written;
        QTextStream errors(&written);
        const ScanEnd end = ScanHeadless(session, document, overrides, errors, terminal);
        errors.flush();
        ASSERT_EQ(end.kind, ScanEndKind::Finished) << end.message.toStdString();
        const QString pageLine = "folvane scan: page 1 scanned (";
        if (terminal) {
            EXPECT_TRUE(written.startsWith("\rfolvane scan: Scanning page 1"))
                << written.toStdString();
            // The page line starts a clean line: the progress before it is blanked out.
            const qsizetype at = written.indexOf(pageLine);
            ASSERT_GT(at, 0) << written.toStdString();
            EXPECT_EQ(written[at - 1], '\r');
            EXPECT_TRUE(written.mid(written.lastIndexOf("Scanning"), at).contains(' '));
        } else {
            EXPECT_TRUE(written.startsWith(pageLine)) << written.toStdString();
            EXPECT_FALSE(written.contains('\r'));
            EXPECT_EQ(written.count('\n'), 1);
        }
    }
}

} // namespace
} // namespace folvane
