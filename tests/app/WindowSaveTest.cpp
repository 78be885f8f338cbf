/*
 * Exercises saving from the main window: how it behaves while a file is written in the background,
 * what it says when that fails, and what ends up in the PDF. A save command returns while the work
 * is still going on, so a test first queues a file name, then gives the command, and turns the
 * event loop with finishSave before it looks at files or messages. The prompts record each message
 * together with the state of the progress window at that moment. The settings are changed between
 * saves, and the window goes by their current values.
 */
#include "app/TFormScan.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace folvane {
namespace {

// Answers the save dialog and writes down every message with what the screen showed then.
class SavePrompts final : public Prompts {
public:
    std::deque<QString> saveFiles;
    struct Message {
        QString text;
        QWidget* owner;
        bool progressShown;
    };
    std::vector<Message> messages;
    QStringList opened;
    // Null until the fixture has built the window, because the progress window belongs to it;
    // tell() checks for that.
    QWidget* progress = nullptr;

    Answer askOkCancel(QWidget*, const QString&, const QString&) override { return Answer::Ok; }
    Answer askYesNo(QWidget*, const QString&, const QString&) override { return Answer::Yes; }
    void tell(QWidget* owner, const QString& text) override {
        // Visibility is read now and stored, since by the time a test looks at the message the
        // progress window may have changed.
        messages.push_back({text, owner, progress != nullptr && progress->isVisible()});
    }
    QString askSaveFile(QWidget*, const QString&) override {
        // With no name queued the dialog answers with an empty string, so a test that expects a
        // file must queue one for each save.
        if (saveFiles.empty()) {
            return {};
        }
        QString next = saveFiles.front();
        saveFiles.pop_front();
        return next;
    }
    QString askFolder(QWidget*, const QString&) override { return {}; }
    // The path is only noted down. The function passed along is never called, so nothing that
    // depends on it happens in these tests.
    void openFile(const QString& path, std::function<void()>) override { opened << path; }
};

class WindowSave : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.file("config").string()));
        window = std::make_unique<TFormScan>(values, prompts);
        prompts.progress = &window->progressWindow();
        window->show();
    }
    QString file(const std::string& name) const {
        return QString::fromStdString(dir.file(name).string());
    }
    void addColourPages(int count, std::int32_t width, std::int32_t height) {
        for (int i = 0; i < count; ++i) {
            // The loop counter is the seed, so the pages differ from each other while every run
            // gets the same ones.
            window->document().deliverPage(
                DecodedPage{test::RandomColourPage(width, height, static_cast<unsigned>(i))},
                PagePlace::End);
        }
    }
    void finishSave() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->saving(); }, 120000));
    }

    test::TempDir dir;
    test::FixedMoment moment;
    test::ScopedEnvironment temp{"TEMP", dir.path().c_str()};
    SettingsValues values;
    SavePrompts prompts;
    std::unique_ptr<TFormScan> window;
};

TEST_F(WindowSave, TheWindowThreadKeepsTurningWhileTheFileIsWritten) {
    addColourPages(8, 900, 1200);
    values.autoclear = false;
    int ticksWhileSaving = 0;
    QTimer probe;
    // A timer with interval 0 fires whenever the event loop has handled what was waiting. If the
    // save held up the window thread, no tick could be counted while saving() is true.
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (window->saving()) {
            ++ticksWhileSaving;
        }
    });
    std::vector<std::pair<int, QString>> steps; // bar position and step text as the bar moves
    // The handler runs inside the bar's change of value, so it pairs each position with the text
    // shown at that instant. For the pairs to come out right, the step's text must be set before
    // the bar moves.
    QObject::connect(
        window->progressWindow().ProgressBar1, &QProgressBar::valueChanged,
        [&](int value) { steps.emplace_back(value, window->progressWindow().Label2->text()); });
    probe.start();
    prompts.saveFiles = {file("out.pdf")};
    window->SpeedButton2->click();
    // The click has returned while the file is still being written.
    EXPECT_TRUE(window->saving());
    EXPECT_TRUE(window->progressWindow().isVisible());
    EXPECT_FALSE(window->SpeedButton5->isEnabled());
    finishSave();
    EXPECT_GT(ticksWhileSaving, 0);
    EXPECT_FALSE(window->progressWindow().isVisible());
    EXPECT_TRUE(window->SpeedButton5->isEnabled());
    EXPECT_EQ(window->Label3->text(), "Document Saved");
    EXPECT_EQ(test::ListImages(dir.file("out.pdf")).size(), 8u);
    // Eight pages give the positions 0 to 8, nine in all: 0 to 7 while the images are compressed,
    // and 8 when the file is being written.
    ASSERT_EQ(steps.size(), 9u);
    for (int i = 0; i <= 8; ++i) {
        EXPECT_EQ(steps[static_cast<std::size_t>(i)].first, i);
        EXPECT_EQ(steps[static_cast<std::size_t>(i)].second,
                  i < 8 ? "Compressing Images" : "Writing PDF to file");
    }
}

