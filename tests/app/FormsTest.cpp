/*
 * Drives a real main window through its buttons, menu actions and signals, with scripted answers
 * in place of dialogs, and then checks the labels, the page document, the recorded prompts and the
 * PDFs on disk. The fixture owns the settings values and the prompts, and the window works on
 * those same objects, so a test can change them after the window exists. Saving and loading go on
 * while the event loop turns, so a test must wait for them before it looks at their results. Pages
 * are mostly put straight into the document, which leaves the page count label as it was.
 */
#include "ScriptedPrompts.h"
#include "app/TFormScan.h"
#include "settings/SettingsStore.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTest>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace folvane {
namespace {

using test::ScriptedPrompts;

// The main window with its settings store, temporary folder and moment of its own.
class Forms : public ::testing::Test {
protected:
    // The settings path has to be set first, because it affects only QSettings objects made
    // afterwards. This also runs again in the middle of a test: the new window is then built
    // before the old one is destroyed, and it starts with an empty document.
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           qtPath(dir.file("config")));
        window = std::make_unique<TFormScan>(values, prompts);
        window->show();
        activate();
    }
    // Delivers the activation by hand, since a window system may or may not activate a window that
    // is shown. sendEvent returns only when the window has handled it.
    void activate() {
        QEvent activation(QEvent::WindowActivate);
        QApplication::sendEvent(window.get(), &activation);
    }
    static QString qtPath(const std::filesystem::path& path) {
        return QString::fromStdString(path.string());
    }
    QString file(const std::string& name) const { return qtPath(dir.file(name)); }
    // Appending makes a page without an image, and the second call fills it. Neither selects the
    // page nor updates the count label, which is why several tests still expect "0 Page Document"
    // with pages present.
    void addOneBitPage(std::int32_t width = 40, std::int32_t height = 60) {
        const int index = window->document().appendPage();
        window->document().setPageImage(index, test::RandomOneBitPage(width, height, 1));
    }
    void addColourPage(std::int32_t width = 60, std::int32_t height = 40) {
        const int index = window->document().appendPage();
        window->document().setPageImage(index, test::RandomColourPage(width, height, 2));
    }
    // (width x height, encoding) of each image in a saved file, after a structure check.
    std::vector<std::string> imagesOf(const QString& pdf) {
        EXPECT_EQ(test::QpdfCheck(pdf.toStdString()), "");
        return test::ListImages(pdf.toStdString());
    }
    // Saves write off the window thread; this turns the window's event loop until the running
    // one has reported back.
    void finishSave() {
        // Returns at once when no save is running, so it can also follow a cancelled dialog. A
        // timeout ends only this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->saving(); }, 120000));
    }
    // A way out of the window tried with unsaved pages or none, and the answers given.
    struct LeavingCase {
        const char* what;
        int pages;
        std::deque<Prompts::Answer> answers;
        std::deque<QString> saveFiles; // "" cancels the save dialog
        bool closes;
        int questions;
    };
    // A fresh window with the case's pages, its prompts primed with the case's answers.
    void startLeaving(const LeavingCase& c) {
        SetUp();
        prompts = ScriptedPrompts();
        prompts.answers = c.answers;
        for (const QString& name : c.saveFiles) {
            prompts.saveFiles.push_back(name.isEmpty() ? name : file(name.toStdString()));
        }
        for (int i = 0; i < c.pages; ++i) {
            addOneBitPage();
        }
    }
    std::string textOf(const QString& pdf) {
        const ByteBuffer bytes = test::ReadFileBytes(pdf.toStdString());
        return std::string(bytes.begin(), bytes.end());
    }

    test::TempDir dir;
    test::FixedMoment moment;
    // The preview file goes into the folder named by TEMP, so previews land in the test's own
    // folder.
    test::ScopedEnvironment temp{"TEMP", dir.path().c_str()};
    SettingsValues values;
    ScriptedPrompts prompts;
    // Declared last so that it is destroyed first, while the values and prompts it uses still
    // exist.
    std::unique_ptr<TFormScan> window;
};

