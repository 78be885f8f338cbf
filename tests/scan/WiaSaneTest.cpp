// The native path end to end over SANE's test scanner: the layer's devices, items and refusals,
// the feeder's pages, the same pixels as a scan of the scanner thread with the same options, and
// the PDF of such a scan.
#include "SaneTestSupport.h"
#include "document/PagePreparation.h"
#include "scan/common/SaneOptionsDialog.h"
#include "scan/common/ScannerDialogMemory.h"
#include "scan/wia/SaneWiaLayer.h"
#include "scan/wia/WiaScanSession.h"
#include "settings/PaperSizes.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace folvane {
namespace {

using sane::OptionDescriptor;

// The options the test scanner is given in the device's own dialog, and in the same form for the
// reference scan.
using Settings = QList<QPair<QString, QVariant>>;

Settings TestPicture(const QString& mode, int depth) {
    return {{"mode", mode},           {"depth", depth}, {"resolution", 75},
            {"test-picture", "Grid"}, {"br-x", 60.0},   {"br-y", 40.0}};
}

// The pages the scanner thread itself gives for these options.
QList<DecodedPage> ReferenceScan(const Settings& settings) {
    sane::SaneScanner scanner;
    test::ScannerRecorder recorder(scanner);
    scanner.open(test::kTestDevice);
    EXPECT_TRUE(recorder.waitForOpen());
    sane::ScanRequest request;
    request.options = settings;
    scanner.scan(request);
    EXPECT_TRUE(recorder.waitForScanEnd());
    bool closed = false;
    QObject::connect(&scanner, &sane::SaneScanner::closed, &scanner, [&] { closed = true; });
    scanner.close(); // the device is free again for the layer's own client
    EXPECT_TRUE(test::ScannerRecorder::WaitFor([&] { return closed; }));
    return recorder.pages;
}

class WiaSaneTest : public ::testing::Test {
protected:
    WiaSaneTest() {
        test::UseProjectSaneConfig();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsDir.file("config").string()));
        values.dialog = false;
        values.color = 0;
        values.dpi = 0; // 100 dots per inch
        values.paperWidthInches = "2";
        values.paperHeightInches = "1.5";
    }

    void makeSession() {
        session.reset(); // the ones made before, in the reverse order of their making
        io.reset();
        layer = std::make_unique<SaneWiaLayer>();
        io = std::make_unique<WiaAcquisition>(*layer, document, &owner);
        session = std::make_unique<WiaScanSession>(*io, document, values);
        QObject::connect(session.get(), &ScanPath::statusTextChanged,
                         [this](const QString& text) { status = text; });
    }
    void scan() {
        session->Button3Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !io->acquiring(); }, 30000));
    }

    test::TempDir settingsDir;
    QObject owner;
    PageDocument document;
    SettingsValues values;
    QString status;
    std::unique_ptr<SaneWiaLayer> layer;
    std::unique_ptr<WiaAcquisition> io;
    std::unique_ptr<WiaScanSession> session;
};

TEST_F(WiaSaneTest, TheTestScannerIsADeviceWithAnItemPerSourceAndRefusesWhatItLacks) {
    makeSession();
    session->Initialisation();
    EXPECT_EQ(status, "Virtual test scanner");
    TWiaEngine& engine = io->WiaEngine();
    ASSERT_NE(engine.DeviceItem, nullptr);
    EXPECT_EQ(engine.DeviceInfo(0)->Port, "test:0");
    EXPECT_EQ(engine.DeviceInfo(0)->Kind, TWiaDeviceKind::KindScanner);
    ASSERT_EQ(engine.DeviceItem->SubItems.size(), 2u); // flatbed and feeder
    EXPECT_TRUE(engine.SetItemProperty(kWiaIpsXres, 300));
    EXPECT_FALSE(engine.SetItemProperty(kWiaIpsXres, 0));
    EXPECT_FALSE(engine.SetItemProperty(kWiaIpsXres, 1000000));
    EXPECT_TRUE(engine.SetItemProperty(kWiaIpaDatatype, kWiaDataThreshold));
    EXPECT_TRUE(engine.SetItemProperty(kWiaIpaDatatype, kWiaDataColor));
    EXPECT_FALSE(engine.SetItemProperty(kWiaIpaDatatype, 7));
    EXPECT_TRUE(engine.SetItemProperty(kWiaIpsXextent, 2550));      // 8.5 inches at 300
    EXPECT_FALSE(engine.SetItemProperty(kWiaIpsXextent, 300 * 20)); // beyond the bed
    EXPECT_TRUE(engine.SetDeviceProperty(kWiaDpsDocumentHandlingSelect, kDocumentHandlingFeeder));
    EXPECT_FALSE(
        engine.SetDeviceProperty(kWiaDpsDocumentHandlingSelect, kDocumentHandlingAutoAdvance));
    EXPECT_TRUE(engine.SetItemProperty(kWiaIpaTymed, kTymedMultipageCallback));
    EXPECT_FALSE(engine.SetItemProperty(kWiaIpsXpos + 100, 1)); // no such property
    bool result = true;
    engine.Transfer(nullptr, false, [&](bool ok) { result = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.transferRunning(); }, 30000));
    EXPECT_TRUE(result);
}

