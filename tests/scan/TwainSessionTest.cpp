// The TWAIN scan session against the scripted control: what it writes, in which order, and what
// becomes of each image.

#include "scan/twain/TwainSession.h"

#include "document/PageDocument.h"
#include "scan/common/ScanTexts.h"
#include "scan/twain/ScriptedTwainControl.h"
#include "scan/twain/TransferFile.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsValues.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace folvane {
namespace {

// Drives a real session against a control that records every call made to it and plays back images
// or failures queued in its script. A test sets the control's properties and the settings, calls
// scan() or postScan(), and lets settle() run the event loop until the transfer lane has answered.
// It then compares the recorded calls, the messages and the document. The session sees settings
// changed after SetUp, so tests edit `values` freely between scans. The session is declared after
// the control, settings and document it is given, so it is destroyed before them.
class TwainSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings are redirected into the temporary folder before the session exists, so what a
        // scan saves neither reaches the user's own settings nor carries over into the next test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.file("config").string()));
        folder = QString::fromStdString(dir.path().string());
        session = std::make_unique<TwainSession>(control, values, document, folder);
        QObject::connect(session.get(), &TwainSession::message,
                         [this](const QString& text) { messages << text; });
        QObject::connect(session.get(), &TwainSession::pageCountTextChanged,
                         [this](const QString& text) { countText = text; });
        QObject::connect(session.get(), &TwainSession::initialisationRequested,
                         [this] { ++initialisations; });
        QObject::connect(session.get(), &TwainSession::selectedPageCentringRequested,
                         [this] { ++centrings; });
        // One named source is the starting point, because a blank name makes scan() refuse before
        // it reaches the control. Tests about missing scanners replace this list.
        control.sourceNames = {"Virtual test scanner"};
        values.dialog = false;
    }

    static DecodedPage OneBitPage(int width, int height) {
        return DecodedPage{PageImage(width, height, PixelLayout::OneBit), 200, 200};
    }

    // Scans the script and returns the calls made to the control.
    QStringList scan() {
        // Calls left from an earlier scan or from start() are dropped first, so the returned list
        // can be compared whole, order included.
        control.calls.clear();
        session->scan();
        settle();
        return control.calls;
    }

    // Until the transfer files read so far have become pages (or messages) and a scan that
    // ended has told so.
    void settle() {
        // A marker is put in the lane behind the work already posted, and its answer comes through
        // this thread's event loop. That is why the wait has to process events: simply sleeping
        // would keep the answer from arriving. After ten seconds the test is failed instead of
        // hanging.
        bool done = false;
        control.transferLane().whenDone(&control, [&done] { done = true; });
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        ASSERT_TRUE(done);
    }

    test::TempDir dir;
    QString folder;
    ScriptedTwainControl control;
    SettingsValues values;
    PageDocument document;
    std::unique_ptr<TwainSession> session;
    QStringList messages;
    QString countText;
    int initialisations = 0;
    int centrings = 0;
};

// The list is compared as a whole, so a start that wrote anything more, or started the device
// before giving the name, would fail.
TEST_F(TwainSessionTest, StartNamesTheProductThenStartsTheDevice) {
    session->start();
    EXPECT_EQ(control.calls, (QStringList{"write appProductName Folvane", "startDevice"}));
}

// The settings hold list positions, not the values written: dpi 3 becomes resolution 300 and
// papersize 4 becomes a layout of 8.5 by 14. File transfer is mode 2 and needs its file name and
// format written as well. The feeder lines come from feederReady being 1.
TEST_F(TwainSessionTest, ScanWithoutTheDialogWritesEveryPropertyInOrder) {
    values.filetrx = true;
    values.dpi = 3;
    values.color = 2;
    values.papersize = 4; // legal
    control.values[TwainProperty::feederReady] = 1;
    EXPECT_EQ(scan(), (QStringList{"openDataSource", "write transferMode 2",
                                   "write fileName " + folder + "/twain", "write fileFormat 2",
                                   "write maxImages 1", "write autoCleanBuffer 1", "write showUI 0",
                                   "write resolution 300", "write pixelType 2",
                                   "setImageLayout 0 0 8.5 14", "write feederEnabled 1",
                                   "write xferCount -1", "write autoFeed 1", "acquire"}));
    // The source stays open: the next scan does not open it again.
    EXPECT_FALSE(scan().contains("openDataSource"));
}

