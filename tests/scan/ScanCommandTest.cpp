// `folvane scan` against SANE's test scanner, run as the program itself.

#include "app/ScanCommand.h"

#include "SaneTestSupport.h"
#include "codecs/JpegCoder.h"
#include "document/PageDocument.h"
#include "support/PdfTestSupport.h"

#include <QProcess>
#include <QSettings>
#include <fstream>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// What one run of the program left behind. The exit code starts at -1, so a value never filled in
// cannot pass for success.
struct CommandRun {
    int exitCode = -1;
    QString out;
    QString errors;
};

// Runs the built program as a child process and judges it by its exit code, its two output streams
// and the files it leaves in a folder made for each test. Two tests also call the program's own
// classes in this process, to get an expected result or to set up pages by hand.
class ScanCommandTest : public ::testing::Test {
protected:
    // Sets the variable in this process; the child gets it because run() starts from the system
    // environment.
    static void SetUpTestSuite() { test::UseProjectSaneConfig(); }

    // Each entry of variables has the form NAME=value and is added for this run only.
    CommandRun run(const QStringList& arguments, const QStringList& variables = {}) {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& variable : variables) {
            // Splits at the first equals sign alone: "A=b=c" sets A to "b=c".
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        }
        // Inserted after the caller's variables, so that none of them can lead the program to the
        // settings of the user who runs the tests.
        environment.insert("XDG_CONFIG_HOME", path("config")); // settings of its own
        program.setProcessEnvironment(environment);
        program.start(FOLVANE_BINARY, QStringList{"scan"} + arguments);
        // A run that outlasts 60 seconds fails the test here but does not end it, so the output so
        // far still reaches the caller's messages.
        EXPECT_TRUE(program.waitForFinished(60000));
        return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
                QString::fromUtf8(program.readAllStandardError())};
    }
    // The images of a PDF in the folder, in page order, as pdfimages gives them.
    std::vector<ByteBuffer> imagesOf(const std::string& name) const {
        std::vector<ByteBuffer> images;
        // With -j pdfimages writes JPEG data out unchanged as .jpg files, so comparing these bytes
        // compares what the PDF really holds.
        for (const auto& file :
             test::ExtractImages(test::ReadFileBytes(dir.file(name)), dir, "-j")) {
            images.push_back(test::ReadFileBytes(file));
            std::filesystem::remove(file); // not taken for the next file's
        }
        return images;
    }
    QString path(const std::string& name) const {
        return QString::fromStdString(dir.file(name).string());
    }

    test::TempDir dir;
};

TEST_F(ScanCommandTest, ListsEachDeviceWithItsDescription) {
    const CommandRun result = run({"--list"});
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_EQ(result.out, "test:0\tVirtual test scanner\n");
    // The command reads the settings; it makes no settings file, nor folders for one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("config")));
}

// The scanner named is opened at once: no search for every scanner (seconds with network
// scanners) comes first. SANE's own trace of its calls tells whether a search was made.
TEST_F(ScanCommandTest, ANamedScannerIsOpenedWithoutASearch) {
    // The same scan with and without a named device. The second case shows that a search does
    // appear in the trace when one is made, without which its absence in the first would prove
    // nothing.
    const struct {
        QStringList device;
        bool searched;
    } cases[] = {{{"--device", "test:0"}, false}, {{}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.join(' ').toStdString());
        const CommandRun result =
            run(c.device + QStringList{"--source", "flatbed", "--resolution", "50", "--paper", "A5",
                                       "-o", path("one.pdf")},
                {"SANE_DEBUG_DLL=3"});
        ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
        // Shows that the trace was switched on and reached the error stream before its contents
        // are relied upon.
        EXPECT_TRUE(result.errors.contains("sane_open")) << result.errors.toStdString();
        EXPECT_EQ(result.errors.contains("sane_get_devices"), c.searched);
    }
}

// A fault the scanner reports is named in the same words on either path.
TEST_F(ScanCommandTest, EachPathNamesTheScannersFault) {
    const struct {
        const char* status;
        const char* text;
    } cases[] = {{"SANE_STATUS_JAMMED", "The paper is jammed in the scanner."},
                 {"SANE_STATUS_COVER_OPEN", "The scanner's cover is open."},
                 {"SANE_STATUS_NO_DOCS", "The feeder is empty."},
                 {"SANE_STATUS_DEVICE_BUSY", "The scanner is busy."},
                 {"SANE_STATUS_IO_ERROR", "The scanner stopped answering"}};
    // Both paths get the same forced status and are held to the same text, so wording changed for
    // one path alone fails here.
    for (const char* scanPath : {"twain", "wia"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(scanPath) + " " + c.status);
            const CommandRun result =
                run({"--path", scanPath, "--set", QString("read-return-value=") + c.status, "-o",
                     path("fault.pdf")});
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(result.errors.contains(c.text)) << result.errors.toStdString();
        }
    }
}

