// The main window and the settings dialog as a new user meets them: keys, drops, dark themes,
// the save dialog's folder, and what happens when the desktop cannot open a file.
#include "ScriptedPrompts.h"
#include "app/PanelColours.h"
#include "app/TFormScan.h"
#include "support/PdfTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextLayout>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace folvane {
namespace {

using test::ScriptedPrompts;

// Runs a real window against scripted prompts. Building the window is kept apart from SetUp
// because some tests must destroy it, change the palette or the folders, and build another that
// starts under the new conditions.
class WindowFaults : public ::testing::Test {
public: // the tables of cases below reach into the fixture
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           qtPath(dir.file("config")));
        makeWindow();
    }
    void makeWindow() {
        window = std::make_unique<TFormScan>(values, prompts);
        window->show();
        // The activation event is sent directly, so the window has handled it by the time this
        // returns and does not depend on when, or whether, the platform activates it.
        QEvent activation(QEvent::WindowActivate);
        QApplication::sendEvent(window.get(), &activation);
    }
    static QString qtPath(const std::filesystem::path& path) {
        return QString::fromStdString(path.string());
    }
    QString file(const std::string& name) const { return qtPath(dir.file(name)); }
    // Saves and loads run off the window thread; this turns the event loop until they are done.
    void settle() {
        // A fatal assertion leaves only the function it stands in. After two minutes without an
        // end the test is marked as failed, but its body carries on after settle().
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !window->saving() && !window->loading(); }, 120000));
    }
    void addPages(int count) {
        for (int i = 0; i < count; ++i) {
            // A page is made in two steps, an empty place and then its image, and the count label
            // is brought up to date once at the end. The widths 20, 21, 22 and so on identify the
            // pages in later checks.
            const int index = window->document().appendPage();
            window->document().setPageImage(index, test::RandomOneBitPage(20 + i, 30, 1));
        }
        window->showPageCount();
    }
    std::vector<std::int32_t> pageWidths() {
        std::vector<std::int32_t> widths;
        for (int i = 0; i < window->document().count(); ++i) {
            widths.push_back(window->document().imageWidth(i));
        }
        return widths;
    }

    test::TempDir dir;
    test::FixedMoment moment;
    // Both variables point into the temporary folder, so the preview's Document.pdf and the home
    // folder are found there. They read dir while they are being initialised, so dir must be
    // declared before them; the window comes last and is destroyed first, ahead of the values and
    // prompts it was built with.
    test::ScopedEnvironment temp{"TEMP", dir.path().c_str()};
    test::ScopedEnvironment home{"HOME", dir.path().c_str()};
    SettingsValues values;
    ScriptedPrompts prompts;
    std::unique_ptr<TFormScan> window;
};

TEST_F(WindowFaults, AFileNoProgramCanOpenIsNamedToTheUser) {
    // Builds the whole question expected for a file, with the path and its folder written with the
    // platform's own separators.
    const auto unopened = [](const QString& path) {
        return "Confirm: Unable to open " + QDir::toNativeSeparators(path) +
               "\nNo program could be started to show it. You can open the file yourself; it is "
               "in " +
               QDir::toNativeSeparators(QFileInfo(path).absolutePath()) + ".";
    };
    struct Case {
        const char* what;
        std::function<void(WindowFaults&)> command;
        // A name relative to the temporary folder; the loop turns it into the full path that
        // should be opened.
        std::string openedFile;
    };
    const Case cases[] = {
        {"Preview", [](WindowFaults& t) { t.window->SpeedButton12->click(); }, "Document.pdf"},
        {"Save PDF, then open it",
         [](WindowFaults& t) {
             t.values.autoopen = true;
             t.values.autoclear = false;
             t.prompts.saveFiles = {t.file("saved.pdf")};
             t.window->SpeedButton2->click();
         },
         "saved.pdf"},
    };
    for (const Case& c : cases) {
        for (const bool desktopCanOpen : {true, false}) {
            // The object is assigned to and not replaced, because the window was constructed with
            // this one and goes on asking it. Every round thus starts with empty records and its
            // own answers.
            prompts = ScriptedPrompts();
            prompts.desktopCanOpen = desktopCanOpen;
            prompts.answers = {Prompts::Answer::ShowFolder}; // offered when the file stays shut
            window->document().clear();
            addPages(1);
            c.command(*this);
            settle();
            const QString opened = file(c.openedFile);
            const QString folder = QFileInfo(opened).absolutePath();
            // When the desktop can open files there is one attempt and nothing is asked. When it
            // cannot, the file is tried, the question is answered with ShowFolder, and the folder
            // is tried as well; that fails too, which leads to the message checked last.
            const QStringList expectedOpened =
                desktopCanOpen ? QStringList{opened} : QStringList{opened, folder};
            EXPECT_EQ(prompts.opened, expectedOpened) << c.what;
            EXPECT_EQ(prompts.questions,
                      desktopCanOpen ? QStringList() : QStringList{unopened(opened)})
                << c.what;
            // Not even a folder can be shown: its name is told.
            EXPECT_EQ(prompts.messages, desktopCanOpen
                                            ? QStringList()
                                            : QStringList{"No program could be started to show the "
                                                          "folder " +
                                                          QDir::toNativeSeparators(folder) + "."})
                << c.what;
        }
    }
}