TEST_F(Forms, SettingsAreLoadedOnceOverManyActivations) {
    // The window from SetUp has already been activated. It goes before the stored values are
    // written, so that the next window meets them at its first activation.
    window.reset();
    WriteSetting("rsaved224", "True");
    for (const char* name : {"dialog", "dpi", "color", "rej", "jpg", "papersize", "wiaconnected"}) {
        WriteSetting(name, "0");
    }
    WriteSetting("dialog", "False");
    window = std::make_unique<TFormScan>(values, prompts);
    window->show();
    activate();
    EXPECT_EQ(values.jpg, 0);
    EXPECT_FALSE(values.dialog);
    EXPECT_TRUE(window->ComboBox1->isVisibleTo(window.get())); // the lists show without the dialog
    // The store now says 3 while the window has read 0. Were any of the five activations to load
    // again, the value would turn to 3.
    WriteSetting("jpg", "3");
    for (int i = 0; i < 5; ++i) {
        activate();
    }
    EXPECT_EQ(values.jpg, 0);
    EXPECT_EQ(window->Label3->text(), "0 Page Document");
}

TEST_F(Forms, Exit) {
    // Answering Yes saves the document but leaves the window open, even when the save succeeds.
    // The close box differs: there a successful save is followed by the close.
    const LeavingCase cases[] = {
        {"empty document", 0, {}, {}, true, 0},
        {"pages, No", 1, {Prompts::Answer::No}, {}, true, 1},
        {"pages, Yes, dialog cancelled", 1, {Prompts::Answer::Yes}, {""}, false, 1},
        {"pages, Yes, saved", 1, {Prompts::Answer::Yes}, {"exit.pdf"}, false, 1},
        {"pages, Cancel", 1, {Prompts::Answer::Cancel}, {}, false, 1},
    };
    for (const LeavingCase& c : cases) {
        startLeaving(c);
        window->SpeedButton11->click();
        // The answer Yes may have started a save, and both the window's state and the file are
        // settled only when it has reported back.
        finishSave();
        EXPECT_EQ(window->isVisible(), !c.closes) << c.what;
        EXPECT_EQ(prompts.questions.size(), c.questions) << c.what;
        if (c.questions > 0) {
            EXPECT_EQ(prompts.questions[0],
                      "Confirm: Do you want to save this document before quiting");
        }
        EXPECT_EQ(ReadSetting("rsaved224"), "True") << c.what; // settings saved first
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("exit.pdf")));
}

// The close box (and Alt+F4) asks before unsaved pages go, and saves the settings either way.
TEST_F(Forms, TheCloseBoxAsksAboutUnsavedPagesAndSavesTheSettings) {
    const LeavingCase cases[] = {
        {"empty document", 0, {}, {}, true, 0},
        {"Cancel (or Escape)", 1, {Prompts::Answer::Cancel}, {}, false, 1},
        {"Discard", 1, {Prompts::Answer::Discard}, {}, true, 1},
        {"Save, dialog cancelled", 1, {Prompts::Answer::Save}, {""}, false, 1},
        {"Save, saved", 1, {Prompts::Answer::Save}, {"close.pdf"}, true, 1},
    };
    for (const LeavingCase& c : cases) {
        startLeaving(c);
        // Blanks the mark left by the case before, so that each case has to write the settings
        // itself.
        WriteSetting("rsaved224", "");
        window->close();
        finishSave();
        // The save can report that it is done before the close it leads to has been handled. One
        // more turn of the event loop lets that close happen.
        QTest::qWait(1); // the close that follows a save
        EXPECT_EQ(window->isVisible(), !c.closes) << c.what;
        EXPECT_EQ(prompts.questions.size(), c.questions) << c.what;
        EXPECT_EQ(ReadSetting("rsaved224"), "True") << c.what;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("close.pdf")));
}