// The source is marked open beforehand, so no openDataSource call leads the list. Compared with a
// scan without the dialog, showUI is 1 and disableAfterAcquire is written as the last step before
// acquire.
TEST_F(TwainSessionTest, ScanWithTheDialogGivesItTheSettingsToStartFrom) {
    values.dialog = true;
    control.values[TwainProperty::feederReady] = 1;
    control.values[TwainProperty::dataSourceOpen] = 1;
    // Memory transfer writes only the transfer mode, leaving file name and format alone.
    EXPECT_EQ(
        scan(),
        (QStringList{"write transferMode 0", "write maxImages 1", "write autoCleanBuffer 1",
                     "write showUI 1", "write resolution 200", "write pixelType 0",
                     "setImageLayout 0 0 8.5 11", "write feederEnabled 1", "write xferCount -1",
                     "write autoFeed 1", "write disableAfterAcquire 1", "acquire"}));
}

TEST_F(TwainSessionTest, ScanDeselectsBeforeAcquiringAndSavesTheSettingsAfter) {
    document.deliverPage(OneBitPage(8, 8), PagePlace::End);
    bool deselectedAtAcquire = false;
    // The lambda keeps the latest selection change, whenever it comes. Since the acquire fails and
    // no page is scripted, no new page arrives to be selected, and the deselection made by the
    // scan remains the last change seen.
    QObject::connect(&document, &PageDocument::selectionChanged,
                     [&](std::optional<int> index) { deselectedAtAcquire = !index.has_value(); });
    control.acquireFails = true; // dropped without a word
    values.dpi = 5;
    scan();
    EXPECT_TRUE(deselectedAtAcquire);
    EXPECT_FALSE(document.selectedIndex().has_value());
    EXPECT_TRUE(messages.isEmpty());
    // The settings are saved even though the acquire failed, so saving does not depend on an image
    // coming back.
    EXPECT_EQ(ReadSetting("dpi"), "5");
}

// The positions -1 and 6 lie just beyond either end of the list, and 99 is far outside it.
// Position 0 is a real entry giving 100, so code that took zero for "not set" would fall back to
// 200 and fail the last check.
TEST_F(TwainSessionTest, ResolutionOutsideTheListScansAt200) {
    for (int index : {-1, 6, 99}) {
        values.dpi = index;
        EXPECT_TRUE(scan().contains("write resolution 200")) << index;
    }
    values.dpi = 0;
    EXPECT_TRUE(scan().contains("write resolution 100"));
}

TEST_F(TwainSessionTest, PaperOutsideTheTableMakesNoLayoutCall) {
    for (int index : {-1, 6}) {
        values.papersize = index;
        // The calls are joined into one string because QStringList::contains matches whole
        // entries, and a layout call carries its measurements in its text. Searching the list for
        // the bare name would find nothing even if the call had been made.
        EXPECT_FALSE(scan().join(';').contains("setImageLayout")) << index;
    }
    values.papersize = 0;
    EXPECT_TRUE(scan().contains("setImageLayout 0 0 8.3 11.7"));
}

// Both 2 and -1 are non-zero, so testing the property for mere truth would enable the feeder here.
// The scans with feederReady at 1 show the other side of the rule.
TEST_F(TwainSessionTest, FeederPropertiesOnlyWhenFeederReadyIsExactlyOne) {
    for (int ready : {0, 2, -1}) {
        control.values[TwainProperty::feederReady] = ready;
        EXPECT_FALSE(scan().join(';').contains("feeder")) << ready;
    }
}