TEST_F(WindowSave, APageDeliveredDuringASaveComesAfterItAndIsNotPartOfIt) {
    for (const bool autoclear : {false, true}) {
        SCOPED_TRACE(autoclear ? "clear after saving" : "keep");
        window->document().clear();
        addColourPages(3, 300, 400);
        values.autoclear = autoclear;
        prompts.saveFiles = {file("three.pdf")};
        window->SpeedButton2->click();
        ASSERT_TRUE(window->saving());
        // The late page is one-bit and 64 x 80, unlike the three colour pages of 300 x 400, so it
        // would stand out in the image list if it got into the file.
        const int scanned = window->document().deliverPage(
            DecodedPage{test::RandomOneBitPage(64, 80, 9)}, PagePlace::End);
        EXPECT_EQ(scanned, 3);
        // The id is kept because the position may change: with clearing on, the page moves from 3
        // to 0 when the saved ones are removed.
        const PageId scannedId = window->document().pageId(scanned);
        finishSave();
        EXPECT_EQ(test::ListImages(dir.file("three.pdf")),
                  (std::vector<std::string>{"300x400 jpeg", "300x400 jpeg", "300x400 jpeg"}));
        // Clearing takes away just the three pages that were saved, so the late one is left alone;
        // without clearing all four remain.
        ASSERT_EQ(window->document().count(), autoclear ? 1 : 4);
        EXPECT_EQ(window->document().pageId(window->document().count() - 1), scannedId);
    }
}

TEST_F(WindowSave, AFailureIsToldOverTheMainWindowWithTheProgressWindowGone) {
    addColourPages(2, 50, 40);
    struct Case {
        const char* what;
        std::function<void()> command;
        QString message;
    };
    std::filesystem::create_directory(dir.file("elsewhere"));
    // A link already stands where Preview writes its file, which makes that command fail too,
    // though it asks for no file name.
    std::filesystem::create_symlink(dir.file("elsewhere/x.pdf"), dir.file("Document.pdf"));
    const Case cases[] = {
        {"Save PDF",
         [&] {
             prompts.saveFiles = {file("no/such/folder/a.pdf")};
             window->SpeedButton2->click();
         },
         "Unable to save, Try a different destination"},
        {"Preview", [&] { window->SpeedButton12->click(); },
         "Unable to save to " + file("Document.pdf")},
        {"Save selected page",
         [&] {
             prompts.saveFiles = {file("no/such/folder/b.pdf")};
             window->document().selectPage(0);
             window->SaveSelectedPage1->trigger();
         },
         "Unable to save, Try a different destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.messages.clear();
        c.command();
        finishSave();
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].text.split('\n').front(), c.message); // the reason under it
        EXPECT_EQ(prompts.messages[0].owner, window.get());
        // The progress window has to be hidden before the message is told, not just by the end of
        // the save.
        EXPECT_FALSE(prompts.messages[0].progressShown);
        EXPECT_EQ(window->document().count(), 2);
    }
}

