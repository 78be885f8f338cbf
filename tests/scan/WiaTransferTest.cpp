// The banded transfer and page delivery against the scripted layer: bands joined in order, pages
// at new-page and end messages, decoding, where pages go, failures and bad data.
#include "ScriptedWiaLayer.h"
#include "scan/wia/DibWriter.h"
#include "scan/wia/TWiaDataCallBack.h"
#include "scan/wia/WiaAcquisition.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QObject>
#include <QTest>
#include <gtest/gtest.h>

namespace folvane {
namespace {

using test::ScriptedTransfer;

// Drives the acquisition directly, without a session, and checks how a stream of driver messages
// turns into document pages. The scripted layer plays headers, data bands, new-page and
// termination messages into io, which joins the bands, decodes a page when a message closes it,
// places it in the document and then reports its index. The final callback tells whether the
// transfer succeeded, separately from how many pages were kept. Since no session is listening,
// pages without pixels stay in the document and can be checked.
class WiaTransferTest : public ::testing::Test {
protected:
    WiaTransferTest() {
        layer.devices = {test::Scanner("dev0", "Scanner A")};
        io.OnAfterAcquireBitmap = [this](int index) { afterEvents.push_back(index); };
    }

    // Runs one acquisition to its end; returns its result.
    bool acquire(ScriptedTransfer transfer) {
        // Transfers are queued in the layer, so a test can call this several times and each call
        // adds the script for its own run.
        layer.transfers.push_back(std::move(transfer));
        // An optional separates a callback that has not run from one that reported failure. A
        // timeout is reported by the expectation and then counts as false.
        std::optional<bool> result;
        io.AcquireFromWia([&](bool ok) { result = ok; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
        return result.value_or(false);
    }
    // Passes a different last number for each page so that the pages can be told apart. They go in
    // without the acquisition and so leave no entry in afterEvents.
    void addPages(int count) {
        for (int i = 0; i < count; ++i) {
            document.deliverPage(DecodedPage{test::RandomOneBitPage(8, 8, 100u + unsigned(i))},
                                 PagePlace::End);
        }
    }
    // The image pointer is dereferenced unchecked, so the index must exist; tests assert the page
    // count first.
    bool pageIsEmpty(int index) const { return document.pageImage(index)->isEmpty(); }

    test::ScriptedWiaLayer layer;
    QObject owner;
    PageDocument document;
    WiaAcquisition io{layer, document, &owner};
    // Indexes in the order the pages arrived, each as it was at that moment. Nothing clears the
    // list between acquisitions, so a test that runs two has to do it.
    std::vector<int> afterEvents;
};

TEST_F(WiaTransferTest, BandsOfEverySizeAreJoinedInTheOrderTheyArrive) {
    // Both widths need row padding in the bitmap: 37 bits take 5 bytes and are padded to 8, and 13
    // colour pixels take 39 bytes and are padded to 40.
    const PageImage lineart = test::RandomOneBitPage(37, 23, 1);
    const PageImage colour = test::RandomColourPage(13, 7, 2);
    for (const PageImage* page : {&lineart, &colour}) {
        const std::vector<std::uint8_t> dib = test::DibOf(*page);
        // Small bands split the header, the palette and the rows at places with no meaning of
        // their own. The one-bit page has 48 + 23 * 8 = 232 bytes, so bands of 7 end with a single
        // byte; the last size sends the whole page at once.
        for (std::size_t band : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                 std::size_t{64}, dib.size()}) {
            SCOPED_TRACE("band of " + std::to_string(band) + " bytes");
            // Starts each band size with an empty document, so that index 0 is the page just
            // transferred.
            document.clear();
            ASSERT_TRUE(acquire(ScriptedTransfer::Pages({dib}, band)));
            ASSERT_EQ(document.count(), 1);
            EXPECT_EQ(*document.pageImage(0), *page);
        }
    }
}

TEST_F(WiaTransferTest, AFeederTransferGivesItsPagesInOrderEachWithItsEvent) {
    std::vector<PageImage> pages;
    std::vector<std::vector<std::uint8_t>> dibs;
    for (unsigned i = 0; i < 3; ++i) {
        pages.push_back(test::RandomOneBitPage(40, 30, 10 + i));
        dibs.push_back(test::DibOf(pages.back()));
    }
    // Each page has 48 + 30 * 8 = 288 bytes and so arrives in bands of 100, 100 and 88. The short
    // last band must not be filled up from the next page.
    ASSERT_TRUE(acquire(ScriptedTransfer::Pages(dibs, 100)));
    ASSERT_EQ(document.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(*document.pageImage(i), pages[static_cast<std::size_t>(i)]) << "page " << i;
    }
    EXPECT_EQ(afterEvents, (std::vector<int>{0, 1, 2}));
    // The feeder and all its pages are asked for, then the medium, the command, the transfer.
    const std::vector<std::string> expected = {
        "write Root 3088=1", "write Root 3096=0", "write Flatbed 4108=512",
        "command Root flags=0 take-picture", "transfer Flatbed info=28,0"};
    std::vector<std::string> seen;
    // Keeps the calls whose order matters. The longer prefix for the transfer leaves out the entry
    // that marks its end.
    for (const std::string& call : layer.calls) {
        if (call.starts_with("write") || call.starts_with("command") ||
            call.starts_with("transfer Flatbed")) {
            seen.push_back(call);
        }
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(WiaTransferTest, PagesGoInFrontOfTheSelectedPageOrAtTheEnd) {
    addPages(5);
    const PageId selectedId = document.pageId(2);
    document.selectPage(2);
    const PageImage first = test::RandomOneBitPage(16, 4, 21);
    const PageImage second = test::RandomOneBitPage(16, 4, 22);
    ASSERT_TRUE(acquire(ScriptedTransfer::Pages({test::DibOf(first), test::DibOf(second)}, 9)));
    ASSERT_EQ(document.count(), 7);
    EXPECT_EQ(*document.pageImage(2), first);
    EXPECT_EQ(*document.pageImage(3), second);
    // Two pages inserted at index 2 push the selected page to 4. Looking it up by id shows that it
    // is the same page, and the selection moves along with it instead of staying at index 2.
    EXPECT_EQ(document.indexOfPage(selectedId), 4);
    EXPECT_EQ(document.selectedIndex(), 4);
    EXPECT_EQ(afterEvents, (std::vector<int>{2, 3}));

    // With nothing selected the page goes behind the seven already there, which makes its index 7.
    document.deselect();
    afterEvents.clear();
    ASSERT_TRUE(acquire(ScriptedTransfer::Pages({test::DibOf(first)}, 9)));
    EXPECT_EQ(*document.pageImage(7), first);
    EXPECT_EQ(afterEvents, (std::vector<int>{7}));
}

TEST_F(WiaTransferTest, AMediumTheDriverRefusesFallsBackToTheSinglePageOne) {
    // Refuses one value of the property and not the property itself, so the second attempt with
    // another value can succeed.
    layer.devices[0].root->children[0]->refusedValues = {{kWiaIpaTymed, kTymedMultipageCallback}};
    // A flatbed without feeder refuses both feeder settings and still gives its page.
    layer.devices[0].root->refusedProperties = {kWiaDpsDocumentHandlingSelect, kWiaDpsPages};
    const PageImage page = test::RandomOneBitPage(9, 9, 3);
    ASSERT_TRUE(acquire(ScriptedTransfer::Pages({test::DibOf(page)}, 5)));
    EXPECT_EQ(document.count(), 1);
    // The last field says whether the driver accepted the write. Three refusals in a row do not
    // stop the acquisition; the medium is simply tried again with 128 after 512.
    const std::vector<test::RecordedWrite> expected = {
        {"Root", kWiaDpsDocumentHandlingSelect, 1, false},
        {"Root", kWiaDpsPages, 0, false},
        {"Flatbed", kWiaIpaTymed, 512, false},
        {"Flatbed", kWiaIpaTymed, 128, true}};
    EXPECT_EQ(layer.writes, expected);
}

TEST_F(WiaTransferTest, OneBitPolarityFollowsThePalette) {
    // Palette (white, black): bits are inverted so that paper is 1. Palette (black, white): as
    // they come.
    const PageImage page = test::RandomOneBitPage(24, 5, 4);
    std::vector<std::uint8_t> blackWhite = test::DibOf(page);
    // Bytes 40 to 47 are the two palette entries behind the 40-byte header, four bytes each.
    // Inverting swaps white and black, while the fourth byte of each entry, at 43 and 47, is set
    // to 0. The pixel bytes stay untouched, so only the palette differs between the two pages.
    for (std::size_t i = 40; i < 48; ++i) {
        blackWhite[i] = static_cast<std::uint8_t>(~blackWhite[i] & (i % 4 == 3 ? 0 : 0xFF));
    }
    ASSERT_TRUE(acquire(ScriptedTransfer::Pages({test::DibOf(page), blackWhite}, 50)));
    ASSERT_EQ(document.count(), 2);
    EXPECT_EQ(*document.pageImage(0), page);
    // The same bits read with the opposite palette mean the opposite colours, so the expected page
    // is the inverse of the first.
    PageImage kept = page;
    for (std::uint8_t& byte : kept.pixels()) {
        byte = static_cast<std::uint8_t>(~byte);
    }
    EXPECT_EQ(test::RowBitsWithoutPadding(*document.pageImage(1)),
              test::RowBitsWithoutPadding(kept));
}

TEST_F(WiaTransferTest, GreyArrivesAsColourWithEqualChannelsAndTheDeliveredLayoutIsRecorded) {
    const PageImage colour = test::RandomColourPage(11, 6, 5);
    ASSERT_TRUE(acquire(ScriptedTransfer::Pages({test::GreyDibOf(colour, 200)}, 17)));
    ASSERT_EQ(document.count(), 1);
    const PageImage& page = *document.pageImage(0);
    ASSERT_EQ(page.layout(), PixelLayout::Bgr24);
    for (std::int32_t y = 0; y < page.height(); ++y) {
        for (std::int32_t x = 0; x < page.width(); ++x) {
            const std::uint8_t* pixel = page.row(y) + 3 * x;
            // The grey bitmap takes its level from the green byte of the colour page, which is the
            // second of the three.
            EXPECT_EQ(pixel[0], colour.row(y)[3 * x + 1]);
            EXPECT_EQ(pixel[1], pixel[0]);
            EXPECT_EQ(pixel[2], pixel[0]);
        }
    }
    // The parameters describe what the scanner sent, one sample of 8 bits, and not the
    // three-channel image it was turned into. Code that needs the layout in memory has to ask the
    // page image.
    EXPECT_EQ(document.pageParams(0)->BitsPerSample, 8);
    EXPECT_EQ(document.pageParams(0)->SamplesPerPixel, 1);
    EXPECT_EQ(document.pageParams(0)->ResolutionX, 200);
}

TEST_F(WiaTransferTest, JpegDataIsDecodedWithItsMarkerSegments) {
    QImage picture(20, 10, QImage::Format_RGB888);
    picture.fill(QColor(200, 40, 10));
    // Qt writes this text into the file as a comment segment, so there is a marker for the decoder
    // to keep.
    picture.setText("Comment", "from the scanner");
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "JPEG", 95));
    ASSERT_TRUE(acquire(ScriptedTransfer::Pages(
        {std::vector<std::uint8_t>(jpeg.begin(), jpeg.end())}, 33, kWiaImgFmtJpeg)));
    ASSERT_EQ(document.count(), 1);
    EXPECT_EQ(document.pageImage(0)->width(), 20);
    // JPEG is lossy, so the colour is compared within a tolerance of 8.
    EXPECT_NEAR(document.pageImage(0)->row(5)[2], 200, 8); // red, stored third
    EXPECT_FALSE(document.pageParams(0)->JpegMarkers.empty());
}

TEST_F(WiaTransferTest, AFailureAfterTwoPagesKeepsBoth) {
    const PageImage first = test::RandomOneBitPage(16, 8, 6);
    const PageImage second = test::RandomOneBitPage(16, 8, 7);
    ScriptedTransfer transfer =
        ScriptedTransfer::Pages({test::DibOf(first), test::DibOf(second), test::DibOf(first)}, 20);
    transfer.messages.resize(transfer.messages.size() - 3); // the third page breaks off
    transfer.result = kWiaPaperJam;
    // The result is false although pages arrived, so a caller must not read failure as an empty
    // scan. The broken third page is dropped entirely and does not even leave an empty page.
    EXPECT_FALSE(acquire(transfer));
    ASSERT_EQ(document.count(), 2);
    EXPECT_EQ(*document.pageImage(0), first);
    EXPECT_EQ(*document.pageImage(1), second);
}

TEST_F(WiaTransferTest, TheAbortFlagCancelsTheTransferAtItsNextMessage) {
    const PageImage page = test::RandomOneBitPage(16, 8, 8);
    int messages = 0;
    io.OnProgress = [&](int) {
        // One page has 48 + 8 * 4 = 80 bytes, which makes 20 bands of 4, so a stop after the third
        // progress call falls well inside the first page. That is why no page is expected
        // afterwards.
        if (++messages == 3) {
            io.Abort = true;
        }
    };
    EXPECT_FALSE(acquire(ScriptedTransfer::Pages({test::DibOf(page), test::DibOf(page)}, 4)));
    // The cancelled transfer still runs through to its end entry; cancelling does not skip the
    // closing step.
    EXPECT_EQ(layer.calls.back(), "transfer ended");
    EXPECT_NE(std::find(layer.calls.begin(), layer.calls.end(), "cancelled"), layer.calls.end());
    EXPECT_EQ(document.count(), 0);
    // The next acquisition starts with the flag cleared.
    io.OnProgress = {};
    EXPECT_TRUE(acquire(ScriptedTransfer::Pages({test::DibOf(page)}, 4)));
    EXPECT_EQ(document.count(), 1);
}

TEST_F(WiaTransferTest, BytesAfterTheLastNewPageArePutTogetherAsTheLastPage) {
    // Some drivers announce each further page with a new-page message alone, without a header.
    std::vector<PageImage> pages;
    ScriptedTransfer transfer;
    for (unsigned i = 0; i < 3; ++i) {
        pages.push_back(test::RandomOneBitPage(30, 12, 30 + i));
        if (i == 0) {
            transfer.header(kWiaImgFmtMemoryBmp, 0);
        } else {
            // The new-page message both closes the page before it and opens the next one, whose
            // bytes are read in the format of the first header.
            transfer.newPage();
        }
        transfer.data(test::DibOf(pages.back()), 11);
    }
    // No further new-page message follows the third page, so the termination has to close it.
    transfer.termination();
    ASSERT_TRUE(acquire(transfer));
    ASSERT_EQ(document.count(), 3);
    EXPECT_EQ(*document.pageImage(2), pages[2]);
}

// Deliveries that cannot be a page become pages without pixels, which the session removes; the
// pages around them are kept.
TEST_F(WiaTransferTest, BadDeliveriesBecomeEmptyPagesAndTheOthersAreKept) {
    const PageImage good = test::RandomOneBitPage(20, 10, 9);
    const std::vector<std::uint8_t> dib = test::DibOf(good);
    std::vector<std::uint8_t> huge = dib;
    // The width is stored low byte first from byte 4 on: 0x70, 0x11, 0x01 and the remaining 0 give
    // 0x11170, which is 70,000.
    huge[4] = 0x70; // 70,000 pixels wide: wider than any page
    huge[5] = 0x11;
    huge[6] = 0x01;
    std::vector<std::uint8_t> headerDisagrees = dib;
    headerDisagrees[8] = 200; // 200 rows promised, 10 delivered
    // Each function adds the messages of the bad page alone; the loop puts the good pages and the
    // new-page messages around them.
    struct Case {
        const char* what;
        std::function<void(ScriptedTransfer&)> badPage;
    };
    const std::vector<Case> cases = {
        {"an unknown format",
         [&](ScriptedTransfer& t) {
             t.header(WiaGuid{1, 2, 3, {}}, 0).data(dib, 8);
         }},
        {"no bytes at all", [&](ScriptedTransfer& t) { t.header(kWiaImgFmtMemoryBmp, 0); }},
        {"a stream that ends early",
         [&](ScriptedTransfer& t) {
             // The transfer header announces 0 bytes, so it gives no length to compare with. The
             // bitmap needs 48 + 10 * 4 = 88 bytes and 83 arrive, which shows only against the
             // bitmap's own header.
             t.header(kWiaImgFmtMemoryBmp, 0).data({dib.begin(), dib.end() - 5}, 8);
         }},
        {"a bitmap header whose size disagrees with the data",
         [&](ScriptedTransfer& t) { t.header(kWiaImgFmtMemoryBmp, 0).data(headerDisagrees, 8); }},
        {"more bytes than the header announced",
         [&](ScriptedTransfer& t) {
             // Announces 87 bytes for a bitmap of 88. Bands of 8 reach 80 after ten messages, so
             // the limit is passed by one byte in the eleventh.
             t.header(kWiaImgFmtMemoryBmp, static_cast<std::int32_t>(dib.size()) - 1).data(dib, 8);
         }},
        {"a header announcing more than any page",
         [&](ScriptedTransfer& t) { t.header(kWiaImgFmtMemoryBmp, 0x7FFFFFFF).data(dib, 8); }},
        {"a header of the wrong size",
         [&](ScriptedTransfer& t) {
             t.header(kWiaImgFmtMemoryBmp, 0);
             // Changes the first byte of the header message just added, so this has to happen
             // before data() appends further messages.
             t.messages.back().bytes[0] = 40;
             t.data(dib, 8);
         }},
        {"a page larger than any page",
         [&](ScriptedTransfer& t) { t.header(kWiaImgFmtMemoryBmp, 0).data(huge, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        document.clear();
        ScriptedTransfer transfer;
        transfer.header(kWiaImgFmtMemoryBmp, static_cast<std::int32_t>(dib.size())).data(dib, 8);
        transfer.newPage();
        c.badPage(transfer);
        transfer.newPage();
        transfer.header(kWiaImgFmtMemoryBmp, static_cast<std::int32_t>(dib.size())).data(dib, 8);
        transfer.termination();
        // A bad page is not a failed transfer: the acquisition still reports success and goes on
        // to the page behind it.
        ASSERT_TRUE(acquire(transfer));
        ASSERT_EQ(document.count(), 3);
        EXPECT_EQ(*document.pageImage(0), good);
        // The bad page holds its place at index 1, so the pages around it keep the order in which
        // they were delivered.
        EXPECT_TRUE(pageIsEmpty(1));
        EXPECT_EQ(*document.pageImage(2), good);
    }
}

TEST_F(WiaTransferTest, ARefusedPageKeepsNoneOfItsBytes) {
    // A stream far past what its header promised is dropped as it comes, not gathered.
    TWiaEngine& engine = io.WiaEngine();
    // Built directly, with nothing to receive pages, so that the test can look into the buffer
    // between the messages and the end of a page.
    TWiaDataCallBack callback(engine, {});
    WiaDataHeader header;
    header.format = kWiaImgFmtMemoryBmp;
    header.bufferSize = 1000;
    const auto bytes = header.bytes();
    callback.BandedDataCallback(kItMsgDataHeader, 0, 0, 0, 28, bytes.data());
    const std::vector<std::uint8_t> band(600, 0);
    // The header promised 1000 bytes. The second band would bring the total to 1200, and all fifty
    // together would be 30,000.
    for (int i = 0; i < 50; ++i) {
        callback.BandedDataCallback(kItMsgData, 0, 0, 0, 600, band.data());
    }
    EXPECT_TRUE(callback.Buffer.empty());
    // Clearing a vector normally keeps its memory, so a capacity of 0 shows that the storage
    // itself was given back.
    EXPECT_EQ(callback.Buffer.capacity(), 0u);
}

TEST_F(WiaTransferTest, ADeviceThatVanishesMidTransferLeavesTheEarlierPages) {
    const PageImage page = test::RandomOneBitPage(20, 10, 11);
    ScriptedTransfer transfer = ScriptedTransfer::Pages({test::DibOf(page), test::DibOf(page)}, 8);
    transfer.messages.resize(transfer.messages.size() - 4); // gone inside the second page
    // A lost device is treated like a paper jam: the complete page stays, the unfinished one is
    // dropped and the result is false.
    transfer.result = kWiaDeviceGone;
    EXPECT_FALSE(acquire(transfer));
    ASSERT_EQ(document.count(), 1);
    EXPECT_EQ(*document.pageImage(0), page);
}

TEST_F(WiaTransferTest, MessagesArriveThroughTheEventLoopAndASecondAcquisitionWaits) {
    layer.asynchronous = true;
    const PageImage page = test::RandomOneBitPage(20, 10, 12);
    // Queued by hand because acquire() would wait for the end, and this test has to look at the
    // state while the transfer is still running.
    layer.transfers.push_back(ScriptedTransfer::Pages({test::DibOf(page), test::DibOf(page)}, 8));
    std::optional<bool> result;
    io.AcquireFromWia([&](bool ok) { result = ok; });
    EXPECT_EQ(document.count(), 0); // nothing has arrived yet: the window thread goes on
    EXPECT_TRUE(io.acquiring());
    std::optional<bool> second;
    io.AcquireFromWia([&](bool ok) { second = ok; });
    // The refusal comes before the call returns, with no event loop in between. An optional
    // without a value does not equal false, so this also proves that the callback ran.
    EXPECT_EQ(second, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    // The refused second request leaves the running transfer alone, which still delivers both
    // pages.
    EXPECT_TRUE(*result);
    EXPECT_EQ(document.count(), 2);
    EXPECT_FALSE(io.acquiring());
}

} // namespace
} // namespace folvane
