/*
 * Exercises a page document through its public calls: adding, deleting, arranging, turning and
 * saving pages, and what becomes of the selection meanwhile. Most tests fill a document with small
 * images whose widths differ, then read the widths back to tell which page stands where. Refused
 * calls are checked twice over, for the exception and for the document or file being left as it
 * was. The saving tests run in a temporary folder and inspect the bytes of the PDF.
 */
#include "document/PageDocument.h"

#include "document/DocumentError.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <filesystem>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// A document of `n` pages, each with a distinct small 1-bit image.
void Fill(PageDocument& document, int n) {
    // Widths run 8, 9, 10 and so on, which the tests below rely on to recognise pages. Appending
    // selects the new page, so the last one is selected on return.
    for (int i = 0; i < n; ++i) {
        const int index = document.appendPage();
        document.setPageImage(index, test::RandomOneBitPage(8 + i, 4, static_cast<unsigned>(i)));
    }
}

TEST(PageDocument, AppendSelectsTheNewPageAndTakesTheCodingFieldsOfThePageBefore) {
    PageDocument document;
    EXPECT_EQ(document.appendPage(), 0);
    const PageParams& fresh = *document.pageParams(0);
    EXPECT_EQ(fresh.PaperWidth, 595);
    EXPECT_EQ(fresh.PaperHeight, 842);
    EXPECT_EQ(fresh.JpegQuality, 80);
    EXPECT_EQ(fresh.PageCompression, CompressG4);

    // Sets fields of both kinds: JPEG quality and subsampling pass to the next page, while
    // compression, paper size, resolution and Creator start again from their defaults.
    PageParams& jpegPage = *document.pageParams(0);
    jpegPage.PageCompression = CompressJpeg;
    jpegPage.JpegQuality = 60;
    jpegPage.JpegSubsampling = 2;
    jpegPage.PaperWidth = 612;
    jpegPage.ResolutionX = 300;
    jpegPage.Creator = "me";

    EXPECT_EQ(document.appendPage(), 1);
    EXPECT_EQ(document.selectedIndex(), 1);
    const PageParams& next = *document.pageParams(1);
    EXPECT_EQ(next.PageCompression, CompressG4);
    EXPECT_EQ(next.JpegQuality, 60);
    EXPECT_EQ(next.JpegSubsampling, 2);
    EXPECT_EQ(next.PaperWidth, 595);
    EXPECT_EQ(next.PaperHeight, 842);
    EXPECT_EQ(next.ResolutionX, 0);
    EXPECT_EQ(next.Creator, "");
}

TEST(PageDocument, InsertTakesTheCodingFieldsOfThePageAtItsPosition) {
    PageDocument document;
    Fill(document, 2);
    document.pageParams(0)->JpegQuality = 33;
    document.pageParams(1)->JpegQuality = 44;
    document.selectPage(0);
    // Position 1 held the page with quality 44, so the new page takes 44 and pushes that page to
    // position 2. Unlike appending, inserting leaves the selection on the page that had it.
    EXPECT_EQ(document.insertPage(1), 1);
    EXPECT_EQ(document.pageParams(1)->JpegQuality, 44);
    EXPECT_EQ(document.selectedIndex(), 0);
    document.insertPage(0);
    EXPECT_EQ(document.pageParams(0)->JpegQuality, 33);
    EXPECT_EQ(document.selectedIndex(), 1); // the same page, moved along
    EXPECT_EQ(document.count(), 4);
    EXPECT_THROW(document.insertPage(9), DocumentError);
}