// Each page's MediaBox and drawing, in page order, as the PDF's text has them.
std::vector<std::string> PageBoxesAndDrawings(const std::filesystem::path& pdf) {
    // The PDF is searched as plain text, which works because the page entries and the drawing
    // commands can be read there as they are. The n-th drawing is matched with the n-th box; a
    // page without a drawing keeps its box alone, and surplus drawings are ignored.
    const ByteBuffer bytes = test::ReadFileBytes(pdf);
    const std::string text(bytes.begin(), bytes.end());
    static const std::regex box(R"(/MediaBox \[([0-9 ]+)\])");
    static const std::regex drawing(R"(q\n([0-9 ]+) cm)");
    std::vector<std::string> boxes;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), box);
         it != std::sregex_iterator(); ++it) {
        boxes.push_back((*it)[1]);
    }
    std::size_t page = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), drawing);
         it != std::sregex_iterator(); ++it, ++page) {
        if (page < boxes.size()) {
            // The space before the slash in the expected strings is not added here: it is the last
            // character captured from the box.
            boxes[page] += "/ " + (*it)[1].str();
        }
    }
    return boxes;
}

// "paper" fits each page into the chosen paper (letter), turned for a wide page; "as scanned"
// gives each page its own size at its resolution, the image covering it. Save PDF and Save
// selected page both follow the setting, and going back to "paper" gives the same bytes again.
TEST_F(WindowSave, PagesComeOutOnThePaperOrAtTheirOwnSize) {
    struct PageCase {
        const char* what;
        std::int32_t width;
        std::int32_t height;
        std::int32_t dpi;
        std::string onPaper; // "MediaBox/ drawing"
        std::string asScanned;
    };
    // A drawing reads width 0 0 height x y, in points of 1/72 inch. As scanned, the receipt is 640
    // / 200 * 72 = 230.4, cut to 230, by 1600 / 200 * 72 = 576. On paper the wide page fills 792
    // across, so its height is 792 * 600 / 1800 = 264, and it starts at 612 - 264 = 348, against
    // the top edge.
    const PageCase pages[] = {
        {"letter at 300 dpi", 2550, 3300, 300, "0 0 612 792 / 611 0 0 791 0 1",
         "0 0 612 792 / 612 0 0 792 0 0"},
        {"receipt at 200 dpi", 640, 1600, 200, "0 0 612 792 / 316 0 0 791 0 1",
         "0 0 230 576 / 230 0 0 576 0 0"},
        {"wide page at 150 dpi", 1800, 600, 150, "0 0 792 612 / 792 0 0 264 0 348",
         "0 0 864 288 / 864 0 0 288 0 0"},
    };
    values.autoclear = false;
    values.papersize = 3;
    for (const PageCase& page : pages) {
        window->document().deliverPage(
            DecodedPage{test::RandomColourPage(page.width, page.height, 7), page.dpi, page.dpi},
            PagePlace::End);
    }
    auto saveAll = [&](bool asScanned, const std::string& name) {
        values.pageAsScanned = asScanned;
        prompts.saveFiles = {file(name)};
        window->SpeedButton2->click();
        finishSave();
        EXPECT_EQ(test::QpdfCheck(dir.file(name)), "");
        return PageBoxesAndDrawings(dir.file(name));
    };
    const std::vector<std::string> onPaper = saveAll(false, "paper.pdf");
    const std::vector<std::string> asScanned = saveAll(true, "scanned.pdf");
    // This save comes after one with the other setting, so equal bytes show that nothing of that
    // setting stays behind.
    saveAll(false, "paper-again.pdf");
    EXPECT_EQ(test::ReadFileBytes(dir.file("paper.pdf")),
              test::ReadFileBytes(dir.file("paper-again.pdf")));
    ASSERT_EQ(onPaper.size(), std::size(pages));
    ASSERT_EQ(asScanned.size(), std::size(pages));
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        SCOPED_TRACE(pages[i].what);
        EXPECT_EQ(onPaper[i], pages[i].onPaper);
        EXPECT_EQ(asScanned[i], pages[i].asScanned);

        for (const bool own : {false, true}) {
            values.pageAsScanned = own;
            window->document().selectPage(static_cast<int>(i));
            prompts.saveFiles = {file("one.pdf")};
            window->SaveSelectedPage1->trigger();
            finishSave();
            // The list must hold exactly one entry, which shows that only the selected page was
            // written, with the same box and drawing as in the full document.
            EXPECT_EQ(PageBoxesAndDrawings(dir.file("one.pdf")),
                      std::vector<std::string>{own ? pages[i].asScanned : pages[i].onPaper});
        }
    }
}

} // namespace
} // namespace folvane
