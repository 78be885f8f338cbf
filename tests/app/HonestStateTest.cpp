// What the window says about its state: the header after a save, files that could not be read,
// help without a browser, a file no program opens, why a save failed, settings kept at Ok.
#include "ScriptedPrompts.h"
#include "app/HelpWindow.h"
#include "app/PanelColours.h"
#include "app/TFormScan.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTextBrowser>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace folvane {
namespace {

using test::ScriptedPrompts;

// Each test has its own folder, settings store and window. The window is declared last so that it
// goes first, before the values and prompts it works on.
class HonestState : public ::testing::Test {
public:
    void SetUp() override {
        // Must come before the window is made, since the path counts only for QSettings objects
        // created later.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, file("config"));
        window = std::make_unique<TFormScan>(values, prompts);
        window->show();
        QEvent activation(QEvent::WindowActivate);
        QApplication::sendEvent(window.get(), &activation);
    }
    QString file(const std::string& name) const {
        return QString::fromStdString(dir.file(name).string());
    }
    // Waits for saving and loading alike, so it serves after a save as well as after opening image
    // files. It returns at once when neither is running.
    void settle() {
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !window->saving() && !window->loading(); }, 120000));
    }
    void addPages(int count) {
        for (int i = 0; i < count; ++i) {
            // The widths differ, 20, 21, 22 and so on, so the pages are not all alike. The header
            // is brought up to date once, after the last page.
            window->document().deliverPage(
                DecodedPage{test::RandomOneBitPage(20 + i, 30, static_cast<unsigned>(i))},
                PagePlace::End);
        }
        window->showPageCount();
    }
    // Scripts one answer for the save dialog, presses the save button and waits, so a caller can
    // check the header or messages straight away.
    void save(const QString& target) {
        prompts.saveFiles = {target};
        window->SpeedButton2->click();
        settle();
    }

    test::TempDir dir;
    test::FixedMoment moment;
    test::ScopedEnvironment temp{"TEMP", dir.path().c_str()};
    SettingsValues values;
    ScriptedPrompts prompts;
    std::unique_ptr<TFormScan> window;
};

TEST_F(HonestState, TheHeaderShowsTheCountAgainAfterAnyChangeOfTheSavedDocument) {
    struct Case {
        const char* what;
        std::function<void(TFormScan&)> change;
        const char* header;
    };
    // Most changes are made on the document itself and not through a button, so the header has to
    // follow the document. The last entry changes nothing and shows that the text stays when there
    // is no reason to replace it.
    const Case cases[] = {
        {"rotate", [](TFormScan& w) { w.SpeedButton4->click(); }, "3 Page Document"},
        {"move", [](TFormScan& w) { w.document().movePage(0, 2); }, "3 Page Document"},
        {"interleave",
         [](TFormScan& w) { w.document().arrangePages(PageDocument::InterleavedOrder(3)); },
         "3 Page Document"},
        {"a page comes",
         [](TFormScan& w) {
             w.document().deliverPage(DecodedPage{test::RandomOneBitPage(8, 8, 9)}, PagePlace::End);
         },
         "4 Page Document"},
        {"delete", [](TFormScan& w) { w.document().deletePage(0); }, "2 Page Document"},
        {"nothing", [](TFormScan&) {}, "Document Saved"},
    };
    values.autoclear = false;
    values.autoopen = false;
    for (const Case& c : cases) {
        // Every case starts again from three pages, which is what the expected numbers rest on:
        // one page more gives 4, one deleted gives 2.
        window->document().clear();
        addPages(3);
        save(file("saved.pdf"));
        ASSERT_EQ(window->Label3->text(), "Document Saved") << c.what;
        c.change(*window);
        EXPECT_EQ(window->Label3->text(), c.header) << c.what;
    }
    // Cleared after saving, the document is empty and saved.
    values.autoclear = true;
    // Clearing after the save also changes the document, but here the header must keep saying that
    // it was saved.
    save(file("cleared.pdf"));
    EXPECT_EQ(window->document().count(), 0);
    EXPECT_EQ(window->Label3->text(), "Document Saved");
}

