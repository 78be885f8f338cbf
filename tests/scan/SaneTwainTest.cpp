// The scan session over the SANE control with SANE's test scanner: the whole road from Scan to
// pages in the document, on the window thread, with the scanning on the scanner thread.

#include "SaneTestSupport.h"
#include "document/PageDocument.h"
#include "scan/common/SaneOptionsDialog.h"
#include "scan/common/ScannerDialogMemory.h"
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
#include <QLabel>
#include <QLineEdit>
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
        startSession(values);
        // Small pages, so that a scan takes moments: A5 at 100 dpi.
        values.dialog = false;
        values.dpi = 0;
        values.papersize = 1;
        values.color = 0;
    }

    // The program's start: a scanner control and a session over it.
    void startSession(SettingsValues& settings) {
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
        session = std::make_unique<TwainSession>(*control, settings, document,
                                                 QString::fromStdString(dir.path().string()));
        QObject::connect(session.get(), &TwainSession::message,
                         [this](const QString& text) { messages << text; });
        QObject::connect(&control->scanner(), &sane::SaneScanner::progress,
                         [this] { ++progressReports; });
        session->start();
        ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return !control->options().isEmpty(); }));
        session->initialise();
        ASSERT_EQ(session->statusText(), "Virtual test scanner");
    }

    // The program ends and starts again: a new control and session, over settings values of
    // their own loaded from the store, and the scanner opened anew.
    void restart() {
        session.reset();
        control.reset();
        restarted = std::make_unique<SettingsValues>();
        LoadSettings(*restarted);
        startSession(*restarted);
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

    // The scanner's own dialog as the user meets it, for the device under test: shown, `use`
    // plays the user's part, then Scan is clicked unless `use` answers false (Cancel).
    void useRealDialog(std::function<bool(SaneOptionsDialog&)> use) {
        control->runScannerDialog = [this, use](const QList<sane::OptionDescriptor>& options,
                                                const QString& title) {
            ++dialogsShown;
            SaneOptionsDialog dialog(control->scanner(), options, title, test::kTestDevice);
            dialog.show();
            QCoreApplication::processEvents();
            if (!use(dialog)) {
                return false;
            }
            dialog.findChild<QPushButton*>("ScanButton")->click();
            return dialog.result() == QDialog::Accepted;
        };
    }

    // Until the scan has ended, after its last page has entered the document.
    void scanAndWait() {
        session->scan();
        ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return !session->scanning(); }));
    }

    test::TempDir dir;
    SettingsValues values;
    std::unique_ptr<SettingsValues> restarted; // the values after restart()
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

// Pages that come from the scanner faster than their transfer files are written and read back
// enter the document whole and in their order, in either transfer mode: one page's file is never
// written over before it has been read.
TEST_F(SaneTwainTest, PagesComingAtOnceEnterInTheirOrder) {
    for (bool fileTransfer : {true, false}) {
        SCOPED_TRACE(fileTransfer);
        values.filetrx = fileTransfer;
        // As Scan sets the control up for the transfer.
        control->write(TwainProperty::transferMode, fileTransfer ? 2 : 0);
        control->write(TwainProperty::fileName, session->fileTransferPath());
        document.clear();
        for (int i = 0; i < 4; ++i) {
            emit control->scanner().pageDone(
                i + 1, std::make_shared<const DecodedPage>(
                           DecodedPage{PageImage(600 + 8 * i, 400, PixelLayout::Bgr24), 100, 100}));
        }
        ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return document.count() == 4; }));
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(document.imageWidth(i), 600 + 8 * i) << i;
        }
    }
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
    ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return !session->scanning(); }));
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

// After every change the dialog shows the device's value: the one the device made of it, and
// after a refusal the device's own value again rather than the one typed.
TEST_F(SaneTwainTest, OptionsDialogShowsTheDevicesValueAfterEveryChange) {
    SaneOptionsDialog dialog(control->scanner(), control->options(), "Virtual test scanner",
                             QString());
    dialog.show();
    int answers = 0;
    QObject::connect(&control->scanner(), &sane::SaneScanner::optionSet, &dialog,
                     [&] { ++answers; });
    auto* testOptions = qobject_cast<QCheckBox*>(dialog.editorFor("enable-test-options"));
    ASSERT_NE(testOptions, nullptr);
    testOptions->setChecked(true);
    ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return answers == 1; }));
    auto* refusal = dialog.findChild<QLabel*>("RefusalText");
    ASSERT_NE(refusal, nullptr);
    const struct {
        const char* option;
        QString typed;
        bool refused;
    } cases[] = {
        {"int-inexact", "5", false},         // the device makes it 6
        {"int", "many", true},               // not a number
        {"string", QString(300, 'x'), true}, // longer than the option holds
        {"int", "7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        auto* field = qobject_cast<QLineEdit*>(dialog.editorFor(c.option));
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->isEnabled());
        field->setFocus();
        field->setText(c.typed);
        field->setModified(true); // as typing leaves it
        const int before = answers;
        emit field->editingFinished();
        ASSERT_TRUE(ScannerRecorder::WaitFor([&] { return answers == before + 1; }));
        const sane::OptionDescriptor* device = test::FindOption(control->options(), c.option);
        ASSERT_NE(device, nullptr);
        const QString held = device->value.typeId() == QMetaType::Double
                                 ? QString::number(device->value.toDouble())
                                 : device->value.toString();
        EXPECT_EQ(field->text(), held);
        EXPECT_EQ(field->text() != c.typed, c.refused || QString(c.option) == "int-inexact");
        EXPECT_EQ(refusal->isVisible(), c.refused);
    }
    EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.editorFor("int-inexact"))->text(), "6");
}

