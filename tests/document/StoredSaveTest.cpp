#include "document/PageStore.h"
#include "document/PdfSaveJob.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

// A save of a stored document reads the pages the document no longer holds back on its workers:
// each such page counts the pixels its read makes against the save's budget (and those of the
// unturned page while it is turned), so that a bounded save holds only a few at once and writes
// the same file.
TEST(StoredSave, PagesReadBackCountAgainstTheBudgetAndTheFileStaysTheSame) {
    const test::TempDir dir;
    const test::FixedMoment moment; // both files made at the same moment
    PageDocument document;
    document.attachStore(std::make_shared<PageStore>(QString::fromStdString(dir.file("s"))));
    constexpr std::int32_t kWidth = 300;
    constexpr std::int32_t kHeight = 200;
    for (unsigned i = 0; i < 8; ++i) {
        DecodedPage page;
        page.image = test::RandomColourPage(kWidth, kHeight, i);
        document.deliverPage(std::move(page), PagePlace::End);
    }
    document.selectPage(1);
    document.rotateSelectedRight(); // read back and turned
    document.selectPage(7);
    document.rotateSelectedLeft(); // most likely still in memory: turned there
    document.waitForStoredWrites();

    const std::uint64_t bytes = std::uint64_t{3} * kWidth * kHeight;
    const std::vector<SnapshotPage> pages = TakeSnapshot(document);
    int readBack = 0;
    for (const SnapshotPage& page : pages) {
        SCOPED_TRACE(page.id);
        const bool read = !page.source.memory;
        const bool turned = page.source.turns != 0;
        readBack += read ? 1 : 0;
        EXPECT_EQ(page.readPixelBytes, read || turned ? bytes : 0);
        EXPECT_EQ(page.turnPixelBytes, read && turned ? bytes : 0);
    }
    ASSERT_GT(readBack, 0) << "every page still in memory: nothing was read back";

    WorkerPool pool(4);
    const QString unbounded = QString::fromStdString(dir.file("unbounded.pdf"));
    const QString bounded = QString::fromStdString(dir.file("bounded.pdf"));
    WriteSnapshotPdf(unbounded, pages, pool);
    PipelineOptions options;
    options.pixelBudget = bytes; // one page at a time
    WriteSnapshotPdf(bounded, pages, pool, options);
    EXPECT_EQ(test::ReadFileBytes(bounded.toStdString()),
              test::ReadFileBytes(unbounded.toStdString()));
}

} // namespace
} // namespace folvane