TEST_F(ScanCommandTest, FeederBatchBecomesOnePdfOfGroupFourPages) {
    const CommandRun result = run({"--source", "adf", "--mode", "lineart", "--resolution", "50",
                                   "--paper", "A5", "-o", path("batch.pdf")});
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    // One line is expected for each of the feeder's ten pages; the next check makes sure that the
    // last of them carries the number 10.
    EXPECT_EQ(result.errors.count("scanned ("), 10);
    EXPECT_TRUE(result.errors.contains("folvane scan: page 10 scanned ("))
        << result.errors.toStdString();
    const auto images = test::ListImages(dir.file("batch.pdf"));
    ASSERT_EQ(images.size(), 10u);
    // The encoding stands last in each listed line, so a single page stored in another way fails
    // the test.
    for (const std::string& image : images) {
        EXPECT_TRUE(image.ends_with(" ccitt")) << image;
    }
    EXPECT_EQ(test::QpdfCheckBytes(test::ReadFileBytes(dir.file("batch.pdf"))), "");
}

TEST_F(ScanCommandTest, ColourPageIsJpegAtTheChosenQuality) {
    // The resolution, paper, mode and picture given here must match the request made further down,
    // or the two JPEGs cannot be equal.
    const CommandRun result =
        run({"--source", "flatbed", "--mode", "color", "--resolution", "50", "--paper", "A5",
             "--quality", "35", "--set", "test-picture=Color pattern", "-o", path("colour.pdf")});
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    const ByteBuffer pdf = test::ReadFileBytes(dir.file("colour.pdf"));
    const auto extracted = test::ExtractImages(pdf, dir, "-j");
    ASSERT_EQ(extracted.size(), 1u);
    ASSERT_EQ(extracted[0].extension(), ".jpg");

    // The same page scanned here, coded at quality 35, gives the very same JPEG.
    sane::SaneScanner scanner;
    // Connected before open() is called, so that no signal of the opening is missed.
    test::ScannerRecorder recorder(scanner);
    scanner.open(test::kTestDevice);
    // This also returns true when a request has failed, so it rules out only a timeout; a failed
    // opening shows up later as a missing page.
    ASSERT_TRUE(recorder.waitForOpen());
    sane::ScanRequest request;
    request.mode = sane::ColourMode::Colour;
    request.resolution = 50;
    // A5 as 5.8 by 8.3 inches, turned into millimetres: 147.32 by 210.82.
    request.area = sane::ScanArea{0, 0, 5.8 * 25.4, 8.3 * 25.4};
    request.options << qMakePair(QString("test-picture"), QVariant("Color pattern"));
    scanner.scan(request);
    ASSERT_TRUE(recorder.waitForScanEnd());
    // The message may read the first outcome because the wait above has seen at least one scan
    // end.
    ASSERT_EQ(recorder.pages.size(), 1) << recorder.outcomes[0].message.toStdString();
    PageParams params;
    params.ResolutionX = params.ResolutionY = 50; // as the page arrives
    SaveChoices choices;
    choices.jpegQuality = 35;
    // EncodeJpeg is not given the choices, so the quality of 35 has to go through this step first.
    // Leaving it out would compare against a page coded with other parameters.
    PreparePage(recorder.pages[0].image, params, choices);
    ByteBuffer expected;
    bool abort = false;
    EncoderContext context{{}, abort};
    EncodeJpeg(expected, recorder.pages[0].image.view(), params, context);
    EXPECT_EQ(test::ReadFileBytes(extracted[0]), expected);
}