// The WCAG contrast ratio of two colours: 1 for equal ones, 21 for black on white.
double Contrast(QColor a, QColor b) {
    // Each channel is made linear before it is weighted, since the stored values do not grow in
    // step with the light they stand for. The weights add up to 1, so white has luminance 1 and
    // black 0.
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger luminance goes on top, so the order of the two colours does not matter. The 0.05
    // keeps black from dividing by zero: white on black gives 1.05 / 0.05, which is 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between the most common colour of a picture (its background) and any of
// its pixels (the text drawn on it).
double TextContrast(const QImage& picture) {
    // The picture needs at least one pixel, because the most common colour is read from the map
    // without a check. Smoothed edges of letters have weaker contrast than their strokes, so
    // taking the strongest value measures the strokes. A picture of a single colour gives 1.
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            ++counts[picture.pixel(x, y)];
        }
    }
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    double strongest = 1;
    for (const auto& [colour, count] : counts) {
        strongest = std::max(strongest, Contrast(QColor(colour), QColor(background)));
    }
    return strongest;
}

TEST_F(WindowFaults, PanelTextsStayReadableInLightAndDarkThemes) {
    // The palette belongs to the whole application and would carry over into later tests, so it is
    // kept here and put back at the end. The checks in the loop are EXPECT and not ASSERT, so a
    // failure still reaches that step.
    const QPalette desktop = QApplication::palette();
    for (const bool dark : {false, true}) {
        // The old window goes before the palette changes, so that the new one is built from the
        // start under the palette being tested.
        window.reset();
        QApplication::setPalette(dark ? DarkDesktopPalette() : desktop);
        makeWindow();
        QApplication::processEvents();
        const QImage shot = window->grab().toImage();
        const auto textArea = [](QWidget* control) {
            QRect area = control->rect();
            // For a check box only the area of its text is measured. The box and its tick would
            // otherwise count as text and could hide a label that is hard to read.
            if (auto* box = qobject_cast<QCheckBox*>(control)) {
                QStyleOptionButton option;
                option.initFrom(box);
                option.text = box->text();
                area = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            }
            // The picture is of the whole window, so the control's own coordinates are mapped to
            // the window before the piece is cut out.
            return QRect(control->mapTo(control->window(), area.topLeft()), area.size());
        };
        for (QWidget* control :
             std::initializer_list<QWidget*>{window->Label2, window->Label3, window->SpeedButton5,
                                             window->SpeedButton10, window->CheckBox2}) {
            EXPECT_GE(TextContrast(shot.copy(textArea(control))), 4.5)
                << control->objectName().toStdString() << (dark ? " on a dark desktop" : "");
        }
    }
    window.reset();
    QApplication::setPalette(desktop);
}

TEST_F(WindowFaults, SaveDialogStartsInTheDefaultFolderTheLastSaveOrHome) {
    addPages(1);
    // The page has to stay in the document after a save, as the later commands need something to
    // save.
    values.autoclear = false;
    const QString homeFolder = QDir::homePath();
    std::filesystem::create_directory(dir.file("scans"));

    // The six dialogs in order: a cancelled one starts at home and changes nothing, so the second
    // starts at home too and saves into scans. Saving the selected page then starts in scans and
    // saves one folder up, where the next full save starts, so both commands share the last
    // folder. With defsave on, the set folder wins over the last one, while an empty setting is
    // passed over.
    values.defsave = false;
    window->SpeedButton2->click(); // cancelled
    settle();
    prompts.saveFiles = {file("scans/first.pdf")};
    window->SpeedButton2->click();
    settle();
    window->document().selectPage(0);
    prompts.saveFiles = {file("one.pdf")};
    window->SaveSelectedPage1->trigger();
    settle();
    window->SpeedButton2->click(); // cancelled
    settle();
    values.defsave = true;
    values.folderpath = "/some/folder";
    window->SpeedButton2->click();
    settle();
    values.folderpath = "";
    window->SpeedButton2->click();
    settle();

    EXPECT_EQ(prompts.saveDialogFolders,
              (QStringList{homeFolder, homeFolder, file("scans"), qtPath(dir.path()),
                           "/some/folder", qtPath(dir.path())}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("scans/first.pdf")));
}