TEST_F(Forms, DeleteAndClearAskFirst) {
    struct Case {
        const char* what;
        // Each command is a function of the window, so that button clicks and the menu action can
        // share one table and one set of checks.
        std::function<void(TFormScan&)> command;
        Prompts::Answer answer;
        int pagesLeft;
        const char* question;
    };
    const Case cases[] = {
        {"delete, OK", [](TFormScan& w) { w.SpeedButton6->click(); }, Prompts::Answer::Ok, 2,
         "Confirm: Delete Page, are you sure ?"},
        {"delete, Cancel", [](TFormScan& w) { w.SpeedButton6->click(); }, Prompts::Answer::Cancel,
         3, "Confirm: Delete Page, are you sure ?"},
        {"delete from the menu", [](TFormScan& w) { w.DeletePage1->trigger(); },
         Prompts::Answer::Ok, 2, "Confirm: Delete Page, are you sure ?"},
        {"clear, OK", [](TFormScan& w) { w.SpeedButton5->click(); }, Prompts::Answer::Ok, 0,
         "Confirm: Clear this document, are you sure"},
        {"clear, Cancel", [](TFormScan& w) { w.SpeedButton5->click(); }, Prompts::Answer::Cancel, 3,
         "Confirm: Clear this document, are you sure"},
    };
    for (const Case& c : cases) {
        window->document().clear();
        prompts = ScriptedPrompts();
        for (int i = 0; i < 3; ++i) {
            addOneBitPage(10 + i, 20);
        }
        // Delete works on the selected page, so one has to be selected. The last of the three is
        // taken, index 2, and an agreed deletion leaves 2 pages.
        window->document().selectPage(2);
        prompts.answers = {c.answer};
        c.command(*window);
        EXPECT_EQ(window->document().count(), c.pagesLeft) << c.what;
        // Comparing whole lists also proves that the question was asked exactly once.
        EXPECT_EQ(prompts.questions, QStringList{c.question}) << c.what;
        // The label is checked only after OK. The pages were appended directly, so after Cancel it
        // still shows whatever the case before left.
        if (c.answer == Prompts::Answer::Ok) {
            EXPECT_EQ(window->Label3->text(), QString::number(c.pagesLeft) + " Page Document");
        }
    }
    // An empty document asks nothing.
    window->document().clear();
    prompts = ScriptedPrompts();
    window->SpeedButton6->click();
    window->SpeedButton5->click();
    EXPECT_TRUE(prompts.questions.isEmpty());
}

TEST_F(Forms, RotationKeepsOneBitPagesGroupFour) {
    window->SpeedButton3->click(); // no page: nothing happens
    addOneBitPage(2480, 3508);
    window->SpeedButton4->click();
    // A quarter turn swaps the sides, so the page of 2480 by 3508 pixels is now 3508 wide.
    EXPECT_EQ(window->document().imageWidth(0), 3508);
    EXPECT_EQ(window->Label3->text(), "0 Page Document"); // rotation leaves the count text
    values.papersize = 0;
    prompts.saveFiles = {file("turned.pdf")};
    window->SpeedButton2->click();
    finishSave();
    // The encoding shows that the turned page is still one bit deep, since colour pages come out
    // as jpeg in the other tests. The paper follows the turn too: 842 by 595 points is A4 on its
    // side.
    EXPECT_EQ(imagesOf(file("turned.pdf")), std::vector<std::string>{"3508x2480 ccitt"});
    EXPECT_NE(textOf(file("turned.pdf")).find("/MediaBox [0 0 842 595 ]"), std::string::npos);
}