// The corrections of the post-scan settings reach every page, also where a page goes from the
// scanner into the document without a transfer file.
TEST_F(ScanCommandTest, ThePostScanCorrectionsApplyToEveryPage) {
    // The colour pages are large enough that two of them are more than the command holds while
    // it scans: a page kept too long would stop the feeder.
    const struct {
        // The key to switch on in the settings file, then the scan that goes with it. An A4 page
        // at 250 dpi is about 2067 by 2923 pixels, which at three bytes a pixel comes to some 18
        // MB.
        const char* setting;
        const char* mode;
        const char* resolution;
        const char* paper;
    } cases[] = {{"negative", "lineart", "50", "A5"}, {"convcolor", "color", "250", "A4"}};
    // Writes the whole settings file anew with at most one correction on; an empty name leaves all
    // three off.
    const auto saveSettings = [this](const std::string& corrected) {
        std::filesystem::create_directories(dir.file("config/Kestu"));
        std::ofstream settings(dir.file("config/Kestu/folvane.conf"));
        settings << "[settings]\nrsaved224=True\ndialog=False\ndpi=2\ncolor=0\nfiletrx=False\n"
                    "defsave=False\nnativewia=False\nautoclear=True\nautoopen=False\n"
                    "folderpath=/tmp\nrej=7\njpg=5\npapersize=0\nwiaconnected=0\n";
        for (const char* correction : {"negative", "convletter", "convcolor"}) {
            // The others are written as False rather than left out, so the two runs differ in the
            // one setting and not in a default.
            settings << correction << (correction == corrected ? "=True\n" : "=False\n");
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const QStringList scan = {
            "--source",   "adf",     "--mode", c.mode,  "--resolution",
            c.resolution, "--paper", c.paper,  "--set", "test-picture=Color pattern"};
        // The uncorrected run comes first and gives the pages to compare with; both runs use the
        // same scan arguments.
        saveSettings("");
        ASSERT_EQ(run(scan + QStringList{"-o", path("plain.pdf")}).exitCode, 0);
        saveSettings(c.setting);
        ASSERT_EQ(run(scan + QStringList{"-o", path("corrected.pdf")}).exitCode, 0);
        const std::vector<ByteBuffer> plain = imagesOf("plain.pdf");
        const std::vector<ByteBuffer> corrected = imagesOf("corrected.pdf");
        // Both counts are asserted before the loop, which indexes the two lists side by side.
        ASSERT_EQ(plain.size(), 10u);
        ASSERT_EQ(corrected.size(), 10u);
        for (std::size_t i = 0; i < plain.size(); ++i) {
            // Compared page by page, so a correction that reached only the first page would fail
            // from page 2 on.
            EXPECT_NE(plain[i], corrected[i]) << "page " << i + 1;
        }
    }
}

TEST_F(ScanCommandTest, FailureBeforeAnyPageWritesNothing) {
    const CommandRun result = run({"--resolution", "50", "--paper", "A5", "--set",
                                   "read-return-value=SANE_STATUS_JAMMED", "-o", path("none.pdf")});
    EXPECT_EQ(result.exitCode, 1);
    // The whole error stream is compared, so a line about a scanned page would fail this as well.
    EXPECT_EQ(result.errors, "folvane scan: The paper is jammed in the scanner.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.pdf")));

    // A device that cannot be opened fails earlier than a jam, with the same exit code and again
    // no file. Only the start of the message is compared, up to where the reason follows.
    const CommandRun unknown = run({"--device", "nothing:here", "-o", path("none.pdf")});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.errors.startsWith("folvane scan: opening nothing:here: "))
        << unknown.errors.toStdString();
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.pdf")));
}

// The output is checked before the scan, so that no scanned page is lost to an unwritable target.
TEST_F(ScanCommandTest, AnOutputFolderThatCannotTakeTheFileIsRefusedBeforeScanning) {
    // A plain file where the second target needs a folder: a-file/out.pdf can never be created,
    // whatever rights the user has.
    test::WriteFileBytes(dir.file("a-file"), test::Bytes("not a folder"));
    // Inside the braces path is still the fixture's function; in the loop's body the name means
    // the current target.
    for (const QString& path : {QString("/nonexistent/out.pdf"), path("a-file") + "/out.pdf"}) {
        for (const char* scanPath : {"twain", "wia"}) {
            const CommandRun result =
                run({"--path", scanPath, "--resolution", "50", "--paper", "A5", "-o", path});
            EXPECT_EQ(result.exitCode, 1) << path.toStdString() << " " << scanPath;
            EXPECT_TRUE(result.errors.startsWith("folvane scan: cannot write " + path))
                << result.errors.toStdString();
            // A scan that had begun would have reported its first page, so this shows that the
            // refusal came before it.
            EXPECT_FALSE(result.errors.contains("page 1")) << result.errors.toStdString();
        }
    }
}

// Scanning until the feeder is empty needs a feeder: from the flatbed it would scan the glass
// again and again, without end.
TEST_F(ScanCommandTest, FeederScanFromAnotherSourceIsRefused) {
    // The option set by name replaces the source that --source asked for, so the refusal has to
    // look at the source the device ends up with and not at the argument.
    const CommandRun result = run({"--source", "adf", "--set", "source=Flatbed", "--resolution",
                                   "50", "--paper", "A5", "-o", path("none.pdf")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, "folvane scan: the source \"Flatbed\" is not a document feeder\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.pdf")));
}