// What the user chose in the scanner's dialog is there again at the next start, under the
// program's own resolution, and the dialog opens at the size it was given.
TEST_F(SaneTwainTest, TheDialogRemembersTheDevicesValuesAndItsSizeBetweenStarts) {
    values.dialog = true;
    QSize openingSize;
    QSize chosenSize;
    useRealDialog([&](SaneOptionsDialog& dialog) {
        openingSize = dialog.size();
        auto* source = qobject_cast<QComboBox*>(dialog.editorFor("source"));
        auto* picture = qobject_cast<QComboBox*>(dialog.editorFor("test-picture"));
        auto* resolution = qobject_cast<QDoubleSpinBox*>(dialog.editorFor("resolution"));
        EXPECT_TRUE(source != nullptr && picture != nullptr && resolution != nullptr);
        if (source == nullptr || picture == nullptr || resolution == nullptr) {
            return false;
        }
        for (auto [list, entry] : {std::pair{source, "Flatbed"}, std::pair{picture, "Grid"}}) {
            list->setCurrentIndex(list->findText(entry));
            emit list->activated(list->currentIndex());
        }
        resolution->setValue(300);
        emit resolution->editingFinished();
        chosenSize = dialog.minimumSizeHint() + QSize(37, 41);
        dialog.resize(chosenSize);
        return true; // Scan, at once: the dialog waits for the device's answers
    });
    scanAndWait();
    ASSERT_EQ(dialogsShown, 1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    ASSERT_EQ(document.count(), 1);
    EXPECT_EQ(document.pageParams(0)->ResolutionX, 300);
    EXPECT_NE(chosenSize, openingSize);
    const RememberedScannerDialog kept = RecallScannerDialog(test::kTestDevice);
    EXPECT_EQ(kept.size, chosenSize);
    EXPECT_TRUE(kept.values.contains(qMakePair(QString("resolution"), QVariant(300.0))));
    EXPECT_TRUE(kept.values.contains(qMakePair(QString("test-picture"), QVariant("Grid"))));
    // In a section of its own, beside the program's settings.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Kestu", "folvane");
    EXPECT_FALSE(store.value("scannerdialog/test_3A0").toString().isEmpty());
    EXPECT_EQ(store.value("settings/dpi").toString(), "0");

    restart();
    setOptions({{"test-picture", "Solid white"}, {"resolution", 150}});
    QString pictureShown;
    double resolutionShown = 0;
    QSize sizeShown;
    useRealDialog([&](SaneOptionsDialog& dialog) {
        pictureShown = qobject_cast<QComboBox*>(dialog.editorFor("test-picture"))->currentText();
        resolutionShown = qobject_cast<QDoubleSpinBox*>(dialog.editorFor("resolution"))->value();
        sizeShown = dialog.size();
        return false;
    });
    scanAndWait();
    EXPECT_EQ(pictureShown, "Grid");
    EXPECT_EQ(resolutionShown, 100); // the program's 100 dpi over the remembered 300
    EXPECT_EQ(sizeShown, chosenSize);
}

// Only what the device still takes as it is comes back: an option it no longer offers, a value
// outside the option's range or off its steps and a value of another type are passed over
// without a word; the rest comes back.
TEST_F(SaneTwainTest, RememberedValuesTheDeviceNoLongerTakesArePassedOver) {
    const auto option = [](const char* name, sane::OptionType type, const QVariant& value) {
        sane::OptionDescriptor descriptor;
        descriptor.name = name;
        descriptor.type = type;
        descriptor.value = value;
        return descriptor;
    };
    RememberScannerDialog(test::kTestDevice,
                          {option("no-such-option", sane::OptionType::Int, 5.0),
                           option("ppl-loss", sane::OptionType::Int, 500.0), // 0 to 128
                           option("read-delay", sane::OptionType::Bool, true),
                           // in steps of 1000, and active once read-delay is on
                           option("read-delay-duration", sane::OptionType::Int, 1500.0),
                           option("hand-scanner", sane::OptionType::String, "yes"), // a bool
                           option("test-picture", sane::OptionType::String, "Grid")},
                          QSize());
    values.dialog = true;
    control->runScannerDialog = [this](const QList<sane::OptionDescriptor>& options,
                                       const QString&) {
        optionsInDialog = options;
        return false;
    };
    scanAndWait();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    const struct {
        const char* name;
        QVariant value;
    } expected[] = {{"test-picture", "Grid"},
                    {"read-delay", true},
                    {"ppl-loss", 0.0},
                    {"read-delay-duration", 1000.0}, // its first value, not 2000
                    {"hand-scanner", false}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const sane::OptionDescriptor* shown = test::FindOption(optionsInDialog, e.name);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->value, e.value) << shown->value.toString().toStdString();
    }
}

} // namespace
} // namespace folvane
