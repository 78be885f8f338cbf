// Text recognised while pages come into the window is kept with each page: a save writes it
// without recognising again, and a turn makes the page wait for its text again.
#include "app/BackgroundRecognition.h"
#include "document/PdfSaveJob.h"
#include "support/TestSupport.h"

#include <QTest>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// One word over the whole of a page `width` x `height` pixels.
PageText OneWord(const std::string& word, std::int32_t width, std::int32_t height) {
    PageText text{width, height, {}};
    TextLine line;
    line.baselineStart = {10, height * 0.5};
    line.baselineEnd = {width - 10.0, height * 0.5};
    line.left = 10;
    line.top = height / 4;
    line.right = width - 10;
    line.bottom = height / 2;
    line.words.push_back({word, line.left, line.top, line.right, line.bottom});
    text.lines.push_back(std::move(line));
    return text;
}

DecodedPage Page(std::int32_t width, std::int32_t height) {
    DecodedPage page;
    page.image = test::RandomOneBitPage(width, height, 7, 5);
    page.resolutionX = 100;
    page.resolutionY = 100;
    return page;
}

std::string PdfPageText(const std::string& pdf, int page) {
    const std::string number = std::to_string(page);
    return test::RunProgram({"pdftotext", "-f", number, "-l", number, pdf, "-"}).output;
}

TEST(KeptText, ASaveWritesTheKeptTextAndRecognisesOnlyThePagesWithout) {
    PageDocument document;
    document.deliverPage(Page(850, 1100), PagePlace::End);
    document.deliverPage(Page(850, 1100), PagePlace::End);
    ASSERT_TRUE(document.setPageText(document.pageId(0), document.pageRevision(0),
                                     std::make_shared<const PageText>(OneWord("kept", 850, 1100))));
    std::atomic<int> calls{0};
    const PageRecogniser recognise = [&calls](const PageImageView& pixels, const PageParams&) {
        ++calls;
        return OneWord("fresh", pixels.width, pixels.height);
    };
    test::TempDir dir;
    const std::string pdf = dir.file("kept.pdf").string();
    WorkerPool pool(2);
    WriteSnapshotPdf(QString::fromStdString(pdf), TakeSnapshot(document), pool, {},
                     {recognise, {}});
    EXPECT_EQ(calls.load(), 1);
    EXPECT_NE(PdfPageText(pdf, 1).find("kept"), std::string::npos) << PdfPageText(pdf, 1);
    EXPECT_EQ(PdfPageText(pdf, 1).find("fresh"), std::string::npos);
    EXPECT_NE(PdfPageText(pdf, 2).find("fresh"), std::string::npos) << PdfPageText(pdf, 2);
}

// Pages already holding text are left alone, the others are recognised as they stand (turned),
// and a turn while a page is being recognised throws that result away.
TEST(KeptText, PagesAreRecognisedInTheBackgroundAndATurnMakesThemWaitAgain) {
    PageDocument document;
    document.deliverPage(Page(300, 200), PagePlace::End);
    ASSERT_TRUE(document.setPageText(document.pageId(0), document.pageRevision(0),
                                     std::make_shared<const PageText>(OneWord("had", 300, 200))));
    document.deliverPage(Page(300, 200), PagePlace::End);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> firstStarted{false};
    WorkerPool pool(2);
    BackgroundRecognition recognition(document, pool);
    recognition.setRecogniser([&](const PageImageView& pixels, const PageParams&) {
        if (++calls == 1) {
            firstStarted = true;
            released.wait();
        }
        return OneWord("seen", pixels.width, pixels.height);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstStarted.load(); }, 10000));
    EXPECT_FALSE(document.index(1).data(PageDocument::HasTextRole).toBool());
    document.selectPage(1);
    document.rotateSelectedRight(); // while its first turn is being recognised
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return document.pageText(1) != nullptr && recognition.inFlight() == 0; }, 10000));
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(document.pageText(1)->width, 200); // recognised as turned
    EXPECT_EQ(document.pageText(0)->lines[0].words[0].text, "had");

    document.rotateSelectedLeft();
    EXPECT_EQ(document.pageText(1), nullptr);
    EXPECT_FALSE(document.index(1).data(PageDocument::HasTextRole).toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return document.pageText(1) != nullptr; }, 10000));
    EXPECT_EQ(document.pageText(1)->width, 300);
    EXPECT_EQ(calls.load(), 3);
}

} // namespace
} // namespace folvane