// Options set by name are checked against what the device says it takes, and refusals say why.
TEST_F(ScanCommandTest, OptionsTheScannerCannotTakeAreRefusedSayingWhy) {
    const struct {
        const char* setting;
        const char* message;
    } cases[] = {
        {"bogus=1", "the scanner has no option \"bogus\""},
        {"resolution=abc", "\"abc\" is not a number"},
        {"hand-scanner=maybe", "\"maybe\" is not yes or no"},
        {"mode=Nonsense", "\"Nonsense\" is not a value of \"mode\" (Gray, Color)"},
    };
    // One case each for an unknown name, a number, a yes or no and a list of values; the last
    // message also names the values that are allowed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const CommandRun result = run({"--set", c.setting, "-o", path("none.pdf")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.errors, QString("folvane scan: %1\n").arg(c.message));
        EXPECT_FALSE(std::filesystem::exists(dir.file("none.pdf")));
    }
}

TEST_F(ScanCommandTest, CommandLinesItCannotUnderstand) {
    // An unknown mode, a resolution of zero, a setting without an equals sign and a missing output
    // file. These end with 2 and the usage text, unlike a failed scan, which ends with 1.
    for (const QStringList& arguments :
         {QStringList{"--mode", "sepia", "-o", "x.pdf"},
          QStringList{"--resolution", "0", "-o", "x.pdf"},
          QStringList{"--set", "novalue", "-o", "x.pdf"}, QStringList{"--source", "adf"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CommandRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.errors.contains("usage: folvane scan"));
    }
}

// A batch that fails after some pages keeps them: they are written, and the status says so.
TEST_F(ScanCommandTest, PagesBeforeAFailureAreWritten) {
    // FinishScan runs in this process here, so the variable that run() gives the child does not
    // apply and the settings folder is set directly.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path("config"));
    PageDocument document;
    WorkerPool pool(2);
    ScannedPages pages(document, SaveChoices{}, pool);
    for (int i = 0; i < 2; ++i) {
        // The page enters the document first, and what deliverPage returns for it is then handed
        // on; the order of these calls is the page order of the PDF.
        pages.pageDelivered(document.deliverPage(
            DecodedPage{PageImage(40, 40, PixelLayout::OneBit), 100, 100}, PagePlace::End));
    }
    // The same failed ending serves all three parts of the test. The exit code then depends on the
    // pages alone: 3 with two good ones, 1 with one that cannot be coded, 1 with none.
    const ScanEnd jam{ScanEndKind::Failed, 2, "After page 2: The paper is jammed in the scanner."};
    QString errors;
    QTextStream stream(&errors);
    EXPECT_EQ(FinishScan(pages, jam, path("partial.pdf"), stream), 3);
    // The stream buffers what it is given, so the string may be incomplete until it is flushed.
    stream.flush();
    EXPECT_TRUE(
        errors.startsWith("folvane scan: After page 2: The paper is jammed in the scanner.\n"));
    EXPECT_EQ(test::ListImages(dir.file("partial.pdf")).size(), 2u);

    // A page that cannot be coded fails the run, and nothing is written.
    PageDocument spoilt;
    SaveChoices choices;
    choices.recognise = [](const PageImageView& pixels, const PageParams&) -> PageText {
        // The width serves as the page's mark: of the widths 40, 41 and 42 delivered below only
        // the second page throws, so the error must name page 2.
        if (pixels.width == 41) {
            throw std::runtime_error("the text cannot be read");
        }
        return {};
    };
    ScannedPages failing(spoilt, choices, pool);
    // The page that fails has a good one on either side, which shows that good pages do not get a
    // partial file written.
    for (const std::int32_t width : {40, 41, 42}) {
        failing.pageDelivered(spoilt.deliverPage(
            DecodedPage{PageImage(width, 40, PixelLayout::OneBit), 100, 100}, PagePlace::End));
    }
    // The stream goes on writing to the same string, so the first run's messages are cleared
    // before the exact comparison.
    errors.clear();
    EXPECT_EQ(FinishScan(failing, jam, path("failed.pdf"), stream), 1);
    stream.flush();
    // The coding error is reported in place of the jam, although the same failed ending was passed
    // in.
    EXPECT_EQ(errors, "folvane scan: page 2: the text cannot be read\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("failed.pdf")));

    // With no page delivered there is nothing to keep, so the failure gives 1 and not the 3 of a
    // partly saved batch.
    PageDocument empty;
    ScannedPages none(empty, SaveChoices{}, pool);
    EXPECT_EQ(FinishScan(none, jam, path("empty.pdf"), stream), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.pdf")));
}

} // namespace
} // namespace folvane
