// The scan session of the native path against the scripted layer: naming and choosing the
// device, the property writes of a scan, the handling of each page and the removal of empty ones.
#include "ScriptedWiaLayer.h"
#include "scan/twain/ScriptedTwainControl.h"
#include "scan/twain/TwainSession.h"
#include "scan/wia/WiaScanSession.h"
#include "settings/PaperSizes.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace folvane {
namespace {

using test::RecordedWrite;
using test::ScriptedTransfer;

// Runs a scan session against a scripted device layer and checks what reaches the driver and the
// document. A test fills the layer's devices and the settings and then calls the session, which
// drives the acquisition io; pages land in the shared document and texts come back through signals
// into status and countText. The session holds on to the same settings object, so an index it
// stores can be read back from values. Tests prepare settings first, call ConnectStoredDevice
// before Initialisation when a stored device matters, and spin the event loop for work that a
// timer does after the scan.
class WiaSessionTest : public ::testing::Test {
protected:
    // Most tests look at the property writes made without a dialog; a test that wants the device
    // dialog switches it on before scanning.
    WiaSessionTest() { values.dialog = false; }

    // Builds the session on first use, so a test can still change values before construction. The
    // signals are connected after the constructor has run, so a text emitted inside it would not
    // be recorded. Later calls return the same session with its connection and timers.
    WiaScanSession& session() {
        if (!session_) {
            session_ = std::make_unique<WiaScanSession>(io, document, values);
            QObject::connect(session_.get(), &ScanPath::statusTextChanged,
                             [this](const QString& text) { status = text; });
            QObject::connect(session_.get(), &ScanPath::pageCountTextChanged,
                             [this](const QString& text) { countText = text; });
            QObject::connect(session_.get(), &ScanPath::initialisationRequested,
                             [this] { ++timer1Starts; });
        }
        return *session_;
    }
    // The table keeps its sizes as text and the settings take them as text, so no number is
    // rounded here. The index is not checked and must lie inside kPaperSizes.
    void usePaper(int index) {
        values.paperWidthInches = QString::fromUtf8(kPaperSizes[std::size_t(index)].widthInches);
        values.paperHeightInches = QString::fromUtf8(kPaperSizes[std::size_t(index)].heightInches);
    }
    // Puts a page straight into the document, past io and the session, as a page that was there
    // before the scan.
    void addPage() {
        document.deliverPage(DecodedPage{test::RandomOneBitPage(8, 8, 99)}, PagePlace::End);
    }
    // Queues one transfer, presses the scan button and waits up to five seconds for the
    // acquisition to end. The default transfer holds a termination message and no page. The wait
    // also passes at once when no acquisition is running, as after a cancelled dialog. It does not
    // wait for the removal of empty pages, which comes later.
    void scan(ScriptedTransfer transfer = ScriptedTransfer{}.termination()) {
        layer.transfers.push_back(std::move(transfer));
        session().Button3Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !io.acquiring(); }, 5000));
    }

    // Declaration order matters: io refers to layer, document and owner, and the session to io,
    // document and values. Members are destroyed in reverse, so the session goes first and then
    // io, while what they refer to still exists.
    test::ScriptedWiaLayer layer;
    QObject owner;
    PageDocument document;
    SettingsValues values;
    WiaAcquisition io{layer, document, &owner};
    std::unique_ptr<WiaScanSession> session_;
    QString status;
    QString countText;
    int timer1Starts = 0;
};

TEST_F(WiaSessionTest, InitialisationNamesTheDeviceOrReportsThatThereIsNone) {
    session().Initialisation();
    EXPECT_EQ(status, "No WIA Scanners Found !");

    // The devices appear after the first Initialisation, so this also shows that the same session
    // looks at the device list again. Index 1 counts from zero and means Scanner B.
    layer.devices = {test::Scanner("dev0", "Scanner A"), test::Scanner("dev1", "Scanner B")};
    values.wiaconnected = 1;
    session().ConnectStoredDevice();
    session().Initialisation();
    EXPECT_EQ(status, "Scanner B");
    EXPECT_EQ(values.wiaconnected, 1);
}