TEST_F(Forms, SavePdf) {
    struct Case {
        bool autoclear;
        bool autoopen;
    };
    // Both flags are off in the first round and on in the second, so each effect is seen present
    // and absent.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        window->document().clear();
        prompts = ScriptedPrompts();
        values.autoclear = c.autoclear;
        values.autoopen = c.autoopen;
        values.papersize = 0;
        values.jpg = 6;
        addOneBitPage(40, 60);
        addColourPage(60, 40);
        addColourPage(40, 60);
        window->document().selectPage(0);
        const QString target = file(c.autoclear ? "cleared.pdf" : "kept.pdf");
        prompts.saveFiles = {target};
        bool commandsDisabled = false;
        // Runs while the finished file is being opened and notes whether the clear button is
        // disabled at that moment. Without opening it never runs, so the flag stays false and can
        // be compared with autoopen directly.
        prompts.whileOpening = [&] { commandsDisabled = !window->SpeedButton5->isEnabled(); };
        window->SpeedButton2->click();
        finishSave();
        EXPECT_TRUE(prompts.messages.isEmpty());
        EXPECT_EQ(window->Label3->text(), "Document Saved");
        EXPECT_EQ(window->document().count(), c.autoclear ? 0 : 3);
        if (!c.autoclear) {
            // The first page was selected before the save, yet the last one is selected
            // afterwards: with three pages, index 0 becomes 2.
            EXPECT_EQ(window->document().selectedIndex(), 2);
        }
        EXPECT_EQ(prompts.opened, c.autoopen ? QStringList{target} : QStringList{});
        EXPECT_EQ(commandsDisabled, c.autoopen);
        EXPECT_TRUE(window->SpeedButton5->isEnabled());
        EXPECT_FALSE(window->progressWindow().isVisible());
        EXPECT_EQ(imagesOf(target),
                  (std::vector<std::string>{"40x60 ccitt", "60x40 jpeg", "40x60 jpeg"}));
        const std::string pdf = textOf(target);
        // The page shape decides how the paper lies: 40 by 60 pixels gives 595 by 842 points, and
        // 60 by 40 gives 842 by 595. Each search finds the earliest match, so the comparison shows
        // that the upright first page is written before the wide second one.
        const auto first = pdf.find("/MediaBox [0 0 595 842 ]");
        const auto wide = pdf.find("/MediaBox [0 0 842 595 ]");
        EXPECT_NE(first, std::string::npos);
        EXPECT_NE(wide, std::string::npos);
        EXPECT_LT(first, wide);
        // A PDF string is itself enclosed in parentheses, so the one inside the text is written
        // with a backslash before it.
        EXPECT_NE(pdf.find("/Creator (\"Folvane\" by Kestu Software \\("), std::string::npos);
    }
}

TEST_F(Forms, AFailedSaveKeepsTheDocumentAndTheOldFile) {
    addOneBitPage();
    QString target;
    // Permission bits do not hold root back, so the locked folder would be writable for a test run
    // as root.
    if (geteuid() == 0) {
        target = "/proc/version"; // even root cannot make files beside it
    } else {
        std::filesystem::create_directory(dir.file("locked"));
        test::WriteFileBytes(dir.file("locked/old.pdf"), test::Bytes("old"));
        // The folder can be read and entered but not written to. The old file can therefore still
        // be read for comparison, while no new file can be made next to it.
        std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
        target = file("locked/old.pdf");
    }
    const ByteBuffer before = test::ReadFileBytes(target.toStdString());
    // With both flags on, a failure mistaken for a success would clear the document or open the
    // file, and the checks below would see either.
    values.autoclear = true;
    values.autoopen = true;
    for (const QString& destination : {target, file("no/such/folder/x.pdf")}) {
        prompts.saveFiles = {destination};
        window->SpeedButton2->click();
        finishSave();
    }
    ASSERT_EQ(prompts.messages.size(), 2);
    for (const QString& message : prompts.messages) {
        // The reason follows on the next line.
        EXPECT_TRUE(message.startsWith("Unable to save, Try a different destination\n"));
    }
    EXPECT_EQ(window->document().count(), 1);
    EXPECT_TRUE(prompts.opened.isEmpty());
    EXPECT_EQ(test::ReadFileBytes(target.toStdString()), before);
    EXPECT_EQ(window->Label3->text(), "0 Page Document");
}

