// The scan session over the SANE control with SANE's test scanner: the whole road from Scan to
// pages in the document, on the window thread, with the scanning on the scanner thread.

#include "SaneTestSupport.h"
#include "document/PageDocument.h"
#include "scan/common/SaneOptionsDialog.h"
#include "scan/twain/SaneTwainControl.h"
#include "scan/twain/TwainSession.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsValues.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>
#include <iostream>

namespace folvane {
namespace {

using test::ScannerRecorder;

class SaneTwainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::UseProjectSaneConfig(); }
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.file("config").string()));
        control = std::make_unique<SaneTwainControl>();
        control->runScannerDialog = [this](const QList<sane::OptionDescriptor>& options,
                                           const QString&) {
            ++dialogsShown;
            optionsInDialog = options;
            if (!dialogChoices.isEmpty()) {
                setOptions(dialogChoices);
            }
            return true;
        };
        session = std::make_unique<TwainSession>(*control, values, document,
                                                 QString::fromStdString(dir.path().string()));
        QObject::connect(session.get(), &TwainSession::message,
                         [this](const QString& text) { messages << text; });
        QObject::connect(&control->scanner(), &sane::SaneScanner::progress,
                         [this] { ++progressReports; });
        session->start();
        ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return !control->options().isEmpty(); }));
        session->initialise();
        ASSERT_EQ(session->statusText(), "Virtual test scanner");
        // Small pages, so that a scan takes moments: A5 at 100 dpi.
        values.dialog = false;
        values.dpi = 0;
        values.papersize = 1;
        values.color = 0;
    }

    // Sets options of the open device, as the scanner's own dialog would.
    void setOptions(const QList<QPair<QString, QVariant>>& options) {
        int set = 0;
        auto connection =
            QObject::connect(&control->scanner(), &sane::SaneScanner::optionSet, [&] { ++set; });
        for (const auto& [name, value] : options) {
            control->scanner().setOption(name, value);
        }
        EXPECT_TRUE(ScannerRecorder::WaitFor([&] { return set == options.size(); }));
        QObject::disconnect(connection);
    }

    void scanAndWait() {
        session->scan();
        ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return !control->scanning(); }));
    }

    test::TempDir dir;
    SettingsValues values;
    PageDocument document;
    std::unique_ptr<SaneTwainControl> control;
    std::unique_ptr<TwainSession> session;
    QStringList messages;
    int dialogsShown = 0;
    // What the user sets in the scanner's dialog, and what the dialog was opened with.
    QList<QPair<QString, QVariant>> dialogChoices;
    QList<sane::OptionDescriptor> optionsInDialog;
    int progressReports = 0;
};

TEST_F(SaneTwainTest, FeederGivesTenPagesInEitherTransferMode) {
    for (bool fileTransfer : {true, false}) {
        SCOPED_TRACE(fileTransfer);
        values.filetrx = fileTransfer;
        document.clear();
        scanAndWait();
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        ASSERT_EQ(document.count(), 10);
        EXPECT_EQ(document.selectedIndex(), 9);
        const PageImage& page = *document.pageImage(0);
        EXPECT_TRUE(page.isOneBit());
        EXPECT_EQ(page.width(), 578); // 5.8 inches at 100 dpi, on the device's whole millimetres
        EXPECT_EQ(document.pageParams(0)->ResolutionX, 100);
    }
}

// The window thread keeps running while the scanner thread reads a slow feeder batch. The
// longest gap a 5 ms probe timer sees is reported, not asserted.
TEST_F(SaneTwainTest, WindowThreadIsNotHeldUpDuringAFeederBatch) {
    // The test scanner holds back each pipe buffer (about 64 KiB) for 2 ms.
    setOptions({{"read-delay", true}, {"read-delay-duration", 2000}});
    values.color = 2; // colour pages, so that each page is worth writing to its transfer file
    values.filetrx = true;
    QElapsedTimer sinceLast;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceLast.restart()); });
    sinceLast.start();
    probe.start();
    scanAndWait();
    probe.stop();
    EXPECT_EQ(document.count(), 10);
    std::cout << "longest wait of the window thread during a 10-page feeder batch: " << longest
              << " ms\n";
    RecordProperty("longest_window_thread_gap_ms", static_cast<int>(longest));
}