TEST_F(WiaSessionTest, AStaleStoredIndexGivesWayToTheFirstDevice) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    // With one device the valid indexes end at 0, so 4 points past the list. The replacement index
    // is also written back to the settings, not just used for this connection.
    values.wiaconnected = 4;
    session().ConnectStoredDevice();
    session().Initialisation();
    EXPECT_EQ(status, "Scanner A");
    EXPECT_EQ(values.wiaconnected, 0);
}

TEST_F(WiaSessionTest, TheBestDeviceIsTheFirstScannerAfterACamera) {
    layer.devices = {test::Camera("cam", "Camera A"), test::Scanner("scan", "Scanner B")};
    session().GetBestWiaDevice();
    // GetBestWiaDevice asks for the initialisation through a signal and the fixture merely counts
    // it. That is why the test has to call Initialisation itself before it can expect the name and
    // the stored index.
    EXPECT_EQ(timer1Starts, 1);
    EXPECT_EQ(io.WiaEngine().ConnectedIndex, 1);
    session().Initialisation();
    EXPECT_EQ(status, "Scanner B");
    EXPECT_EQ(values.wiaconnected, 1);

    // Without a scanner, the connection the count made stays.
    layer.devices = {test::Camera("cam", "Camera A")};
    // A separate acquisition is needed because io is already connected to index 1; here index 0
    // can come only from the new search.
    WiaAcquisition other(layer, document, &owner);
    WiaScanSession second(other, document, values);
    QObject::connect(&second, &ScanPath::initialisationRequested, [this] { ++timer1Starts; });
    second.GetBestWiaDevice();
    EXPECT_EQ(other.WiaEngine().ConnectedIndex, 0);
}

TEST_F(WiaSessionTest, CancelledSelectionLeavesNothingConnectedUntilTheInitialisation) {
    layer.devices = {test::Scanner("dev0", "Scanner A"), test::Scanner("dev1", "Scanner B")};
    values.wiaconnected = 1;
    session().ConnectStoredDevice();
    session().SelectSource(); // cancelled
    EXPECT_EQ(io.WiaEngine().DeviceItem, nullptr);
    // The stored index is still 1 here, yet the first device is taken: Initialisation does not go
    // back to the stored choice by itself, and it overwrites that choice with 0.
    session().Initialisation();
    EXPECT_EQ(status, "Scanner A");
    EXPECT_EQ(values.wiaconnected, 0);
}