// The name is made of spaces, a tab and line ends, so it counts as blank only once white space is
// trimmed. An empty-name check alone would take it for a scanner.
TEST_F(TwainSessionTest, BlankSourceNameMeansNoScanner) {
    control.sourceNames = {" \t\r\n "};
    session->initialise();
    EXPECT_EQ(session->statusText(), kNoScannersFound);
    ASSERT_EQ(messages.size(), 1);
    // The whole message, word for word, ending with the support address of the settings.
    WriteSetting("supportemail", "help@folvane.example");
    // The address is read when the message is made: initialising again after the setting changes
    // is enough to show the new one. The earlier message is cleared so that index 0 is the new
    // text.
    messages.clear();
    session->initialise();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toStdString(),
              "No Scanning devices have been found on your system\r\n\r\n"
              "If this is a newly installed PC or Scanner then most likely the device drivers are "
              "not installed please contact your device manufacturers for drivers/support\r\n\r\n"
              "If yor scanner has been working and this problem has just started then try the "
              "actions below:\r\n\r\n"
              "1) Exit \"Folvane\" and restart it, then press the \"Select\" button and re-select "
              "your scanner\r\n"
              "2) Check your scanner USB lead is connected securely then reboot your PC\r\n"
              "3) Power your scanner/MFD off and on but do not just use the standby button. "
              "Actually unplug it from the mains for 10 seconds\r\n"
              "4) If none of the above work you can contact support at help@folvane.example");
    // Scan then says so and touches neither the control nor the settings.
    values.dpi = 4;
    // A new dpi is chosen first so that a save would leave a trace. The scan must return before
    // both of its usual effects, the calls to the control and the saving of settings.
    EXPECT_TRUE(scan().isEmpty());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1], "There is no scanner selected, press the \"Select\" button and select "
                           "a scanning source");
    EXPECT_EQ(ReadSetting("dpi"), "");
}

TEST_F(TwainSessionTest, InitialisationNamesTheCurrentSource) {
    control.sourceNames = {"First", "Second"};
    // The source index counts from zero, so 1 picks the second name.
    control.values[TwainProperty::sourceIndex] = 1;
    session->initialise();
    EXPECT_EQ(session->statusText(), "Second");
    EXPECT_TRUE(messages.isEmpty());
}

// While the control is searching, initialise() leaves the waiting status and returns, and the
// names are read when sourcesFound arrives. The list is therefore filled just before the signal.
// Two waiting starts must not each report the blank name, hence one message.
TEST_F(TwainSessionTest, InitialisationWaitsForASearchStillGoingOn) {
    control.searching = true;
    session->initialise();
    session->initialise(); // a second start while searching still names the source once
    EXPECT_EQ(session->statusText(), "Initializing Scanner");
    control.searching = false;
    control.sourceNames = {"   "};
    emit control.sourcesFound();
    EXPECT_EQ(session->statusText(), kNoScannersFound);
    EXPECT_EQ(messages.size(), 1);
}

// Scan clicked (twice) while the first search for scanners runs: the status says so, and the
// scan is made once the search ends, if it found a scanner.
TEST_F(TwainSessionTest, ScanDuringTheSearchWaitsForItAndSaysSo) {
    const struct {
        const char* found;
        int scans;
        const char* status;
    } cases[] = {{"Virtual test scanner", 1, "Virtual test scanner"},
                 {"   ", 0, "No Scanners Found!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.found);
        // Both cases run on the same session, so the messages are cleared and the search is
        // started afresh for each one.
        messages.clear();
        control.searching = true;
        EXPECT_FALSE(scan().contains("acquire"));
        EXPECT_EQ(session->statusText(), "Looking for scanners...");
        EXPECT_FALSE(scan().contains("acquire"));
        // The waiting scan is started by the signal, not by the scan() helper, so the calls have
        // to be cleared by hand for the acquire count to cover only what follows the search.
        control.calls.clear();
        control.sourceNames = {c.found};
        control.searching = false;
        emit control.sourcesFound();
        // Whatever the signal queued gets its turn before settle() puts its marker in the lane. A
        // scan begun after the marker would not be waited for.
        QCoreApplication::processEvents();
        settle();
        EXPECT_EQ(control.calls.count("acquire"), c.scans);
        EXPECT_EQ(session->statusText(), c.status);
        // With a scanner, scans is 1 and no message is expected; without one, scans is 0 and
        // exactly one is, though scan was asked for twice.
        EXPECT_EQ(messages.size(), 1 - c.scans); // no scanner: told once
    }
}

// The status text alone must not hold a scan back. Here the control is not searching, so the scan
// goes through although the text still speaks of initialising.
TEST_F(TwainSessionTest, ScanWhileInitialisingGoesAhead) {
    session->setStatusText(kInitializingScanner);
    EXPECT_TRUE(scan().contains("acquire"));
}

// An open source is closed before another is chosen. The session itself only asks for the
// initialisation through its signal, which is why the control sees two calls and nothing more.
TEST_F(TwainSessionTest, SelectClosesAnOpenSourceAndStartsTheInitialisation) {
    control.values[TwainProperty::dataSourceOpen] = 1;
    session->select();
    EXPECT_EQ(control.calls, (QStringList{"closeDataSource", "selectSource"}));
    EXPECT_EQ(session->statusText(), "Initializing Scanner");
    EXPECT_EQ(initialisations, 1);
}

// Code 0 stays silent even though the failure carries a text; code 7 shows that text after the
// session's own words. Neither leaves a page behind.
TEST_F(TwainSessionTest, NoImageShowsAMessageOnlyWithAnErrorCode) {
    control.script.push_back(ScriptedTwainControl::Failure{0, "ignored"});
    scan();
    EXPECT_TRUE(messages.isEmpty());
    control.script.push_back(ScriptedTwainControl::Failure{7, "The paper is jammed."});
    scan();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Your scanner did not return an image\r\n\r\nAdditional info: The "
                           "paper is jammed.\r\n");
    EXPECT_EQ(document.count(), 0);
}