TEST_F(HonestState, FilesThatCannotBeReadAreNamedInOneMessage) {
    test::WriteFileBytes(dir.file("garbage.png"), test::Bytes("not an image at all"));
    test::WriteFileBytes(dir.file("good.pbm"), test::Bytes("P1\n2 2\n0 1\n1 0\n"));
    // The readable file comes last, so it is loaded only if the two failures before it do not end
    // the run. Both bad names must share a single message.
    window->openImageFiles({file("missing.tif"), file("garbage.png"), file("good.pbm")});
    settle();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].contains("missing.tif")) << prompts.messages[0].toStdString();
    EXPECT_TRUE(prompts.messages[0].contains("garbage.png")) << prompts.messages[0].toStdString();
    EXPECT_EQ(window->document().count(), 1);
    EXPECT_EQ(window->Label3->text(), "1 Page Document");
}

TEST_F(HonestState, HelpOpensInTheProgramsOwnWindowWithoutABrowser) {
    // Makes the scripted desktop refuse to open anything, so that Help has to fall back on the
    // program's own window.
    prompts.desktopCanOpen = false;
    window->SpeedButton7->click();
    auto* help = window->findChild<HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->browser()->toPlainText().contains("Folvane turns paper into PDF"));
    EXPECT_TRUE(prompts.opened.isEmpty());
    EXPECT_TRUE(prompts.messages.isEmpty());
    // A second Help brings the same window back.
    help->close();
    window->SpeedButton7->click();
    // The window is looked up among the main window's children. There must still be exactly one,
    // and the old pointer must show it again, so closing Help may hide the window but not delete
    // it.
    EXPECT_EQ(window->findChildren<HelpWindow*>().size(), 1);
    EXPECT_TRUE(help->isVisible());
}

TEST_F(HonestState, AFailedSaveNamesTheReasonUnderTheMessage) {
    std::filesystem::create_directory(dir.file("locked"));
    // Leaves the folder readable but not writable, so that the save fails for lack of permission
    // and not because the folder is missing.
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    struct Case {
        QString target;
        const char* reason;
    };
    const Case cases[] = {
        {file("no/such/folder/x.pdf"), "No such file or directory"},
        // Root may write anywhere but among the kernel's own files.
        {geteuid() == 0 ? QString("/sys/x.pdf") : file("locked/x.pdf"), "Permission denied"},
    };
    addPages(1);
    for (const Case& c : cases) {
        // Empties the record, so that each case can expect exactly one message.
        prompts.messages.clear();
        save(c.target);
        ASSERT_EQ(prompts.messages.size(), 1) << c.reason;
        const QStringList lines = prompts.messages[0].split('\n');
        EXPECT_EQ(lines[0], "Unable to save, Try a different destination");
        ASSERT_EQ(lines.size(), 2) << prompts.messages[0].toStdString();
        // The reason is the end of the second line. Comparing only the end leaves room for other
        // words before it.
        EXPECT_TRUE(lines[1].endsWith(c.reason)) << lines[1].toStdString();
    }
}

TEST_F(HonestState, OkInTheSettingsDialogWritesTheSettingsAtOnce) {
    TForm5& dialog = window->settingsDialog();
    dialog.show();
    dialog.ComboBox3->setCurrentIndex(4);
    // Choosing an index from code does not send this signal, so the test calls it as a user's
    // choice would.
    dialog.ComboBox3->activated(4);
    dialog.ComboBox2->setCurrentIndex(2);
    dialog.ComboBox2->activated(2);
    // The window stays open after this click, so the values can only have been stored by Ok and
    // not by closing the program.
    dialog.Button1->click();
    // Read back as a new run would, from the file.
    QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Kestu", "folvane");
    EXPECT_EQ(stored.value("settings/papersize").toString(), "4");
    EXPECT_EQ(stored.value("settings/jpg").toString(), "2");
}

TEST_F(HonestState, TheSaveDialogSuggestsANameOfTheDateAndTimeInTheLastFolderUsed) {
    addPages(1);
    std::filesystem::create_directory(dir.file("scans"));
    // Keeps the page after the first save, so that the second save has something to write.
    values.autoclear = false;
    save(file("scans/first.pdf"));
    save(file("scans/second.pdf"));
    ASSERT_EQ(prompts.saveDialogNames.size(), 2);
    // Matches the whole name, with hyphens in the time as well as in the date. The second dialog
    // is the one checked, because only then is there a last folder for it to start in.
    const QRegularExpression name(R"(^Scan \d{4}-\d\d-\d\d \d\d-\d\d\.pdf$)");
    EXPECT_TRUE(name.match(prompts.saveDialogNames[1]).hasMatch())
        << prompts.saveDialogNames[1].toStdString();
    EXPECT_EQ(prompts.saveDialogFolders[1], file("scans"));
}