TEST_F(SaneTwainTest, ForcedFailuresGiveTheirMessageAndKeepEarlierPages) {
    values.dialog = true; // the dialog's settings: the flatbed, one small page
    dialogChoices = {{"source", "Flatbed"}, {"resolution", 50}, {"br-x", 40.0}, {"br-y", 30.0}};
    scanAndWait();
    ASSERT_EQ(document.count(), 1);
    const struct {
        const char* value;
        const char* text;
    } cases[] = {{"SANE_STATUS_JAMMED", "The paper is jammed in the scanner."},
                 {"SANE_STATUS_COVER_OPEN", "The scanner's cover is open."},
                 {"SANE_STATUS_IO_ERROR", "The scanner stopped answering"},
                 {"SANE_STATUS_DEVICE_BUSY", "The scanner is busy."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        messages.clear();
        setOptions({{"read-return-value", c.value}});
        scanAndWait();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith("Your scanner did not return an image\r\n\r\n"
                                           "Additional info: " +
                                           QString(c.text)))
            << messages[0].toStdString();
        EXPECT_EQ(document.count(), 1);
    }
    // The next scan works.
    messages.clear();
    setOptions({{"read-return-value", "Default"}});
    scanAndWait();
    EXPECT_EQ(document.count(), 2);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(dialogsShown, 6);
}

// A new user scans with the dialog shown: the device starts at a resolution one can read and a
// picture one can see, and the dialog opens with the program's resolution, paper and source.
TEST_F(SaneTwainTest, TheDialogOpensWithTheProgramsSettings) {
    const sane::OptionDescriptor* picture = test::FindOption(control->options(), "test-picture");
    ASSERT_NE(picture, nullptr);
    EXPECT_NE(picture->value.toString(), "Solid black");
    const sane::OptionDescriptor* startResolution =
        test::FindOption(control->options(), "resolution");
    ASSERT_NE(startResolution, nullptr);
    EXPECT_EQ(startResolution->value.toDouble(), 200);

    values.dialog = true;
    scanAndWait();
    ASSERT_EQ(dialogsShown, 1);
    const sane::OptionDescriptor* resolution = test::FindOption(optionsInDialog, "resolution");
    const sane::OptionDescriptor* source = test::FindOption(optionsInDialog, "source");
    ASSERT_TRUE(resolution != nullptr && source != nullptr);
    EXPECT_EQ(resolution->value.toDouble(), 100);
    EXPECT_EQ(source->value.toString(), "Automatic Document Feeder");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    ASSERT_EQ(document.count(), 10);
    EXPECT_EQ(document.pageImage(0)->width(), 578); // A5 at 100 dpi
    EXPECT_TRUE(document.pageImage(0)->isOneBit());
}

// A scanner set to next to nothing sends a page of a few pixels: it is refused, and said so.
TEST_F(SaneTwainTest, APageOfAFewPixelsIsRefusedWithAMessage) {
    values.dialog = true;
    const struct {
        double resolution;
        int pages;
    } cases[] = {{1, 0}, {3, 1}}; // A5 at 1 dpi is 5 x 8 pixels, at 3 dpi 17 x 24
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolution);
        document.clear();
        messages.clear();
        dialogChoices = {{"source", "Flatbed"}, {"resolution", c.resolution}};
        scanAndWait();
        EXPECT_EQ(document.count(), c.pages);
        ASSERT_EQ(messages.size(), 1 - c.pages);
        if (c.pages == 0) {
            EXPECT_TRUE(messages[0].startsWith("The scanner sent a page of only 5 x 8 pixels"))
                << messages[0].toStdString();
        }
    }
}