TEST(PageDocument, SelectionAfterDelete) {
    struct Case {
        const char* what;
        int selected; // -1: none
        int deleted;
        std::optional<int> expected;
        int expectedImageWidth; // width of the selected page's image, telling which page it is
    };
    // The three pages are 8, 9 and 10 wide. Deleting the selected last page selects the one before
    // it (index 1, width 9); deleting the selected first page selects the one that moves into its
    // place (index 0, width 9). When page 0 goes while page 2 is selected, the index drops to 1
    // but the width stays 10, so it is still the same page.
    const Case cases[] = {
        {"selected last of three", 2, 2, 1, 9},       {"selected first of three", 0, 0, 0, 9},
        {"another page before it", 2, 0, 1, 10},      {"another page after it", 0, 1, 0, 8},
        {"nothing selected", -1, 1, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        PageDocument document;
        Fill(document, 3);
        if (c.selected < 0) {
            document.deselect();
        } else {
            document.selectPage(c.selected);
        }
        document.deletePage(c.deleted);
        EXPECT_EQ(document.count(), 2) << c.what;
        EXPECT_EQ(document.selectedIndex(), c.expected) << c.what;
        if (c.expected) {
            EXPECT_EQ(document.selectedImage()->width(), c.expectedImageWidth) << c.what;
        }
    }
    // With no neighbour left to take over, the selection becomes empty.
    PageDocument single;
    Fill(single, 1);
    single.deletePage(0);
    EXPECT_EQ(single.selectedIndex(), std::nullopt);
}

TEST(PageDocument, QueriesOutsideTheDocumentGiveNothing) {
    PageDocument document;
    Fill(document, 2);
    // Index 2 is the first one past the end of a document of two pages.
    for (int index : {-1, 2, 100}) {
        EXPECT_EQ(document.pageParams(index), nullptr);
        EXPECT_EQ(document.imageWidth(index), 0);
        EXPECT_EQ(document.imageHeight(index), 0);
    }
    // The spy is created after Fill, so the selections made by appending are not counted. An index
    // outside the document is ignored here, whereas insertPage throws for one.
    QSignalSpy selection(&document, &PageDocument::selectionChanged);
    document.selectPage(1); // already selected
    document.selectPage(7);
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(document.selectedIndex(), 1);

    document.appendPage(); // a page without an image yet
    EXPECT_EQ(document.selectedImage(), nullptr);
    document.deselect();
    EXPECT_EQ(document.selectedImage(), nullptr);
    document.clear();
    EXPECT_EQ(document.count(), 0);
    EXPECT_EQ(document.selectedIndex(), std::nullopt);
}

// The positions, counted from 1, that the pages of the document now stood at before.
std::vector<int> FormerPositions(const PageDocument& document) {
    // Valid only while the pages keep the images Fill gave them, unturned: a turned page would be
    // 4 wide and give -3.
    std::vector<int> positions;
    for (int i = 0; i < document.count(); ++i) {
        positions.push_back(document.imageWidth(i) - 7); // Fill gives page i the width 8 + i
    }
    return positions;
}

TEST(PageDocument, InterleaveAndReverseOrder) {
    struct Case {
        const char* what;
        int count;
        bool interleave; // or reverse
        std::vector<int> expected;
    };
    // With ten pages, 1 to 5 are fronts and 6 to 10 are backs scanned from the last sheet, so 10
    // is the back of 1 and 9 the back of 2. With five, the fronts are 1 to 3 and the backs 4 and
    // 5, which leaves 3 alone at the end.
    const Case cases[] = {
        {"five fronts, five backs last to first", 10, true, {1, 10, 2, 9, 3, 8, 4, 7, 5, 6}},
        {"a last front without its back", 5, true, {1, 5, 2, 4, 3}},
        {"one page", 1, true, {1}},
        {"reverse", 4, false, {4, 3, 2, 1}},
        {"reverse, odd", 3, false, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        PageDocument document;
        Fill(document, c.count);
        document.selectPage(0);
        // The id stays with the page while its index changes: reversing four pages moves the
        // selected one from index 0 to 3, and the selection must follow.
        const PageId selected = document.pageId(0);
        document.arrangePages(c.interleave ? PageDocument::InterleavedOrder(c.count)
                                           : PageDocument::ReversedOrder(c.count));
        EXPECT_EQ(FormerPositions(document), c.expected) << c.what;
        EXPECT_EQ(document.pageId(*document.selectedIndex()), selected) << c.what;
    }
    PageDocument empty;
    empty.arrangePages(PageDocument::InterleavedOrder(0));
    EXPECT_EQ(empty.count(), 0);
}

TEST(PageDocument, AnOrderThatIsNotOfTheDocumentIsRefused) {
    // For three pages an order must hold 0, 1 and 2 once each. These are too short, repeat an
    // index, run past the end and go below zero.
    const std::vector<int> orders[] = {{0, 1}, {0, 1, 1}, {0, 2, 3}, {2, -1, 0}};
    for (const std::vector<int>& order : orders) {
        PageDocument document;
        Fill(document, 3);
        EXPECT_THROW(document.arrangePages(order), DocumentError);
        EXPECT_EQ(FormerPositions(document), (std::vector<int>{1, 2, 3}));
    }
}

TEST(PageDocument, QuarterTurns) {
    PageDocument document;
    document.rotateSelectedLeft(); // empty document: nothing happens
    const int index = document.appendPage();
    // Its height of 3508 is not a multiple of 8, so once turned the 1-bit rows end in a partly
    // used byte.
    const PageImage original = test::RandomOneBitPage(2480, 3508, 5);
    document.setPageImage(index, original);
    document.rotateSelectedRight();
    EXPECT_EQ(document.imageWidth(0), 3508);
    EXPECT_EQ(document.imageHeight(0), 2480);
    EXPECT_TRUE(document.selectedImage()->isOneBit());
    // Three more right turns make four in all, a full circle, which must restore the image pixel
    // for pixel.
    for (int i = 0; i < 3; ++i) {
        document.rotateSelectedRight();
    }
    EXPECT_EQ(*document.pageImage(0), original);
    document.rotateSelectedLeft();
    document.rotateSelectedRight();
    EXPECT_EQ(*document.pageImage(0), original);

    document.deselect();
    document.rotateSelectedLeft();
    EXPECT_EQ(*document.pageImage(0), original);
}

TEST(PageDocument, SavingWritesEveryPageAndReplacesTheFileOnlyWhenComplete) {
    test::FixedMoment moment;
    test::TempDir dir;
    PageDocument document;
    Fill(document, 3);
    const QString target = QString::fromStdString(dir.file("out.pdf").string());
    document.savePdfToFile(target);
    const ByteBuffer saved = test::ReadFileBytes(dir.file("out.pdf"));
    EXPECT_EQ(test::QpdfCheckBytes(saved), "");
    EXPECT_NE(std::string(saved.begin(), saved.end()).find("/Count 3\n"), std::string::npos);

    // A page the writer refuses: the old file stays and nothing else is left in the folder.
    document.pageParams(1)->PageCompression = static_cast<TPageCompression>(9);
    // The refused page is the second of three, so the failure comes from a document whose first
    // page is valid. The single entry counted below is out.pdf itself, which rules out a leftover
    // temporary file.
    EXPECT_ANY_THROW(document.savePdfToFile(target));
    EXPECT_EQ(test::ReadFileBytes(dir.file("out.pdf")), saved);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    // A folder that does not exist.
    EXPECT_THROW(document.savePdfToFile(QString::fromStdString(dir.file("no/such.pdf").string())),
                 DocumentError);
    // A document without pages is refused too, and the earlier file at the target must survive the
    // attempt.
    PageDocument empty;
    EXPECT_THROW(empty.savePdfToFile(target), DocumentError);
    EXPECT_EQ(test::ReadFileBytes(dir.file("out.pdf")), saved);
}

TEST(PageDocument, SavingOnePage) {
    test::FixedMoment moment;
    test::TempDir dir;
    const PageImage page = test::RandomColourPage(20, 10, 8);
    PageParams params;
    params.PageCompression = CompressJpeg;
    SavePageToPdfFile(QString::fromStdString(dir.file("one.pdf").string()), page, params);
    const ByteBuffer saved = test::ReadFileBytes(dir.file("one.pdf"));
    EXPECT_EQ(test::QpdfCheckBytes(saved), "");
    // DCTDecode is the PDF filter name for JPEG data, so finding it shows that the requested
    // compression was used.
    EXPECT_NE(std::string(saved.begin(), saved.end()).find("/DCTDecode"), std::string::npos);
}

} // namespace
} // namespace folvane