TEST_F(WindowFaults, EnterAndEscLeaveTheSettingsDialogOpen) {
    TForm5& dialog = window->settingsDialog();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A QDialog normally closes on Escape, and Enter can press its default button. The keys are
    // therefore sent to the dialog itself and to several kinds of control, since the focused
    // widget sees a key first and may handle it differently.
    for (QWidget* focus : std::initializer_list<QWidget*>{&dialog, dialog.Edit1, dialog.Button1,
                                                          dialog.CheckBox1, dialog.ComboBox3}) {
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(focus, key);
            EXPECT_TRUE(dialog.isVisible()) << focus->objectName().toStdString() << " " << key;
            // Shown again after each key, so that one key that closes the dialog does not make all
            // the following checks fail as well.
            dialog.show();
        }
    }
    dialog.Button1->click(); // Ok still closes it
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Kestu Folvane"); // message box titles
}

TEST_F(WindowFaults, TheSmallestWindowIsMeasuredOnItsOuterFrame) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // What the frame adds to the window's inner size. Without a frame both sizes would be equal
    // and the test could not tell which one the minimum applies to; isEmpty() also holds when only
    // one direction adds nothing.
    const QSize frame = window->frameGeometry().size() - window->size();
    ASSERT_FALSE(frame.isEmpty()) << "the platform draws no frame to measure";
    window->resize(300, 200);
    QApplication::processEvents();
    // The request for 300 x 200 is raised until the outer frame is 600 x 350. If the frame adds 2
    // x 30, for example, the inner size ends at 598 x 320. The larger request below is above the
    // minimum and is met exactly, as an inner size.
    EXPECT_EQ(window->frameGeometry().size(), QSize(600, 350));
    window->resize(900, 600);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(900, 600));
}