TEST_F(WiaSessionTest, AScanWithoutDialogWritesThePropertyTableInOrder) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    struct Case {
        int colour;
        std::optional<std::int32_t> dataType;
        int resolution;
        std::int32_t dpi;
    };
    // The colour index maps to a data type (0 to 0, 1 to 2, 2 to 3) and the resolution index to
    // dots per inch (2 to 200, 5 to 600, 0 to 100). The last case has nothing chosen: -1 leaves
    // the data type unwritten and gives 200 dots per inch.
    for (const Case& c : {Case{0, 0, 2, 200}, Case{1, 2, 5, 600}, Case{2, 3, 0, 100},
                          Case{-1, std::nullopt, -1, 200}}) {
        SCOPED_TRACE("colour " + std::to_string(c.colour));
        layer.writes.clear();
        values.color = c.colour;
        values.dpi = c.resolution;
        usePaper(kLetterPaper);
        scan();
        std::vector<RecordedWrite> expected;
        if (c.dataType) {
            expected.push_back({"Flatbed", kWiaIpaDatatype, *c.dataType, true});
        }
        // Letter paper is 8.5 by 11 inches. Multiplying by 17 before halving keeps the integer
        // arithmetic exact: 200 * 17 / 2 is 1700, whereas 17 / 2 alone would drop to 8. The last
        // three rows are the acquisition's own writes, which also occur after a dialog; the
        // handling values 1 and 512 before them belong to the scan without a dialog.
        const std::vector<RecordedWrite> rest = {{"Flatbed", kWiaIpsXres, c.dpi, true},
                                                 {"Flatbed", kWiaIpsYres, c.dpi, true},
                                                 {"Flatbed", kWiaIpsXpos, 0, true},
                                                 {"Flatbed", kWiaIpsYpos, 0, true},
                                                 {"Flatbed", kWiaIpsXextent, c.dpi * 17 / 2, true},
                                                 {"Flatbed", kWiaIpsYextent, c.dpi * 11, true},
                                                 {"Root", kWiaDpsDocumentHandlingSelect, 1, true},
                                                 {"Root", kWiaDpsDocumentHandlingSelect, 512, true},
                                                 {"Root", kWiaDpsDocumentHandlingSelect, 1, true},
                                                 {"Root", kWiaDpsPages, 0, true},
                                                 {"Flatbed", kWiaIpaTymed, 512, true}};
        expected.insert(expected.end(), rest.begin(), rest.end());
        // Compares the order, the target item and the accepted flag as well as the values, so a
        // write that moves, repeats or is refused fails the test.
        EXPECT_EQ(layer.writes, expected);
    }
}

TEST_F(WiaSessionTest, ExtentsArePaperInchesTimesTheResolution) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    struct Case {
        int paper;
        int resolutionIndex;
        std::int32_t width;
        std::int32_t height;
    };
    // Index 5 is 600 dots per inch, so the last case is 11 * 600 = 6600 wide and 17 * 600 = 10200
    // high.
    for (const Case& c :
         {Case{kLetterPaper, 2, 1700, 2200}, Case{0, 3, 2490, 3510}, Case{5, 5, 6600, 10200}}) {
        SCOPED_TRACE(std::string(kPaperSizes[std::size_t(c.paper)].itemText));
        layer.writes.clear();
        usePaper(c.paper);
        values.dpi = c.resolutionIndex;
        scan();
        // Keeps the last value written for each property. A property that was never written reads
        // as 0 and so fails the comparison.
        std::map<WiaPropertyId, std::int32_t> written;
        for (const RecordedWrite& write : layer.writes) {
            written[write.id] = write.value;
        }
        EXPECT_EQ(written[kWiaIpsXextent], c.width);
        EXPECT_EQ(written[kWiaIpsYextent], c.height);
    }
    // The two values work as a pair: 2.5 rules out rounding half up, which would give 3, and 3.5
    // rules out cutting off the fraction, which would also give 3.
    EXPECT_EQ(WiaExtent("2.5", 1), 2); // ties go to the even integer
    EXPECT_EQ(WiaExtent("3.5", 1), 4);
}

TEST_F(WiaSessionTest, WithTheDialogOnlyTheFeederPagesAndMediumAreWrittenAfterIt) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    // Scripts the item picked in the dialog. Without a choice the scripted dialog counts as
    // cancelled.
    layer.devices[0].dialogChoice = std::vector<std::string>{"Flatbed"};
    values.dialog = true;
    addPage();
    // Selecting the only page makes the deselection visible: with the selection kept, the scanned
    // page would land in front of it at index 0.
    document.selectPage(0);
    const PageImage page = test::RandomOneBitPage(8, 8, 1);
    scan(ScriptedTransfer::Pages({test::DibOf(page)}, 16));
    const std::vector<RecordedWrite> expected = {{"Root", kWiaDpsDocumentHandlingSelect, 1, true},
                                                 {"Root", kWiaDpsPages, 0, true},
                                                 {"Flatbed", kWiaIpaTymed, 512, true}};
    EXPECT_EQ(layer.writes, expected);
    const auto dialog =
        std::find(layer.calls.begin(), layer.calls.end(), "device dialog Root flags=4 intent=0");
    const auto firstWrite = std::find(layer.calls.begin(), layer.calls.end(), "write Root 3088=1");
    // If the dialog call were missing, its iterator would be the end and the comparison would
    // fail. The write is known to be there from the comparison of the writes above.
    EXPECT_LT(dialog, firstWrite);
    // The scan started from a deselected document: the page went to the end.
    ASSERT_EQ(document.count(), 2);
    EXPECT_EQ(*document.pageImage(1), page);
    EXPECT_EQ(countText, "2 Page Document");
}