// Both transfer ways must end in the same document. Each pass starts from one selected page and
// plays two images in a single scan, so the new pages stand at positions 1 and 2 and the last is
// selected.
TEST_F(TwainSessionTest, EachImageIsAppendedSelectedAndCounted) {
    for (bool fileTransfer : {false, true}) {
        SCOPED_TRACE(fileTransfer);
        values.filetrx = fileTransfer;
        document.clear();
        document.deliverPage(OneBitPage(16, 16), PagePlace::End);
        document.selectPage(0);
        PageImage ink(24, 16, PixelLayout::OneBit);
        // One marked byte makes this image differ from a plain page, so the comparison below
        // proves that the pixels came through and not just the size.
        ink.row(3)[1] = 0x0F;
        control.script.push_back(DecodedPage{ink, 150, 150});
        control.script.push_back(OneBitPage(32, 20));
        const QStringList calls = scan();
        ASSERT_EQ(document.count(), 3);
        EXPECT_EQ(*document.pageImage(1), ink);
        EXPECT_EQ(document.pageParams(1)->ResolutionX, 150);
        EXPECT_EQ(document.selectedIndex(), 2);
        EXPECT_EQ(countText, "3 Page Document");
        // Memory transfer has each image saved to the bitmap transfer file first.
        EXPECT_EQ(calls.contains("saveImage 0 " + folder + "/twain.bmp"), !fileTransfer);
    }
    // Two images in each of two passes ask for centring four times. The page the test itself
    // delivers does not go through the session and adds nothing.
    EXPECT_EQ(centrings, 4);
}

TEST_F(TwainSessionTest, FirstPageGivesOnePageDocument) {
    control.script.push_back(OneBitPage(16, 16));
    scan();
    EXPECT_EQ(countText, "1 Page Document");
}

// postScan() is called directly, with no scan before it and nothing in the script. The control's
// error has to be caught and turned into a message behind the session's own opening words.
TEST_F(TwainSessionTest, AFailingControlCallIsToldNotThrown) {
    session->postScan(0); // memory transfer, and the control holds no image to save
    settle();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "The scanner could not be used: no image to save");
    EXPECT_EQ(document.count(), 0);
}

// Three ways a file can fail: missing, not a bitmap, and a true bitmap that ends halfway. Each is
// settled before the next is written, because all three use the same path and the read happens on
// the lane.
TEST_F(TwainSessionTest, UnreadableTransferFileIsNamedAndNothingAppended) {
    values.filetrx = true;
    const QString path = folder + "/twain";
    session->postScan(0); // no file at all
    settle();
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a bitmap at all");
    garbage.close();
    session->postScan(0);
    settle();
    QByteArray shortFile = BitmapFileBytes(OneBitPage(64, 64));
    shortFile.truncate(shortFile.size() / 2);
    // Opening for writing alone empties the file first, so the half bitmap replaces the earlier
    // text instead of overlaying its beginning.
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(shortFile);
    garbage.close();
    session->postScan(0);
    settle();
    ASSERT_EQ(messages.size(), 3);
    for (const QString& message : messages) {
        EXPECT_TRUE(message.contains(path)) << message.toStdString();
    }
    EXPECT_EQ(document.count(), 0);
}