// The lines a label's text is drawn in at its width.
QStringList DrawnLines(const QLabel& label) {
    QStringList lines;
    const int width = label.contentsRect().width();
    // QTextLayout does not break a line at a newline character, so each paragraph is laid out by
    // itself.
    for (const QString& paragraph : label.text().split('\n')) {
        QTextLayout layout(paragraph, label.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the line's range is read and before the next line is
            // created, because it decides how much text this line takes and where the next one
            // begins.
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    return lines;
}

TEST_F(WindowFaults, SettingsHintsReadAsWholeSentencesWithoutOrphanLines) {
    TForm5& dialog = window->settingsDialog();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QStringList sentences;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        // Hidden labels and those that do not wrap are left out: only wrapped text that is on
        // screen can show an orphan line.
        if (!label->isVisible() || !label->wordWrap()) {
            continue;
        }
        const QStringList lines = DrawnLines(*label);
        // Joined with spaces, the lines give the sentence back wherever it was wrapped, and also
        // where the label's text has a newline of its own. The sentences looked for below can
        // therefore be written without breaks.
        sentences << lines.join(' ');
        if (lines.size() < 2) {
            continue;
        }
        const QFontMetrics metrics(label->font());
        int shortest = std::numeric_limits<int>::max();
        int longest = 0;
        for (const QString& line : lines) {
            shortest = std::min(shortest, metrics.horizontalAdvance(line));
            longest = std::max(longest, metrics.horizontalAdvance(line));
        }
        // No line may be narrower than half the widest one: beside a line of 300 pixels, one of
        // 150 passes and one of 140 fails. Pixels are compared, not characters, as the font need
        // not have equal widths.
        EXPECT_GE(shortest * 2, longest) << lines.join(" / ").toStdString();
    }
    for (const char* sentence :
         {"If you experience problems when using your scanners document feeder and your scanner "
          "is WIA compatible then you can try this option",
          "If your black and white scans are reversed then enable negative image below",
          "These options are applied after a scan is received from your scanner and can be useful "
          "to overide the default options set in your scanning drivers"}) {
        EXPECT_TRUE(sentences.contains(sentence)) << sentence;
    }
}

TEST_F(WindowFaults, TheUsualKeys) {
    struct Case {
        const char* what;
        QKeySequence keys;
        std::function<void(WindowFaults&)> check;
    };
    const Case cases[] = {
        {"Delete asks as the button does", QKeySequence(Qt::Key_Delete),
         [](WindowFaults& t) {
             EXPECT_EQ(t.prompts.questions, QStringList{"Confirm: Delete Page, are you sure ?"});
             // Of the pages 20, 21 and 22 the middle one was selected, so the key has to remove 21
             // and no other.
             EXPECT_EQ(t.pageWidths(), (std::vector<std::int32_t>{20, 22}));
             EXPECT_EQ(t.window->Label3->text(), "2 Page Document");
         }},
        {"Ctrl+S saves", QKeySequence(Qt::CTRL | Qt::Key_S),
         [](WindowFaults& t) {
             EXPECT_EQ(t.prompts.saveDialogFolders.size(), 1);
             EXPECT_TRUE(std::filesystem::exists(t.dir.file("keys.pdf")));
         }},
        {"Ctrl+P previews", QKeySequence(Qt::CTRL | Qt::Key_P),
         [](WindowFaults& t) { EXPECT_EQ(t.prompts.opened, QStringList{t.file("Document.pdf")}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->document().clear();
        prompts = ScriptedPrompts();
        // Every case gets both an answer and a file name, though each key needs at most one of
        // them; the checks look only at what their own command records.
        prompts.answers = {Prompts::Answer::Ok};
        prompts.saveFiles = {file("keys.pdf")};
        values.autoclear = false;
        addPages(3);
        window->document().selectPage(1);
        window->activateWindow(); // the keys belong to the main window when it is active
        // Activation may arrive later through the event loop, so it is waited for; keys sent too
        // early would miss the window's shortcuts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }));
        QTest::keySequence(window->EN1, c.keys);
        settle();
        c.check(*this);
    }
    // While the commands are disabled, their keys do nothing either.
    prompts = ScriptedPrompts();
    window->SpeedButton6->setEnabled(false);
    QTest::keyClick(window->EN1, Qt::Key_Delete);
    EXPECT_TRUE(prompts.questions.isEmpty());
}

// Drags data onto the page strip and drops it; says whether the strip took it.
bool DropOnStrip(TFormScan& window, QMimeData& data) {
    // In a scrolling view the viewport is the widget that receives the drag events, so they are
    // sent there. As in a real drag, a refusal on entering or moving ends it, and no drop is sent.
    QWidget* target = window.EN1->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted()) {
        return false;
    }
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(WindowFaults, ImageFilesDroppedOnTheStripBecomePages) {
    addPages(2);
    window->document().selectPage(1);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(qtPath(test::TestDataPath("text-1.pbm"))),
                   QUrl::fromLocalFile(qtPath(test::TestDataPath("colour.jpg")))});
    ASSERT_TRUE(DropOnStrip(*window, files));
    settle();
    ASSERT_EQ(window->document().count(), 4);
    // In front of the selected page, in the order dropped, as files named at start are.
    EXPECT_EQ(window->document().imageWidth(0), 20);
    EXPECT_EQ(window->document().imageWidth(3), 21);
    // The one-bit image was first in the list and the colour one second, so these two checks prove
    // the order, with the old second page pushed from 1 to 3.
    EXPECT_TRUE(window->document().pageImage(1)->isOneBit());
    EXPECT_FALSE(window->document().pageImage(2)->isOneBit());
    EXPECT_EQ(window->Label3->text(), "4 Page Document");
    EXPECT_TRUE(prompts.messages.isEmpty());

    // A file that is no image is named in a message; the readable ones still come in.
    test::WriteFileBytes(dir.file("notes.txt"), test::Bytes("not a picture"));
    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile(file("notes.txt")),
                   QUrl::fromLocalFile(qtPath(test::TestDataPath("text-1.pbm")))});
    // The strip takes the drop although one of its files will turn out to be no image. That shows
    // only when the files are loaded, so the count and the message are checked after settle().
    EXPECT_TRUE(DropOnStrip(*window, mixed));
    settle();
    EXPECT_EQ(window->document().count(), 5);
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].contains("notes.txt")) << prompts.messages[0].toStdString();

    // Text and links to elsewhere are not taken.
    QMimeData text;
    text.setText("some words");
    EXPECT_FALSE(DropOnStrip(*window, text));
    QMimeData remote;
    remote.setUrls({QUrl("https://example.org/page.png")});
    EXPECT_FALSE(DropOnStrip(*window, remote));
    EXPECT_EQ(window->document().count(), 5);
}

// With a working folder someone else could have put there, Scan used to hand the scanner the
// transfer file /twain; now it says why it cannot scan, and scans nothing.
TEST_F(WindowFaults, ScanSaysSoWhenTheWorkingFolderIsNotSafe) {
    // The order matters: the old window goes first, then its folder is replaced by a link, and
    // only then is the new window built, so that it meets the link from its start.
    window.reset();
    std::filesystem::remove_all(dir.file("Kestu")); // the first window's
    std::filesystem::create_directory(dir.file("elsewhere"));
    std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("Kestu"));
    makeWindow();
    values.nativewia = false;
    window->SpeedButton1->click();
    ASSERT_EQ(prompts.messages.size(), 1) << prompts.messages.join("; ").toStdString();
    EXPECT_EQ(prompts.messages[0], "Cannot scan: the working folder " + file("Kestu") +
                                       " is a link or belongs to another user");
    EXPECT_EQ(window->document().count(), 0);
    // Anything written through the link would appear in the folder it points to, so that is where
    // the check looks.
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere/Tarpel1")));
}

} // namespace
} // namespace folvane