TEST_F(WiaSessionTest, ACancelledDialogAddsNothing) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    values.dialog = true;
    // A marker text shows whether any count was announced at all, even one for an unchanged
    // document.
    countText = "unchanged";
    scan(ScriptedTransfer::Pages({test::DibOf(test::RandomOneBitPage(8, 8, 1))}, 16));
    EXPECT_EQ(document.count(), 0);
    EXPECT_EQ(countText, "unchanged");
    EXPECT_TRUE(layer.writes.empty());
}

TEST_F(WiaSessionTest, EachPageIsSelectedCorrectedAndCounted) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    values.negative = true;
    values.convcolor = true;
    std::vector<PageImage> lineart;
    for (unsigned i = 0; i < 3; ++i) {
        lineart.push_back(test::RandomOneBitPage(24, 6, 40 + i));
    }
    const PageImage colour = test::RandomColourPage(5, 4, 44);
    std::vector<int> selectedAfter;
    // Creates the session before the hook is replaced; otherwise scan() would create it later, and
    // anything its construction sets on io could displace the test's hook.
    session();
    io.OnAfterAcquireBitmap = [&](int index) {
        session().IO1AfterAcquireBitmap(index);
        selectedAfter.push_back(document.selectedIndex().value_or(-1));
    };
    scan(ScriptedTransfer::Pages({test::DibOf(lineart[0]), test::DibOf(lineart[1]),
                                  test::DibOf(lineart[2]), test::DibOf(colour)},
                                 64));
    ASSERT_EQ(document.count(), 4);
    // Each page is selected as it arrives, yet the next one lands behind it and not in front of
    // it.
    EXPECT_EQ(selectedAfter, (std::vector<int>{0, 1, 2, 3}));
    for (int i = 0; i < 3; ++i) {
        PageImage inverted = lineart[static_cast<std::size_t>(i)];
        for (std::uint8_t& byte : inverted.pixels()) {
            byte = static_cast<std::uint8_t>(~byte);
        }
        // Inverting whole bytes also flips the unused bits at the end of a row, so the comparison
        // leaves the padding out.
        EXPECT_EQ(test::RowBitsWithoutPadding(*document.pageImage(i)),
                  test::RowBitsWithoutPadding(inverted))
            << "page " << i;
    }
    const PageImage& grey = *document.pageImage(3);
    const std::uint8_t* pixel = colour.row(1) + 3 * 2;
    // The weights add up to 100 and the division cuts off the fraction. Bytes are stored blue,
    // green, red: for 10, 20, 30 the sum is 630 + 1420 + 80 = 2130, which gives 21. The page is
    // not inverted although negative is set, and it keeps three bytes per pixel.
    const int level = (21 * pixel[2] + 71 * pixel[1] + 8 * pixel[0]) / 100;
    EXPECT_EQ(grey.row(1)[3 * 2], level);
    EXPECT_EQ(grey.row(1)[3 * 2 + 2], level);
    EXPECT_EQ(countText, "4 Page Document");
}