TEST_F(Forms, SaveDialogStartsInTheDefaultFolder) {
    addOneBitPage();
    // The space at the end is part of the test: the dialog must get the folder exactly as it is
    // stored.
    values.folderpath = "/some/folder ";
    values.defsave = true;
    // No file names are scripted, so each of the three dialogs is answered as cancelled. Only the
    // folder each one starts in is of interest.
    window->SpeedButton2->click(); // cancelled
    finishSave();
    values.defsave = false;
    window->SpeedButton2->click();
    finishSave();
    // Saving a single page does nothing without a selection, so its dialog would never appear.
    window->document().selectPage(0);
    window->SaveSelectedPage1->trigger();
    finishSave();
    // The first dialog starts in the stored folder because defsave is on. The other two ignore it
    // and start in the home folder.
    EXPECT_EQ(prompts.saveDialogFolders,
              (QStringList{"/some/folder ", QDir::homePath(), QDir::homePath()}));
    EXPECT_FALSE(window->progressWindow().isVisible());
}

TEST_F(Forms, PreviewWritesAndOpensThePreviewFile) {
    addOneBitPage();
    window->SpeedButton12->click();
    finishSave();
    const QString preview = file("Document.pdf");
    EXPECT_EQ(TFormScan::PreviewFile(), preview);
    EXPECT_EQ(prompts.opened, QStringList{preview});
    EXPECT_EQ(imagesOf(preview), std::vector<std::string>{"40x60 ccitt"});
    EXPECT_EQ(window->document().count(), 1); // a preview never clears
}

