#include "app/TFormScan.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>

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
    QWidget* progress = nullptr;

    Answer askOkCancel(QWidget*, const QString&, const QString&) override { return Answer::Ok; }
    Answer askYesNo(QWidget*, const QString&, const QString&) override { return Answer::Yes; }
    void tell(QWidget* owner, const QString& text) override {
        messages.push_back({text, owner, progress != nullptr && progress->isVisible()});
    }
    QString askSaveFile(QWidget*, const QString&) override {
        if (saveFiles.empty()) {
            return {};
        }
        QString next = saveFiles.front();
        saveFiles.pop_front();
        return next;
    }
    QString askFolder(QWidget*, const QString&) override { return {}; }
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
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (window->saving()) {
            ++ticksWhileSaving;
        }
    });
    std::vector<std::pair<int, QString>> steps; // bar position and step text as the bar moves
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
        const int scanned = window->document().deliverPage(
            DecodedPage{test::RandomOneBitPage(64, 80, 9)}, PagePlace::End);
        EXPECT_EQ(scanned, 3);
        const PageId scannedId = window->document().pageId(scanned);
        finishSave();
        EXPECT_EQ(test::ListImages(dir.file("three.pdf")),
                  (std::vector<std::string>{"300x400 jpeg", "300x400 jpeg", "300x400 jpeg"}));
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
        EXPECT_FALSE(prompts.messages[0].progressShown);
        EXPECT_EQ(window->document().count(), 2);
    }
}

} // namespace
} // namespace folvane