// Two windows scanning into one working folder share its transfer files: neither reads the file
// while the other writes it, nor writes it while the other reads it (a file cut short under the
// mapped read would end the reader). The other window is a descriptor of the test's own, locked
// as a window's use of the file locks it.
TEST_F(TwainSessionTest, ATransferFileTheOtherWindowUsesIsWaitedFor) {
    values.filetrx = true;
    const QString path = folder + "/twain";
    const DecodedPage page = OneBitPage(40, 30);
    const QByteArray whole = BitmapFileBytes(page);
    // The lock belongs to this opening of the file, not to the process. That lets one process play
    // both windows: the session's own opening of the same path meets this lock as it would meet
    // another window's.
    const int other = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    // Events keep running during the pause, so a page or message delivered too early would be
    // seen. A plain sleep would hide it until after the lock is gone.
    const auto waitAWhile = [] {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    };

    // The other window is halfway through its write when this one comes to read.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    ASSERT_EQ(::write(other, whole.constData(), static_cast<std::size_t>(whole.size() / 2)),
              whole.size() / 2);
    session->postScan(0);
    waitAWhile();
    // What happened under the lock is noted here but checked only after the unlock. An assertion
    // that left the test at this point would leave the lane waiting on the lock.
    const qsizetype pagesWhileWritten = document.count();
    const QStringList messagesWhileWritten = messages;
    const auto rest = static_cast<std::size_t>(whole.size() - whole.size() / 2);
    EXPECT_EQ(::write(other, whole.constData() + whole.size() / 2, rest),
              static_cast<ssize_t>(rest));
    ::flock(other, LOCK_UN);
    settle();
    EXPECT_EQ(pagesWhileWritten, 0);
    EXPECT_TRUE(messagesWhileWritten.isEmpty()) << messagesWhileWritten.join('\n').toStdString();
    ASSERT_EQ(document.count(), 1) << messages.join('\n').toStdString();
    EXPECT_EQ(*document.pageImage(0), page.image);

    // The other window is reading the file when this one comes to write it.
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    // The writer gets a thread of its own because it is expected to block on the shared lock, and
    // this thread must stay free to release it. Its result is collected after the unlock; asking
    // for it earlier would wait forever.
    auto write = std::async(std::launch::async, [&] { WriteBitmapFile(path, OneBitPage(8, 8)); });
    const bool writtenWhileRead =
        write.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    // The size is taken while the writer waits. A writer that emptied the file on opening, before
    // it held the lock, would show here as a shorter file.
    const qint64 sizeWhileRead = QFileInfo(path).size();
    ::flock(other, LOCK_UN);
    write.get();
    ::close(other);
    EXPECT_FALSE(writtenWhileRead);
    EXPECT_EQ(sizeWhileRead, whole.size());
    // The 8 x 8 bitmap is smaller than the 40 x 30 one it replaces, so an exact size also shows
    // that nothing of the old file is left at the end.
    EXPECT_EQ(QFileInfo(path).size(), BitmapFileBytes(OneBitPage(8, 8)).size());
}

// The legal-to-letter cut, by its examples.
TEST_F(TwainSessionTest, LegalPagesAreCutToLetterLength) {
    // At 200 dots per inch, 1700 x 2800 is 8.5 by 14 inches and 2200 rows are 11. The 1000 x 1600
    // page is far smaller on paper yet is cut too, so inches alone do not decide. The pages left
    // whole with the cut on have a length of about 1.29 and 1.55 times their width; those cut have
    // 1.6 or more.
    const struct {
        int width, height;
        bool cutOn;
        int expectedHeight;
    } cases[] = {{1700, 2800, true, 2200}, {1700, 2800, false, 2800}, {1000, 1600, true, 1254},
                 {1700, 2805, true, 2200}, {1700, 2200, true, 2200},  {1100, 1700, true, 1700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " cut " << c.cutOn);
        values.convletter = c.cutOn;
        control.script.push_back(OneBitPage(c.width, c.height));
        scan();
        // Pages pile up in the document from case to case, so the one just scanned is the last.
        const int last = document.count() - 1;
        EXPECT_EQ(document.imageWidth(last), c.width);
        EXPECT_EQ(document.imageHeight(last), c.expectedHeight);
    }
}