TEST_F(WiaSaneTest, TheFeedersTenPagesArriveAndTheirPdfIsSound) {
    makeSession();
    session->ConnectStoredDevice();
    scan();
    ASSERT_EQ(document.count(), 10);
    for (int i = 0; i < document.count(); ++i) {
        const PageImage& page = *document.pageImage(i);
        EXPECT_TRUE(page.isOneBit()) << "page " << i;
        EXPECT_NEAR(page.width(), 200, 1);
        EXPECT_NEAR(page.height(), 150, 1);
        EXPECT_EQ(document.pageParams(i)->ResolutionX, 100);
    }

    SaveChoices choices;
    PreparePagesForSave(document, choices, {});
    const test::TempDir dir;
    const auto pdf = dir.file("scan.pdf");
    document.savePdfToFile(QString::fromStdString(pdf.string()));
    EXPECT_EQ(test::QpdfCheck(pdf), "");
    const auto images = test::ExtractImages(test::ReadFileBytes(pdf), dir, "-j");
    ASSERT_EQ(images.size(), 10u);
    const test::NetpbmImage first = test::ReadNetpbm(images[0]);
    ASSERT_EQ(first.kind, '4');
    PageImage ink = *document.pageImage(0);
    for (std::uint8_t& byte : ink.pixels()) {
        byte = static_cast<std::uint8_t>(~byte);
    }
    EXPECT_EQ(first.pixels, test::RowBitsWithoutPadding(ink));
}

TEST_F(WiaSaneTest, PagesHaveTheSamePixelsAsTheScannerThreadGivesForTheSameOptions) {
    struct Case {
        const char* mode;
        int depth;
    };
    const std::vector<Case> cases = {{"Gray", 1}, {"Gray", 8}, {"Color", 8}};
    // The reference scans first, each closing the device again before the layer opens it.
    std::vector<DecodedPage> references;
    for (const Case& c : cases) {
        const QList<DecodedPage> pages = ReferenceScan(TestPicture(c.mode, c.depth));
        ASSERT_EQ(pages.size(), 1) << c.mode << " " << c.depth;
        references.push_back(pages[0]);
    }
    values.dialog = true;
    makeSession();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].mode) + " " + std::to_string(cases[i].depth));
        const Settings settings = TestPicture(cases[i].mode, cases[i].depth);
        document.clear();
        layer->runDeviceDialog = [&](sane::SaneScanner& device, const QList<OptionDescriptor>&,
                                     const QString&, QWidget*) {
            for (const auto& [name, value] : settings) {
                device.setOption(name, value);
            }
            return true;
        };
        // The acquisition asks for the feeder whatever the dialog chose; the test scanner's feeder
        // gives the same picture.
        scan();
        ASSERT_GE(document.count(), 1);
        const PageImage& page = *document.pageImage(0);
        const PageImage& reference = references[i].image;
        ASSERT_EQ(page.layout(), reference.layout());
        if (page.isOneBit()) {
            EXPECT_EQ(test::RowBitsWithoutPadding(page), test::RowBitsWithoutPadding(reference));
        } else {
            EXPECT_EQ(page, reference);
        }
    }
}

TEST_F(WiaSaneTest, CancellingAfterTwoPagesKeepsBoth) {
    makeSession();
    layer->runDeviceDialog = [](sane::SaneScanner& device, const QList<OptionDescriptor>&,
                                const QString&, QWidget*) {
        device.setOption("resolution", 50);
        device.setOption("br-x", 30.0);
        device.setOption("br-y", 30.0);
        return true;
    };
    values.dialog = true;
    io->WiaEngine().ConnectDevice(0);
    // The user cancels while the third page is being read.
    int pagesSeen = 0;
    io->OnAfterAcquireBitmap = [&](int index) {
        session->IO1AfterAcquireBitmap(index);
        if (++pagesSeen == 2) {
            io->Abort = true;
        }
    };
    scan();
    EXPECT_EQ(document.count(), 2);
}