TEST_F(SaneTwainTest, CancelMidPageLeavesTheDocumentAsItWas) {
    values.dialog = true;
    dialogChoices = {{"source", "Flatbed"}, {"resolution", 50}, {"br-x", 40.0}, {"br-y", 30.0}};
    scanAndWait();
    ASSERT_EQ(document.count(), 1);
    const PageImage before = *document.pageImage(0);
    // A page of several pipe buffers, each held back by the test scanner for 200 ms; the cancel
    // comes once data flows (see the scanner thread's cancel test).
    dialogChoices = {{"source", "Flatbed"}, {"resolution", 100}, {"br-x", 200.0}, {"br-y", 100.0}};
    setOptions({{"read-delay", true}, {"read-delay-duration", 200000}});
    progressReports = 0;
    session->scan();
    ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return progressReports > 0; }));
    control->cancel();
    ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return !control->scanning(); }));
    EXPECT_EQ(document.count(), 1);
    EXPECT_EQ(*document.pageImage(0), before);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SaneTwainTest, ChosenSourceIsRemembered) {
    control->chooseSource = [](const QList<sane::DeviceInfo>& known, const QString& current) {
        EXPECT_EQ(current, test::kTestDevice);
        EXPECT_EQ(known.size(), 1);
        return std::optional<QString>(known.front().name);
    };
    session->select();
    EXPECT_EQ(ReadSetting("twainsource"), test::kTestDevice);
    EXPECT_EQ(ReadSetting("twainsourcename"), "Virtual test scanner");
    EXPECT_EQ(session->statusText(), "Initializing Scanner");
}

TEST_F(SaneTwainTest, OptionsDialogFollowsTheDevice) {
    SaneOptionsDialog dialog(control->scanner(), control->options(), "Virtual test scanner",
                             test::kTestDevice);
    auto* resolution = qobject_cast<QDoubleSpinBox*>(dialog.editorFor("resolution"));
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(resolution->maximum(), 1200);
    auto* mode = qobject_cast<QComboBox*>(dialog.editorFor("mode"));
    ASSERT_NE(mode, nullptr);
    QWidget* threePass = dialog.editorFor("three-pass");
    ASSERT_NE(threePass, nullptr);
    EXPECT_FALSE(threePass->isEnabled()); // inactive in grey
    mode->setCurrentIndex(mode->findText("Color"));
    emit mode->activated(mode->currentIndex());
    // Setting the mode reloads the options: three-pass applies in colour.
    ASSERT_TRUE(
        ScannerRecorder::WaitFor([&] { return dialog.editorFor("three-pass")->isEnabled(); }));
    auto* scan = dialog.findChild<QPushButton*>("ScanButton");
    ASSERT_NE(scan, nullptr);
    scan->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Every control is whole at the opening size, and going through them with Tab never scrolls the
// dialog sideways.
TEST_F(SaneTwainTest, OptionsDialogOpensWithEveryControlWhole) {
    SaneOptionsDialog dialog(control->scanner(), control->options(), "Virtual test scanner",
                             test::kTestDevice);
    dialog.show();
    QCoreApplication::processEvents();
    auto* scroll = dialog.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GE(scroll->viewport()->width(), scroll->widget()->minimumSizeHint().width());
    EXPECT_GE(scroll->viewport()->width(), scroll->widget()->sizeHint().width());
    const QSize screen = dialog.screen()->availableGeometry().size();
    EXPECT_LE(dialog.width(), screen.width());
    EXPECT_LE(dialog.height(), screen.height());
    for (QWidget* editor : dialog.findChildren<QComboBox*>()) {
        editor->setFocus();
        QCoreApplication::processEvents();
        EXPECT_EQ(scroll->horizontalScrollBar()->value(), 0) << editor->objectName().toStdString();
        const QPoint right = editor->mapTo(scroll->viewport(), QPoint(editor->width(), 0));
        EXPECT_LE(right.x(), scroll->viewport()->width());
    }
}

} // namespace
} // namespace folvane