// Gives blue, green and red, in that order, of pixel x in the top row, at three bytes a pixel.
std::array<int, 3> Bgr(const PageImage& image, int x) {
    const std::uint8_t* p = image.row(0) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Both corrections are switched on at once and each page must take just the one for its depth. An
// inverted colour page would show white as 0 instead of 255, and the 1-bit page has 0xF0 flipped
// to 0x0F.
TEST_F(TwainSessionTest, CorrectionsFollowTheSettingsAndTheDepth) {
    values.convcolor = true;
    values.negative = true;
    // Pages of the smallest size taken, the pixels that matter in their first row.
    PageImage colour(16, 16, PixelLayout::Bgr24);
    const std::uint8_t pixels[] = {0,   0, 255, 0,   255, 0,
                                   255, 0, 0,   255, 255, 255}; // r, g, b, white
    std::copy(std::begin(pixels), std::end(pixels), colour.row(0));
    PageImage bits(16, 16, PixelLayout::OneBit);
    bits.row(0)[0] = 0xF0;
    control.script.push_back(DecodedPage{colour, 200, 200});
    control.script.push_back(DecodedPage{bits, 200, 200});
    scan();
    ASSERT_EQ(document.count(), 2);
    const PageImage& grey = *document.pageImage(0);
    ASSERT_EQ(grey.layout(), PixelLayout::Bgr24); // grey, not inverted
    // The channels do not weigh alike: full red becomes 53, green 181 and blue 20, while white
    // stays 255. A plain average would give 85 for each of the first three.
    EXPECT_EQ(Bgr(grey, 0), (std::array<int, 3>{53, 53, 53}));
    EXPECT_EQ(Bgr(grey, 1), (std::array<int, 3>{181, 181, 181}));
    EXPECT_EQ(Bgr(grey, 2), (std::array<int, 3>{20, 20, 20}));
    EXPECT_EQ(Bgr(grey, 3), (std::array<int, 3>{255, 255, 255}));
    const PageImage& inverted = *document.pageImage(1);
    ASSERT_TRUE(inverted.isOneBit()); // inverted, not turned grey
    EXPECT_EQ(inverted.row(0)[0], 0x0F);
}

TEST_F(TwainSessionTest, GreyPagesBecomeColourWithEqualChannels) {
    // An 8-bit grey bitmap, as some scanners hand over, read through the transfer file.
    values.convcolor = true;
    values.filetrx = true;
    // 16 x 16, the smallest page taken; rows of 16 bytes, the bottom row first.
    QByteArray bmp(14 + 40 + 256 * 4 + 16 * 16, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Writes a number low byte first, as the bitmap format stores it.
    auto put32 = [&](int at, int value) {
        for (int i = 0; i < 4; ++i) {
            bmp[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    put32(2, static_cast<int>(bmp.size()));
    put32(10, 14 + 40 + 1024);
    put32(14, 40);
    put32(18, 16);
    put32(22, 16);
    bmp[26] = 1;
    bmp[28] = 8;
    put32(46, 256);
    for (int i = 0; i < 256; ++i) {
        // Every other entry is the grey equal to its own index. Entry 7 is stored as 0, 0, 255, 0,
        // which is red in the palette's blue-first order, so a reader that used the index itself
        // as the grey would be found out.
        put32(54 + 4 * i, i == 7 ? 0x00FF0000 : (i << 16) | (i << 8) | i); // entry 7 pure red
    }
    // The page's top row is the last one in the file, after 15 rows of 16 bytes: 1078 + 240 =
    // 1318.
    const int topRow = 14 + 40 + 1024 + 15 * 16;
    bmp[topRow] = 7;
    bmp[topRow + 1] = 100;
    QFile file(folder + "/twain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bmp);
    // Closing puts the buffered bytes on disk before the lane opens the file by its path.
    file.close();
    session->postScan(0);
    settle();
    ASSERT_EQ(document.count(), 1);
    const PageImage& page = *document.pageImage(0);
    ASSERT_EQ(page.layout(), PixelLayout::Bgr24);
    // Index 7 went through the palette to red and then to grey 53, the same value a red pixel of a
    // colour page gets. Index 100 was grey already and keeps its value.
    EXPECT_EQ(Bgr(page, 0), (std::array<int, 3>{53, 53, 53}));
    EXPECT_EQ(Bgr(page, 1), (std::array<int, 3>{100, 100, 100}));
}

} // namespace
} // namespace folvane
