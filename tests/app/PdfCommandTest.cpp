/*
 * Runs the built program's pdf command as a process of its own in a temporary folder and judges it
 * by exit code, printed text and the PDF it leaves. The helpers write small input images there,
 * and pdfText reads a result back, has qpdf check it and returns it as text to search for literal
 * PDF fragments. The tests hold the command to three exit codes: 0 for success, 1 for a file that
 * cannot be read or written, 2 for a mistake on the command line. Settings are looked up inside
 * the same folder, so built-in defaults apply until a test writes a settings file.
 */
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <QImage>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace folvane {
namespace {

// The built program, run as a user would, with a settings store and moment of its own.
class PdfCommand : public ::testing::Test {
protected:
    // The arguments are taken by value because the program and its command are put in front of
    // them; tests give only what follows "pdf".
    test::ProgramResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {FOLVANE_BINARY, "pdf"});
        return test::RunProgram(arguments);
    }
    std::string path(const std::string& name) const { return dir.file(name).string(); }
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value. The
    // string is built from a range, so zero bytes in the PDF do not cut it short.
    std::string pdfText(const std::string& name) const {
        const ByteBuffer bytes = test::ReadFileBytes(dir.file(name));
        EXPECT_EQ(test::QpdfCheckBytes(bytes), "");
        return std::string(bytes.begin(), bytes.end());
    }
    // A page's own bytes in one strip: 1-bit as min-is-black (paper 1), colour in the page's
    // blue-green-red order read as red-green-blue.
    static test::TiffPage TiffPageOfBytes(const PageImage& page, std::uint16_t compression) {
        const bool oneBit = page.isOneBit();
        test::TiffPage tiff;
        tiff.width = static_cast<std::uint32_t>(page.width());
        tiff.height = static_cast<std::uint32_t>(page.height());
        tiff.bitsPerSample = oneBit ? 1 : 8;
        tiff.samplesPerPixel = oneBit ? 1 : 3;
        // Min-is-black makes 0 black and 1 white, which agrees with pages whose 1 bits are paper,
        // so no bits need turning over.
        tiff.photometric = oneBit ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        tiff.compression = compression;
        tiff.rowsPerStrip = test::TiffPage::kAllRowsUntagged;
        // The bytes are copied without swapping red and blue. The tests using these files look at
        // sizes and codings, not at colours.
        tiff.rows.assign(page.pixels().begin(), page.pixels().end());
        return tiff;
    }
    // Two pages in one TIFF file: a 1-bit page and a colour page.
    std::string twoPageTiff() {
        // The two pages differ in size, 40 x 30 and 20 x 10, so each can be recognised in the list
        // of images of the PDF.
        const std::string file = path("two.tif");
        test::WriteTiffFile(
            file, {TiffPageOfBytes(test::RandomOneBitPage(40, 30, 1), COMPRESSION_CCITTFAX4),
                   TiffPageOfBytes(test::RandomColourPage(20, 10, 2), COMPRESSION_LZW)});
        return file;
    }
    // Wider than tall, so that the paper has to be turned for it.
    std::string widePng() {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::red);
        const std::string file = path("wide.png");
        EXPECT_TRUE(image.save(QString::fromStdString(file)));
        return file;
    }

    test::TempDir dir;
    test::FixedMoment moment;
    // Child processes inherit this variable. It is declared after the folder because its value is
    // made from the folder's path.
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", dir.file("config").c_str()};
};