TEST_F(Forms, PreviewRefusesATargetThatIsNotOurs) {
    addOneBitPage();
    std::filesystem::create_directory(dir.file("elsewhere"));
    // The link points at a file that does not exist yet. Writing through it would create x.pdf in
    // the other folder, which the last check rules out.
    std::filesystem::create_symlink(dir.file("elsewhere/x.pdf"), dir.file("Document.pdf"));
    window->SpeedButton12->click();
    finishSave();
    const QString message = "Unable to save to " + file("Document.pdf");
    EXPECT_EQ(prompts.messages, QStringList{message});
    EXPECT_TRUE(prompts.opened.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere/x.pdf")));
}

TEST_F(Forms, PreviewFailureStillOpensTheEarlierPreview) {
    addOneBitPage();
    window->SpeedButton12->click();
    finishSave();
    window->document().pageParams(0)->PageCompression = CompressG4;
    // A page that cannot be coded: a record the writer refuses.
    const int index = window->document().appendPage(); // holds no image
    (void)index;
    // Drops the record of the first, successful preview, so that the lists below hold only what
    // the second attempt did.
    prompts = ScriptedPrompts();
    window->SpeedButton12->click();
    finishSave();
    EXPECT_EQ(prompts.messages, QStringList{"Unable to save to " + file("Document.pdf")});
    // The failure is reported and the file is opened all the same, because the first preview is
    // still in place under that name.
    EXPECT_EQ(prompts.opened, QStringList{file("Document.pdf")});
}

TEST_F(Forms, SaveSelectedPageWritesOnePage) {
    addOneBitPage();
    addColourPage(60, 40);
    // Sets the label to the real count, so that the comparison at the end starts from a text that
    // matches the two pages.
    window->showPageCount();
    const QString before = window->Label3->text();
    window->document().deselect();
    window->SaveSelectedPage1->trigger(); // nothing selected: nothing happens
    finishSave();
    // Not even a dialog was shown, so the command stopped before asking for a name.
    EXPECT_TRUE(prompts.saveDialogFolders.isEmpty());

    window->document().selectPage(1);
    values.papersize = 0;
    prompts.saveFiles = {file("one.pdf")};
    window->SaveSelectedPage1->trigger();
    finishSave();
    EXPECT_EQ(imagesOf(file("one.pdf")), std::vector<std::string>{"60x40 jpeg"});
    EXPECT_NE(textOf(file("one.pdf")).find("/MediaBox [0 0 842 595 ]"), std::string::npos);
    EXPECT_EQ(window->document().count(), 2);
    EXPECT_EQ(window->Label3->text(), before);
    // The page went into the file as jpeg, yet its own record still names Group 4. Saving one page
    // must not write its choice of encoding back into the document.
    EXPECT_EQ(window->document().pageParams(1)->PageCompression, CompressG4); // records untouched
}

TEST_F(Forms, QualityWithoutASelectionSavesAtSixty) {
    addColourPage();
    // The value is a position in the quality list, not a quality, and 42 matches no entry. The
    // page must then get 60; a result of 42 would mean that the position had been used as the
    // quality.
    values.jpg = 42;
    // The page's record is read after the save, so the document must not be cleared.
    values.autoclear = false;
    prompts.saveFiles = {file("q.pdf")};
    window->SpeedButton2->click();
    finishSave();
    EXPECT_EQ(window->document().pageParams(0)->JpegQuality, 60);
}

TEST_F(Forms, SettingsDialogRules) {
    TForm5& dialog = window->settingsDialog();
    dialog.show();
    dialog.CheckBox5->setChecked(true);
    EXPECT_TRUE(dialog.Edit1->isEnabled());
    EXPECT_TRUE(dialog.Button2->isEnabled());
    dialog.Edit1->setText("/scans");
    // Qt sends textEdited only for typing by the user, not for setText, so the signal is sent by
    // hand to reach the dialog's handler.
    emit dialog.Edit1->textEdited("/scans");
    dialog.CheckBox5->setChecked(false);
    EXPECT_FALSE(dialog.Edit1->isEnabled());
    EXPECT_FALSE(dialog.Button2->isEnabled());
    // Switching the default folder off greys out its controls but keeps the path.
    EXPECT_EQ(values.folderpath, "/scans");

    prompts.folders = {""};
    dialog.Button2Click(); // the folder browser is cancelled
    // A cancelled browser returns an empty name, and that empties the stored folder instead of
    // leaving "/scans" in place.
    EXPECT_EQ(values.folderpath, "");
    EXPECT_EQ(dialog.Edit1->text(), "");

    struct PaperCase {
        int index;
        const char* width;
        const char* height;
    };
    for (const PaperCase c : {PaperCase{1, "5.8", "8.3"}, PaperCase{5, "11", "17"}}) {
        dialog.ComboBox3->setCurrentIndex(c.index);
        // Setting the index from code does not send activated, which stands for a choice by the
        // user. The test sends it so that the sizes and the stored value follow.
        emit dialog.ComboBox3->activated(c.index);
        EXPECT_EQ(dialog.Edit2->text(), c.width);
        EXPECT_EQ(dialog.Edit3->text(), c.height);
        EXPECT_EQ(values.papersize, c.index);
    }
    for (const int index : {1, 0}) { // as scanned, then paper again
        dialog.ComboBoxPageSize->setCurrentIndex(index);
        emit dialog.ComboBoxPageSize->activated(index);
        EXPECT_EQ(values.pageAsScanned, index == 1);
    }

    // The close box keeps every change; only Ok runs hide_controls.
    values.setDialog(true);
    dialog.CheckBox1->setChecked(true);
    dialog.close();
    EXPECT_TRUE(values.negative);
    // Clearing the box on the main window changes the stored value and brings the lists back at
    // once, without the settings dialog.
    window->CheckBox2->setChecked(false);
    EXPECT_FALSE(values.dialog);
    EXPECT_TRUE(window->ComboBox1->isVisibleTo(window.get()));
}

TEST_F(Forms, WindowSizeAndThumbnails) {
    // Asks for less than the window allows. It has to stay at 600 by 350 or more.
    window->resize(300, 200);
    EXPECT_GE(window->frameGeometry().width(), 600); // measured with the frame
    EXPECT_GE(window->frameGeometry().height(), 350);
    window->resize(900, 600);
    // Lets the layout handle the new size before the strip is measured, as every later number
    // depends on its height.
    QApplication::processEvents();
    const int strip = window->EN1->height();
    // The thumbnail box follows the height of the strip: a strip 300 pixels high gives 240 by 260.
    EXPECT_EQ(window->EN1->thumbnailSize(), QSize(strip - 60, strip - 40));
    addOneBitPage(2550, 3300);
    EXPECT_EQ(window->EN1->thumbnail(0), nullptr); // being made off the window thread
    // A null thumbnail means not ready yet. The test turns the event loop until nothing is
    // pending, and only then must the picture exist and fit the height left for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->EN1->pendingThumbnails() == 0; }, 10000));
    ASSERT_NE(window->EN1->thumbnail(0), nullptr);
    EXPECT_LE(window->EN1->thumbnail(0)->height(), strip - 40);
}

TEST_F(Forms, ControlsCarryTheirTextsAndHints) {
    struct Case {
        QWidget* control;
        const char* text;
        const char* hint;
    };
    const Case cases[] = {
        {window->SpeedButton13, "Select", "Select scanner to use"},
        {window->SpeedButton7, "Help", "Open Help Guide"},
        {window->SpeedButton11, "Exit", "Exit Folvane"},
        {window->SpeedButton3, "", "Rotate Left"},
        {window->SpeedButton4, "", "Rotate Right"},
        {window->SpeedButton6, "", "Delete Selected Page"},
        {window->SpeedButton5, "Clear Document", "Delete All Pages"},
        {window->SpeedButton10, "Settings", "Open program settings"},
        {window->SpeedButton1, "Scan", "Start Scanning"},
        {window->CheckBox2, "Show Scanner Dialog",
         "Show or hide your selected scanners settings dialog"},
        {window->SpeedButton12, "Preview", "Send document to default PDF reader to email or print"},
        {window->SpeedButton2, "Save PDF", "Save scanned PDF"},
    };
    for (const Case& c : cases) {
        // Push buttons and check boxes share this base class, which carries the text, so one table
        // serves both.
        const auto* button = qobject_cast<QAbstractButton*>(c.control);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.text);
        EXPECT_EQ(button->toolTip(), c.hint);
        EXPECT_TRUE(button->isVisible()) << c.text;
    }
    EXPECT_EQ(window->windowTitle(), " Kestu Folvane");
    EXPECT_EQ(window->Label2->text(), "Initializing Scanner...");
    EXPECT_FALSE(window->ComboBox1->isVisible()); // "Show Scanner Dialog" is on
    EXPECT_EQ(window->ComboBox1->currentText(), "200 - Standard");
    EXPECT_EQ(window->ComboBox2->currentText(), "Black & White");
    QStringList menu;
    // A separator is an action with an empty text, so it appears as "" in the list and its place
    // is checked along with the order.
    for (const QAction* action : window->PopupMenu1->actions()) {
        menu << action->text();
    }
    // The strip's own three first, then the page commands after a separator.
    EXPECT_EQ(menu, (QStringList{"Save selected page", "Delete selected page", "Cancel", "",
                                 "View page", "Interleave", "Reverse order"}));
    EXPECT_EQ(window->progressWindow().windowTitle(), "Processing");
    EXPECT_EQ(window->settingsDialog().windowTitle(), "Settings");
}

TEST_F(Forms, HelpAndTestLoadDoNothingWhenTheirFilesAreMissing) {
    window->SpeedButton7->click();
    EXPECT_TRUE(prompts.opened.isEmpty());
    // Points the home folder at the temporary one, so that test.tif is looked for where the test
    // can put it. Before the file exists, the double click leaves the document empty.
    test::ScopedEnvironment home("HOME", dir.path().c_str());
    window->Label3DblClick();
    EXPECT_EQ(window->document().count(), 0);
    const PageImage page = test::RandomOneBitPage(16, 16, 3);
    // With a test.tif in the home folder, its pages are loaded.
    QImage image(16, 16, QImage::Format_Mono);
    image.fill(1);
    ASSERT_TRUE(image.save(file("test.tif")));
    window->Label3DblClick();
    // Loading goes on after the double click has returned, so the page can be counted only when it
    // is over. The label keeps its old text even then.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->loading(); }, 60000));
    EXPECT_EQ(window->document().count(), 1);
    EXPECT_EQ(window->Label3->text(), "0 Page Document");
}

} // namespace
} // namespace folvane