TEST_F(WiaSessionTest, AnUndecodablePageIsRemovedAHundredMillisecondsLater) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    addPage();
    countText = "before";
    ScriptedTransfer transfer;
    // Five bytes in bands of two arrive as 2, 2 and 1. They are too few for a bitmap header, so
    // the page is delivered without pixels.
    transfer.header(kWiaImgFmtMemoryBmp, 0).data({1, 2, 3, 4, 5}, 2).termination();
    QElapsedTimer clock;
    clock.start();
    scan(transfer);
    ASSERT_EQ(document.count(), 2);
    EXPECT_EQ(countText, "before"); // not counted while it is there
    EXPECT_TRUE(session().Timer3.isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return document.count() == 1; }, 10000));
    // The clock started before the scan, so it can only overstate the delay; the limit of 95
    // leaves 5 ms for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 95);
    EXPECT_FALSE(session().Timer3.isActive());
    EXPECT_EQ(countText, "1 Page Document");
    EXPECT_FALSE(document.pageImage(0)->isEmpty());
}

TEST_F(WiaSessionTest, AnEmptyPageGoesEvenWhenALaterPageIsSelectedBeforeTheTimerFires) {
    layer.devices = {test::Scanner("dev0", "Scanner A")};
    const PageImage page = test::RandomOneBitPage(8, 8, 2);
    ScriptedTransfer transfer;
    // The first page has a header and no data, the second is good and the third has three stray
    // bytes. The good page arrives between the two empty ones, so removing just the selected page,
    // or just one page, would not be enough.
    transfer.header(kWiaImgFmtMemoryBmp, 0).newPage();
    transfer.header(kWiaImgFmtMemoryBmp, 0).data(test::DibOf(page), 16).newPage();
    transfer.header(kWiaImgFmtMemoryBmp, 0).data({9, 9, 9}, 16).termination();
    scan(transfer);
    ASSERT_EQ(document.count(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return document.count() == 1; }, 10000));
    EXPECT_EQ(*document.pageImage(0), page);
    EXPECT_EQ(countText, "1 Page Document");
}

TEST_F(WiaSessionTest, WithNoDeviceAScanAddsNothingAndSaysNothing) {
    scan();
    EXPECT_EQ(document.count(), 0);
    // The absence of writes shows that the scan stops before it touches any property, not merely
    // that no page came.
    EXPECT_TRUE(layer.writes.empty());
}

// "Convert Legal to Letter size" cuts a legal-length page on the other path only: the same page
// of 1700 x 2800 becomes 1700 x 2200 there and stays whole here.
TEST_F(WiaSessionTest, TheLegalToLetterCutBelongsToTheOtherPathAlone) {
    values.convletter = true;
    values.negative = true; // so that this path corrects the page at all
    const PageImage legal(1700, 2800, PixelLayout::OneBit);

    layer.devices = {test::Scanner("dev0", "Scanner A")};
    // The band of 1,048,576 bytes holds the page whole: 1700 bits fill 216 bytes with padding, and
    // 2800 such rows need 604,800 bytes plus the header and palette.
    scan(ScriptedTransfer::Pages({test::DibOf(legal)}, 1 << 20));
    ASSERT_EQ(document.count(), 1);
    EXPECT_EQ(document.imageWidth(0), 1700);
    EXPECT_EQ(document.imageHeight(0), 2800);

    const test::TempDir dir; // the other path saves the settings after its scan
    // This path setting is static and applies to the whole process, so it has to come before the
    // settings are saved.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config").string()));
    ScriptedTwainControl control;
    control.sourceNames = {"Scanner A"};
    PageDocument other;
    TwainSession twain(control, values, other, QString::fromStdString(dir.path().string()));
    // At 200 dots per inch the page is 2800 / 200 = 14 inches long, and the expected 2200 rows are
    // 11 inches.
    control.script.push_back(DecodedPage{legal, 200, 200});
    twain.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !twain.scanning(); }, 10000));
    ASSERT_EQ(other.count(), 1);
    EXPECT_EQ(other.imageWidth(0), 1700);
    EXPECT_EQ(other.imageHeight(0), 2200);
}

} // namespace
} // namespace folvane