TEST_F(PdfCommand, EveryPageOfEveryFileInOrder) {
    // Three files give four pages, since the TIFF in the middle holds two.
    const auto result = run({"-o", path("out.pdf"), test::TestDataPath("text-1.pbm").string(),
                             twoPageTiff(), widePng()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string pdf = pdfText("out.pdf");
    // The line end is part of the search, so that a count such as 40 would not match.
    EXPECT_NE(pdf.find("/Count 4\n"), std::string::npos);
    // Letter by default; the wide page turned to landscape.
    EXPECT_NE(pdf.find("5 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 612 792 ]"),
              std::string::npos);
    // With three objects to a page the pages start at 5, 8, 11 and 14, so object 14 is the fourth
    // page, the 300 x 200 picture. Letter is 612 x 792 points, here with its sides exchanged.
    EXPECT_NE(pdf.find("14 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 792 612 ]"),
              std::string::npos);
    // One entry for each image in page order, so this checks the order of the files as well as the
    // default codings: CCITT for 1-bit pages, JPEG for colour.
    const std::vector<std::string> encodings = test::ListImages(dir.file("out.pdf"));
    EXPECT_EQ(encodings, (std::vector<std::string>{"2550x3300 ccitt", "40x30 ccitt", "20x10 jpeg",
                                                   "300x200 jpeg"}));
    // A parenthesis inside a PDF string is written with a backslash before it, so the search text
    // holds that backslash too.
    EXPECT_NE(pdf.find("/Creator (\"Folvane\" by Kestu Software \\("), std::string::npos);
    EXPECT_NE(pdf.find("/Producer (Kestu PDF)"), std::string::npos);
}

TEST_F(PdfCommand, OptionsChooseTheCodingAndPaper) {
    const std::string input = twoPageTiff();
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> expected;
    };
    // Both input pages are wide, so A4 at 595 x 842 points appears as 842 x 595. The cases also
    // cover values given after a space and after an equals sign. JPEG is for the colour page only:
    // the 1-bit page beside it is still coded as CCITT, seen by its /K 1.
    const Case cases[] = {
        {{"--compression", "lzw", "--paper", "a4"}, {"/LZWDecode", "/MediaBox [0 0 842 595 ]"}},
        {{"--compression=none", "--paper=Ledger"}, {"/MediaBox [0 0 1224 792 ]"}},
        {{"--compression", "g3"}, {"/K 1\n"}},
        {{"--compression", "rle"}, {"/RunLengthDecode"}},
        {{"--compression", "jpeg", "--quality", "5"}, {"/DCTDecode", "/K 1\n"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        // The same output name serves each case, so from the second case on the command also
        // replaces an existing file.
        arguments.insert(arguments.end(), {"-o", path("c.pdf"), input});
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const std::string pdf = pdfText("c.pdf");
        for (const std::string& text : c.expected) {
            EXPECT_NE(pdf.find(text), std::string::npos) << text;
        }
    }
}

TEST_F(PdfCommand, DefaultsComeFromTheSavedSettings) {
    const std::string png = widePng();
    // This run finds no settings file and gives the larger PDF that the last line compares
    // against.
    ASSERT_EQ(run({"-o", path("sixty.pdf"), png}).exitCode, 0);
    // An ofstream does not create folders, so they have to exist before the file is opened.
    std::filesystem::create_directories(dir.file("config/Kestu"));
    // The stream is a temporary that is closed at the end of the statement, so the settings are on
    // disk before the next run reads them. The jpg and papersize entries are positions in lists: 0
    // gives quality 5 and A4.
    std::ofstream(dir.file("config/Kestu/folvane.conf"))
        << "[settings]\nrsaved224=True\ndialog=True\ndpi=2\ncolor=0\nnegative=False\n"
           "filetrx=False\nconvletter=False\nconvcolor=False\ndefsave=False\nnativewia=False\n"
           "autoclear=True\nautoopen=False\nfolderpath=/tmp\nrej=7\njpg=0\npapersize=0\n"
           "wiaconnected=0\n";
    // The command line is the same as before apart from the output name, so differences in the PDF
    // come from the settings.
    ASSERT_EQ(run({"-o", path("five.pdf"), png}).exitCode, 0);
    const std::string five = pdfText("five.pdf");
    EXPECT_NE(five.find("/MediaBox [0 0 842 595 ]"), std::string::npos); // A4, turned
    EXPECT_LT(five.size(), pdfText("sixty.pdf").size());                 // quality 5
}

TEST_F(PdfCommand, BadInputNamesTheFileAndLeavesNoOutput) {
    const std::string png = widePng();
    // The two letters mark a bitmap, but the header breaks off after five bytes: a known type that
    // cannot be read, unlike the plain text below.
    test::WriteFileBytes(dir.file("broken.bmp"), {'B', 'M', 1, 2, 3});
    test::WriteFileBytes(dir.file("notes.txt"), test::Bytes("just some words"));
    test::WriteFileBytes(dir.file("keep.pdf"), test::Bytes("old"));
    const std::string cases[] = {path("missing.png"), path("broken.bmp"), path("notes.txt")};
    for (const std::string& bad : cases) {
        // The good picture comes first, so the run fails after it already had a page to write.
        const auto result = run({"-o", path("out.pdf"), png, bad});
        EXPECT_EQ(result.exitCode, 1) << bad;
        EXPECT_NE(result.output.find(bad), std::string::npos) << result.output;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
        // The same bad file is tried with a target that exists, which must keep its old bytes.
        EXPECT_EQ(run({"-o", path("keep.pdf"), bad}).exitCode, 1);
        EXPECT_EQ(test::ReadFileBytes(dir.file("keep.pdf")), test::Bytes("old"));
    }
    // Here the input is good and the output folder does not exist; a failure to write also ends
    // with 1 and names the path.
    const auto unwritable = run({"-o", path("no/such/folder/out.pdf"), png});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.output.find("no/such/folder"), std::string::npos) << unwritable.output;
}

TEST_F(PdfCommand, CommandLineMistakesAndHelp) {
    const std::string png = widePng();
    // In order: no output, no input, a quality below the range, a quality that is no number, an
    // unknown paper, coding and option, and an option without its value.
    const std::vector<std::string> mistakes[] = {
        {png},
        {"-o", path("x.pdf")},
        {"--quality", "0", "-o", path("x.pdf"), png},
        {"--quality", "abc", "-o", path("x.pdf"), png},
        {"--paper", "B5", "-o", path("x.pdf"), png},
        {"--compression", "zip", "-o", path("x.pdf"), png},
        {"--frobnicate", "-o", path("x.pdf"), png},
        {"-o"},
    };
    for (const auto& arguments : mistakes) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find("usage: folvane pdf"), std::string::npos);
    }
    // Checked once after the loop, as none of the mistakes may have started an output.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.pdf")));
    const auto help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: folvane pdf"), std::string::npos);
    // The version belongs to the program and not to its pdf command, so this does not go through
    // run.
    const auto version = test::RunProgram({FOLVANE_BINARY, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    // rfind from position 0 can match only at the very start, so this tests how the output begins.
    EXPECT_EQ(version.output.rfind("folvane ", 0), 0u);
}

} // namespace
} // namespace folvane
