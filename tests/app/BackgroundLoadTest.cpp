/*
 * Tests that the window loads image files in the background, keeps their order and reports what it
 * cannot read without giving up the rest. Each test writes images of differing widths to a
 * temporary directory, so the widths read back from the document reveal both order and gaps. A
 * load has ended once its callback runs, and the tests turn the event loop for up to 60 seconds
 * until then.
 */
#include "app/TFormScan.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <QImage>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// Gives fixed answers at once, so no dialog can hold up a test.
class NoPrompts final : public Prompts {
public:
    Answer askOkCancel(QWidget*, const QString&, const QString&) override { return Answer::Ok; }
    Answer askYesNo(QWidget*, const QString&, const QString&) override { return Answer::No; }
    void tell(QWidget*, const QString&) override {}
    QString askSaveFile(QWidget*, const QString&) override { return {}; }
    QString askFolder(QWidget*, const QString&) override { return {}; }
    void openFile(const QString&, std::function<void()>) override {}
};

class BackgroundLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // Must precede the window's construction, so that a file-based settings store opened from
        // then on lies in the temporary directory.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.file("config").string()));
        window = std::make_unique<TFormScan>(values, prompts);
        window->show();
    }
    // A colour PNG whose width tells it apart.
    QString page(int width) {
        QImage image(width, 30, QImage::Format_RGB32);
        image.fill(QColor(width % 256, 40, 90));
        const QString path =
            QString::fromStdString(dir.file(std::to_string(width) + ".png").string());
        EXPECT_TRUE(image.save(path));
        return path;
    }
    std::vector<int> widths() const {
        std::vector<int> result;
        for (int i = 0; i < window->document().count(); ++i) {
            result.push_back(window->document().imageWidth(i));
        }
        return result;
    }

    test::TempDir dir;
    SettingsValues values;
    NoPrompts prompts;
    // Declared last and so destroyed first, while the values and prompts it was built with still
    // exist.
    std::unique_ptr<TFormScan> window;
};

TEST_F(BackgroundLoad, PagesArriveInOrderWhileTheWindowTurns) {
    QStringList files;
    // Makes twenty files, with widths 20, 22 and so on up to 58.
    for (int width = 20; width < 60; width += 2) {
        files << page(width);
    }
    const QString broken = QString::fromStdString(dir.file("broken.png").string());
    test::WriteFileBytes(dir.file("broken.png"), test::Bytes("\x89PNG\r\n\x1a\n torn"));
    // The broken file sits between widths 28 and 30, so good pages on both sides show that loading
    // carries on past it.
    files.insert(5, broken);

    int ticksWhileLoading = 0;
    QTimer probe;
    // A zero interval fires whenever the event loop is free, so ticks counted during loading show
    // that the window thread was not blocked.
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (window->loading()) {
            ++ticksWhileLoading;
        }
    });
    QStringList countTexts; // the count text as each page arrives
    QObject::connect(&window->document(), &QAbstractItemModel::rowsInserted, [&] {
        // The label is read on a later turn of the event loop, because this slot may run before
        // the window has updated the text.
        QTimer::singleShot(0, window.get(), [&] { countTexts << window->Label3->text(); });
    });
    std::optional<QStringList> failures;
    probe.start();
    window->loadImageFiles(files, [&](const QStringList& messages) { failures = messages; });
    EXPECT_EQ(window->document().count(), 0); // nothing is read on the window thread
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures.has_value(); }, 60000));
    EXPECT_FALSE(window->loading());
    EXPECT_GT(ticksWhileLoading, 0);

    std::vector<int> expected;
    for (int width = 20; width < 60; width += 2) {
        expected.push_back(width);
    }
    EXPECT_EQ(widths(), expected);
    ASSERT_EQ(failures->size(), 1);
    EXPECT_TRUE(failures->front().contains(broken)) << failures->front().toStdString();
    QTest::qWait(0);
    EXPECT_EQ(window->Label3->text(), "20 Page Document");
    ASSERT_FALSE(countTexts.isEmpty());
    // A first text of one page shows that pages enter singly; adding them in one batch would show
    // a higher count.
    EXPECT_EQ(countTexts.front(), "1 Page Document");
}

TEST_F(BackgroundLoad, PagesGoInFrontOfTheSelectedPage) {
    bool done = false;
    window->loadImageFiles({page(10), page(11)}, [&](const QStringList&) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    // Index 1 is the page of width 11. Three pages inserted before it push it to index 4, and the
    // selection must follow it there.
    window->document().selectPage(1);
    done = false;
    window->loadImageFiles({page(30), page(31), page(32)},
                           [&](const QStringList&) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    EXPECT_EQ(widths(), (std::vector<int>{10, 30, 31, 32, 11}));
    EXPECT_EQ(window->document().selectedIndex(), 4);
}

TEST_F(BackgroundLoad, TheGoodPagesOfAFileOfManyArriveInOrderAndTheBadOneIsNamed) {
    // Widths tell the pages apart; page 3's strip is spoilt.
    std::vector<test::TiffPage> pages;
    for (int i = 0; i < 6; ++i) {
        test::TiffPage page =
            test::TiffPageOf(test::RandomOneBitPage(40 + i, 12, static_cast<unsigned>(i)));
        page.compression = COMPRESSION_CCITTFAX4;
        pages.push_back(page);
    }
    const std::string file = dir.file("pages.tif").string();
    test::WriteTiffFile(file, pages);
    std::uint64_t stripAt = 0;
    std::uint64_t stripBytes = 0;
    {
        TIFF* tiff = TIFFOpen(file.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        // Directories count from zero, so 2 is the third page, of width 42. That width is the one
        // absent from the expected list, and the failure message calls it page 3.
        TIFFSetDirectory(tiff, 2);
        stripAt = TIFFGetStrileOffset(tiff, 0);
        stripBytes = TIFFGetStrileByteCount(tiff, 0);
        TIFFClose(tiff);
    }
    ByteBuffer bytes = test::ReadFileBytes(file);
    // Just the strip's coded data is zeroed. The directories stay intact, so the pages after the
    // spoilt one can still be reached.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(stripAt), stripBytes, 0);
    test::WriteFileBytes(file, bytes);

    std::optional<QStringList> failures;
    window->loadImageFiles({page(10), QString::fromStdString(file), page(11)},
                           [&](const QStringList& messages) { failures = messages; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures.has_value(); }, 60000));
    EXPECT_EQ(widths(), (std::vector<int>{10, 40, 41, 43, 44, 45, 11}));
    ASSERT_EQ(failures->size(), 1);
    EXPECT_TRUE(failures->front().startsWith(QString::fromStdString(file) + ": page 3 "))
        << failures->front().toStdString();
}

} // namespace
} // namespace folvane