// Pages taken in memory enter the document as the scanner read them, with the pixels and the
// record a bitmap of theirs gives; with a limit on the pages held, the feeder's next sheet is
// started only once the document has let go of the pages before it.
TEST_F(WiaSaneTest, PagesTakenInMemoryAreTheBitmapsPagesAndTheFeederWaitsForThemToBeLetGo) {
    const struct {
        const char* name;
        int colour;
    } cases[] = {{"lineart", 0}, {"grey", 1}, {"colour", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        values.color = c.colour;
        makeSession();
        session->ConnectStoredDevice();
        document.clear();
        scan();
        ASSERT_EQ(document.count(), 10);
        const PageImage fromBitmap = *document.pageImage(0);
        const PageParams bitmapRecord = *document.pageParams(0);

        document.clear();
        io->TakePagesInMemory = true;
        layer->limitPagesHeld(1); // no room for another page while one is held
        session->Button3Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return document.count() >= 1; }, 30000));
        // Without the limit the feeder's ten small pages take a few milliseconds.
        EXPECT_FALSE(QTest::qWaitFor([&] { return document.count() > 1; }, 300));
        const PageImage& inMemory = *document.pageImage(0);
        ASSERT_EQ(inMemory.layout(), fromBitmap.layout());
        if (inMemory.isOneBit()) {
            EXPECT_EQ(test::RowBitsWithoutPadding(inMemory),
                      test::RowBitsWithoutPadding(fromBitmap));
        } else {
            EXPECT_EQ(inMemory, fromBitmap);
        }
        const PageParams& record = *document.pageParams(0);
        EXPECT_EQ(record.ResolutionX, bitmapRecord.ResolutionX);
        EXPECT_EQ(record.ResolutionY, bitmapRecord.ResolutionY);
        EXPECT_EQ(record.BitsPerSample, bitmapRecord.BitsPerSample);
        EXPECT_EQ(record.SamplesPerPixel, bitmapRecord.SamplesPerPixel);

        // Each page let go as it comes, as a run that codes it does, and the first one now.
        io->OnAfterAcquireBitmap = [this](int index) {
            session->IO1AfterAcquireBitmap(index);
            document.setPageImage(index, PageImage());
        };
        document.setPageImage(0, PageImage());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !io->acquiring(); }, 30000));
        EXPECT_EQ(document.count(), 10);
    }
}

// The device's dialog on this path opens with what it kept of the device the last time, as on
// the other path: each value the device still takes, the others passed over; scanning from it
// keeps its size and the device's values under the same name as the other path.
TEST_F(WiaSaneTest, TheDevicesDialogKeepsAndRestoresWhatTheOtherPathDoes) {
    const auto option = [](const char* name, sane::OptionType type, const QVariant& value) {
        OptionDescriptor descriptor;
        descriptor.name = name;
        descriptor.type = type;
        descriptor.value = value;
        return descriptor;
    };
    RememberScannerDialog(test::kTestDevice,
                          {option("test-picture", sane::OptionType::String, "Grid"),
                           option("no-such-option", sane::OptionType::Bool, true),
                           option("resolution", sane::OptionType::Fixed, 75.0),
                           option("ppl-loss", sane::OptionType::Int, 500.0)}, // 0 to 128
                          QSize(500, 400));
    values.dialog = true;
    makeSession();
    const auto realDialog = layer->runDeviceDialog;
    QList<OptionDescriptor> shown;
    layer->runDeviceDialog = [&](sane::SaneScanner&, const QList<OptionDescriptor>& options,
                                 const QString&, QWidget*) {
        shown = options;
        return false;
    };
    scan();
    EXPECT_EQ(document.count(), 0);
    const struct {
        const char* name;
        QVariant value;
    } expected[] = {{"test-picture", "Grid"}, {"resolution", 75.0}, {"ppl-loss", 0.0}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const OptionDescriptor* found = test::FindOption(shown, e.name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->value, e.value) << found->value.toString().toStdString();
    }

    layer->runDeviceDialog = realDialog;
    QSize chosen;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<SaneOptionsDialog*>(QApplication::activeModalWidget())) {
            user.stop();
            chosen = dialog->minimumSizeHint() + QSize(13, 17);
            dialog->resize(chosen);
            dialog->findChild<QPushButton*>("ScanButton")->click();
        }
    });
    user.start(20);
    scan();
    EXPECT_GE(document.count(), 1);
    const RememberedScannerDialog kept = RecallScannerDialog(test::kTestDevice);
    EXPECT_TRUE(chosen.isValid());
    EXPECT_EQ(kept.size, chosen);
    EXPECT_TRUE(kept.values.contains(qMakePair(QString("test-picture"), QVariant("Grid"))));
}

} // namespace
} // namespace folvane