TEST_F(HonestState, TheWindowKeepsItsSizeForTheNextRun) {
    window->resize(820, 560);
    window->close();
    // The second window is never shown or resized, so its size must come from what the first one
    // stored when it closed.
    TFormScan next(values, prompts);
    EXPECT_EQ(next.size(), QSize(820, 560));
}

TEST_F(HonestState, TheHeaderHoldsAtTheSmallestSizeAndUnderADarkTheme) {
    values.setDialog(false); // the lists show
    // Where there is room, the scanner's name shows whole.
    window->Label2->setText("Virtual test scanner");
    QApplication::processEvents();
    // The label must be at least as wide as its text measures in its own font, otherwise the name
    // would be cut off.
    EXPECT_GE(window->Label2->width(),
              window->Label2->fontMetrics().horizontalAdvance(window->Label2->text()));
    window->Label2->setText("A scanner with a rather long name, as network scanners have");
    window->resize(window->minimumSize());
    QApplication::processEvents();
    // Widgets may sit in different panels with coordinates of their own. Mapping them all to the
    // window makes their rectangles comparable.
    const auto place = [this](QWidget* widget) {
        return QRect(widget->mapTo(window.get(), QPoint()), widget->size());
    };
    EXPECT_FALSE(place(window->Label2).intersects(place(window->Label1)));
    EXPECT_FALSE(place(window->ComboBox2).intersects(place(window->SpeedButton7)));
    // The longest item of each list shows whole.
    for (QComboBox* list : {window->ComboBox1, window->ComboBox2}) {
        int longest = 0;
        for (int i = 0; i < list->count(); ++i) {
            longest = std::max(longest, list->fontMetrics().horizontalAdvance(list->itemText(i)));
        }
        // Asks for more than 16 pixels beyond the longest text, as the list's frame and arrow need
        // room too. A text of 120 pixels needs a list wider than 136.
        EXPECT_GT(list->width(), longest + 16) << list->objectName().toStdString();
    }
    // Under a dark theme the buttons on the light panels stay light.
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(DarkDesktopPalette());
    for (QWidget* button :
         std::initializer_list<QWidget*>{window->SpeedButton13, window->SpeedButton1,
                                         window->SpeedButton2, window->ComboBox2}) {
        // Lightness runs from 0 to 255. A button that took its colour from the dark desktop would
        // fall below the limit.
        EXPECT_GT(button->palette().color(QPalette::Button).lightness(), 180)
            << button->objectName().toStdString();
    }
    QApplication::setPalette(desktop);
}

// The desktop's opener tells by its exit status that no program takes the file.
TEST(DesktopOpener, AFileNoProgramTakesIsToldAsFailed) {
    test::TempDir dir;
    const auto opener = dir.file("xdg-open");
    // The search path holds only the temporary folder, so the script written below is the one
    // opener that can be found. The script still runs because it names its shell by a full path
    // and uses only a built-in command.
    const test::ScopedEnvironment path{"PATH", dir.path().c_str()};
    for (const int status : {0, 3, 4}) {
        test::WriteFileBytes(opener,
                             test::Bytes("#!/bin/sh\nexit " + std::to_string(status) + "\n"));
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        WidgetPrompts prompts;
        bool failed = false;
        // Success sends no callback, so for status 0 there is nothing to wait for and the flag
        // starts as true. For 3 and 4 it turns true only when the failure is reported.
        bool settled = status == 0;
        prompts.openFile("/tmp/x.pdf", [&] { failed = settled = true; });
        if (status == 0) {
            QTest::qWait(300); // a failure would come in this time
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled; }, 10000));
        EXPECT_EQ(failed, status != 0) << status;
    }
    // No opener at all.
    std::filesystem::remove(opener);
    // With the script removed, nothing can be started at all. That must reach the caller through
    // the same callback as an opener that ran and failed.
    WidgetPrompts prompts;
    bool failed = false;
    prompts.openFile("/tmp/x.pdf", [&] { failed = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return failed; }, 10000));
}

} // namespace
} // namespace folvane
