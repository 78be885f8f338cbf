/*
 * Checks that the pdf command writes the same bytes however many workers it uses, and that a run
 * that fails or is interrupted leaves the target as it was. The expected bytes come from the
 * document classes called within the test, or from a run over the same pages as separate files.
 * The interrupt tests start the command without waiting, send it signals and read from its wait
 * status how it ended. Between them the tests cover generated PNG, PPM, PNM and TIFF pages,
 * damaged files and a pipe that never delivers.
 */
#include "document/PagePreparation.h"
#include "imagefiles/ImageFileReader.h"
#include "settings/SettingsValues.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <QImage>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace folvane {
namespace {

// `folvane pdf` run with its workers, against the document written in one piece.
class PdfPipelineCommand : public ::testing::Test {
protected:
    test::ProgramResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {FOLVANE_BINARY, "pdf"});
        return test::RunProgram(arguments);
    }
    std::string path(const std::string& name) const { return dir.file(name).string(); }
    // The ending of the name decides what is written: .tif goes through the TIFF helper, and for
    // others QImage picks the format from the ending. The seed makes the pixels repeatable.
    std::string png(const std::string& name, QImage::Format format, int width, int height,
                    unsigned seed) {
        QImage image(width, height, format);
        if (format == QImage::Format_Mono) {
            // A Mono image stores indexes into this table, so setPixel below is given 0 for white
            // or 1 for black instead of a colour.
            image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        }
        std::srand(seed);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (format == QImage::Format_Mono) {
                    image.setPixel(x, y, static_cast<uint>(std::rand() % 2));
                } else {
                    // Red is noise, while green and blue climb with the column and row and wrap at
                    // 256, so shifted or exchanged rows would change the result.
                    image.setPixel(x, y, qRgb(std::rand() % 256, (x * 3) % 256, (y * 5) % 256));
                }
            }
        }
        const std::string file = path(name);
        if (name.ends_with(".tif")) {
            // Uncompressed red-green-blue strips, which the command codes from the file itself.
            const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
            test::TiffPage page;
            page.width = static_cast<std::uint32_t>(width);
            page.height = static_cast<std::uint32_t>(height);
            // The TIFF pages made by pages() are 70 rows tall, which gives ten strips, so the
            // command has to join strips.
            page.rowsPerStrip = 7;
            for (int y = 0; y < height; ++y) {
                // Only 3 * width bytes are taken, because QImage pads its rows to a multiple of
                // four. At a width of 85 a row has 255 bytes of pixels but takes up 256.
                page.rows.insert(page.rows.end(), rgb.constScanLine(y),
                                 rgb.constScanLine(y) + 3 * width);
            }
            test::WriteTiffFile(file, {page});
        } else {
            EXPECT_TRUE(image.save(QString::fromStdString(file)));
        }
        return file;
    }
    // Mixed pages: 1-bit and colour, tall and wide, colour as PNG, PPM and TIFF.
    std::vector<std::string> pages(int count) {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            const bool oneBit = i % 2 == 0;
            // Even pages are 1-bit PNG. The odd ones go round in threes: 1 is PNG, 3 is PPM, 5 is
            // TIFF, 7 is PNG again.
            const char* type = oneBit ? ".png" : i % 6 == 3 ? ".ppm" : i % 6 == 5 ? ".tif" : ".png";
            // Each page is 9 pixels wider than the one before, so no two have the same size. Page
            // 0 is 40 x 30 and wide, page 1 is 49 x 70 and tall.
            files.push_back(png("page" + std::to_string(i) + type,
                                oneBit ? QImage::Format_Mono : QImage::Format_RGB32, 40 + 9 * i,
                                i % 3 == 0 ? 30 : 70, static_cast<unsigned>(i)));
        }
        return files;
    }

    // The files beside the target whose names start with its name.
    std::vector<std::string> besideTarget() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with("out.pdf")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    test::TempDir dir;
    test::FixedMoment moment;
    // Declared after the folder, whose path it needs. Settings saved by the user would otherwise
    // change the defaults and with them the bytes.
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", dir.file("config").c_str()};
};

TEST_F(PdfPipelineCommand, WritesTheSameBytesWithOneWorkerOrManyAsTheWholeDocumentWriter) {
    // Nine pages are enough to include each of the file types, with the TIFF as the sixth.
    const std::vector<std::string> files = pages(9);
    // The document as the window builds it from the same files and saves it in one piece.
    PageDocument document;
    for (const std::string& file : files) {
        // A file may hold several pages, so the reader returns a list, and they are added at the
        // end to keep the order of the command line.
        for (DecodedPage& page : ReadImageFile(QString::fromStdString(file))) {
            document.deliverPage(std::move(page), PagePlace::End);
        }
    }
    SaveChoices choices;
    // The runs below name no paper, so this index has to stand for the paper the command takes by
    // default, or the bytes would differ.
    choices.paperIndex = 3;
    choices.creator = CreatorText().toStdString();
    choices.producer = ProducerText().toStdString();
    // The pages are prepared after the last one is delivered and before saving, since preparation
    // works on the document as it stands.
    PreparePagesForSave(document, choices);
    document.savePdfToFile(QString::fromStdString(path("whole.pdf")));
    const ByteBuffer expected = test::ReadFileBytes(dir.file("whole.pdf"));

    // One worker, fewer workers than the nine files, and more workers than files: the order in
    // which pages get finished must not show in the output.
    for (const std::string jobs : {"1", "3", "16"}) {
        std::vector<std::string> arguments = {"--jobs", jobs, "-o", path("out" + jobs + ".pdf")};
        arguments.insert(arguments.end(), files.begin(), files.end());
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(test::ReadFileBytes(dir.file("out" + jobs + ".pdf")), expected) << jobs;
    }
    // The number of workers has to be a whole number of at least 1; others count as command line
    // mistakes.
    for (const std::string bad : {"0", "many", "-2"}) {
        EXPECT_EQ(run({"--jobs", bad, "-o", path("x.pdf"), files.front()}).exitCode, 2);
    }
}

TEST_F(PdfPipelineCommand, AFileFailingMidRunLeavesTheTargetUntouched) {
    std::vector<std::string> files = pages(12);
    // The signature is that of a real PNG, so the file is taken for one and fails only when it is
    // read further.
    test::WriteFileBytes(dir.file("torn.png"), test::Bytes("\x89PNG\r\n\x1a\n but no more"));
    // It becomes the seventh of thirteen files, with good pages before and after it, so the other
    // workers have pages in hand when it fails.
    files.insert(files.begin() + 6, path("torn.png"));
    test::WriteFileBytes(dir.file("out.pdf"), test::Bytes("the old file"));
    std::vector<std::string> arguments = {"--jobs", "4", "-o", path("out.pdf")};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const auto result = run(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find(path("torn.png")), std::string::npos) << result.output;
    EXPECT_EQ(test::ReadFileBytes(dir.file("out.pdf")), test::Bytes("the old file"));
    // The old file must be the only one: an unfinished output beside it would show up here.
    EXPECT_EQ(besideTarget(), std::vector<std::string>{"out.pdf"});
}

TEST_F(PdfPipelineCommand, FilesOfManyPagesGiveTheBytesOfTheirPagesAsSeparateFiles) {
    // Colour pages that are coded from the file in place, and others that are decoded.
    std::vector<test::TiffPage> tiffPages;
    ByteBuffer series;
    std::vector<std::string> separate;
    for (int i = 0; i < 7; ++i) {
        const auto width = static_cast<std::int32_t>(20 + 7 * i);
        const PageImage image =
            i % 2 == 0 ? test::RandomOneBitPage(width, 15 + i, static_cast<unsigned>(i))
                       : test::RandomColourPage(width, 15 + i, static_cast<unsigned>(i));
        test::TiffPage page = test::TiffPageOf(image);
        // Pages 0, 2, 4 and 6 are Group 4, page 3 is LZW, and pages 1 and 5 are uncompressed.
        page.compression = i % 2 == 0 ? COMPRESSION_CCITTFAX4
                           : i == 3   ? COMPRESSION_LZW
                                      : COMPRESSION_NONE;
        // Strips of four rows do not divide most of the heights: page 0 has 15 rows and so strips
        // of 4, 4, 4 and 3.
        page.rowsPerStrip = 4;
        tiffPages.push_back(page);
        separate.push_back(path("page" + std::to_string(i) + ".tif"));
        // The same page goes into a file of its own and into the collection, so the two differ
        // only in how pages are packed.
        test::WriteTiffFile(separate.back(), {page});
    }
    test::WriteTiffFile(path("all.tif"), tiffPages);
    std::vector<std::string> separateNetpbm;
    for (int i = 0; i < 5; ++i) {
        const bool oneBit = i == 2;
        const int width = 11 + 3 * i;
        const int height = 6 + i;
        // P4 has no maximum value in its header, while P6 needs one, here 255. A single white
        // space then separates the header from the pixels.
        const std::string header = std::string(oneBit ? "P4" : "P6") + " " + std::to_string(width) +
                                   " " + std::to_string(height) + (oneBit ? "\n" : " 255\n");
        ByteBuffer image = test::Bytes(header);
        const ByteBuffer pixels =
            test::RandomBytes(oneBit ? static_cast<std::size_t>((width + 7) / 8 * height)
                                     : static_cast<std::size_t>(3 * width * height),
                              static_cast<unsigned>(40 + i));
        image.insert(image.end(), pixels.begin(), pixels.end());
        separateNetpbm.push_back(path("image" + std::to_string(i) + ".pnm"));
        test::WriteFileBytes(separateNetpbm.back(), image);
        // Netpbm files can hold several images simply set one after another, each with its own
        // header.
        series.insert(series.end(), image.begin(), image.end());
    }
    test::WriteFileBytes(dir.file("all.pnm"), series);

    for (const auto& [whole, pages] :
         {std::pair{path("all.tif"), separate}, std::pair{path("all.pnm"), separateNetpbm}}) {
        // The run over separate files is the reference, so it has to succeed before its bytes are
        // worth comparing.
        std::vector<std::string> arguments = {"-o", path("separate.pdf")};
        arguments.insert(arguments.end(), pages.begin(), pages.end());
        ASSERT_EQ(run(arguments).exitCode, 0) << whole;
        const ByteBuffer expected = test::ReadFileBytes(path("separate.pdf"));
        for (const std::string jobs : {"1", "4"}) {
            const auto result = run({"--jobs", jobs, "-o", path("one.pdf"), whole});
            ASSERT_EQ(result.exitCode, 0) << result.output;
            EXPECT_EQ(test::ReadFileBytes(path("one.pdf")), expected) << whole << " " << jobs;
        }
    }
}

TEST_F(PdfPipelineCommand, ADamagedPageInAFileOfManyIsNamedWithItsNumber) {
    std::vector<test::TiffPage> pages;
    for (int i = 0; i < 6; ++i) {
        test::TiffPage page =
            test::TiffPageOf(test::RandomOneBitPage(33, 12, static_cast<unsigned>(i)));
        page.compression = COMPRESSION_CCITTFAX4;
        pages.push_back(page);
    }
    test::WriteTiffFile(path("pages.tif"), pages);
    std::uint64_t stripAt = 0;
    std::uint64_t stripBytes = 0;
    {
        TIFF* file = TIFFOpen(path("pages.tif").c_str(), "r");
        ASSERT_NE(file, nullptr);
        // Directories count from 0, so this is the fourth page, which the message below calls page
        // 4.
        TIFFSetDirectory(file, 3);
        // The place and length of the page's first strip are looked up through libtiff, so that
        // the damage hits picture data and not a directory.
        stripAt = TIFFGetStrileOffset(file, 0);
        stripBytes = TIFFGetStrileByteCount(file, 0);
        TIFFClose(file);
    }
    ByteBuffer bytes = test::ReadFileBytes(path("pages.tif"));
    // No Group 4 code consists of zeros alone, so the strip cannot be decoded. The file keeps its
    // length, and so its directories and other pages stay readable.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(stripAt), stripBytes, 0);
    test::WriteFileBytes(dir.file("pages.tif"), bytes);

    const auto result = run({"--jobs", "3", "-o", path("out.pdf"), path("pages.tif")});
    EXPECT_EQ(result.exitCode, 1);
    // The space after the 4 keeps a number such as 40 from matching.
    EXPECT_NE(result.output.find(path("pages.tif") + ": page 4 "), std::string::npos)
        << result.output;
    // There was no target before the run, so neither a PDF nor an unfinished file may be there.
    EXPECT_EQ(besideTarget(), std::vector<std::string>{});
}

TEST_F(PdfPipelineCommand, InterruptingLeavesNothingBehind) {
    test::WriteFileBytes(dir.file("out.pdf"), test::Bytes("the old file"));
    const std::string colour = test::TestDataPath("colour.jpg").string();
    std::vector<std::string> arguments = {FOLVANE_BINARY, "pdf",          "--jobs", "1",
                                          "-o",           path("out.pdf")};
    // Sixty pages with a single worker keep the run busy long enough to be caught in the middle.
    for (int i = 0; i < 60; ++i) {
        arguments.push_back(colour);
    }
    const pid_t child = test::StartProgram(arguments);
    ASSERT_GT(child, 0);
    // Interrupted once it is writing, into a file of its own beside the target: well into the
    // pages, however long the start takes.
    const auto writing = [this] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename() != "out.pdf") {
                return true;
            }
        }
        return false;
    };
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stops when writing is seen, when the child has ended, or after a minute. waitpid with
    // WNOHANG gives 0 while the child runs; a child that has ended is collected here, and its
    // status is kept for the checks below.
    while (!writing() && (ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The signal is sent only to a child not yet collected, because after that its number may
    // belong to another process.
    if (ended == 0) {
        kill(child, SIGINT);
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    // The command has to catch the interrupt and exit by itself; being killed by the signal would
    // fail here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) {
        GTEST_SKIP() << "the run ended before it was interrupted";
    }
    // By shell custom, 128 plus the signal number, and SIGINT is 2.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(test::ReadFileBytes(dir.file("out.pdf")), test::Bytes("the old file"));
    EXPECT_EQ(besideTarget(), std::vector<std::string>{"out.pdf"});
}

// A run waiting on a named pipe that nobody writes never looks at the first interrupt; the
// second ends it, as it ends other programs, and the old file stays.
TEST_F(PdfPipelineCommand, ASecondInterruptEndsARunWaitingOnAPipe) {
    test::WriteFileBytes(dir.file("out.pdf"), test::Bytes("the old file"));
    const std::string pipe = path("pipe.pbm");
    // Opening a named pipe for reading blocks until somebody opens it for writing, which holds the
    // command at its input.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::string> arguments = {FOLVANE_BINARY, "pdf", "-o", path("out.pdf"), pipe};
    const pid_t child = test::StartProgram(arguments);
    ASSERT_GT(child, 0);
    // A waiting command gives no outward sign to poll for, so this is a fixed time for it to
    // start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // waiting on the pipe
    kill(child, SIGINT);
    // Two signals of the same kind that are pending together count as one, so the first needs time
    // to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, SIGINT);
    int status = 0;
    pid_t ended = 0;
    // A hundred rounds of 100 milliseconds give the run about ten seconds to end, without a
    // blocking wait that could hang the test.
    for (int i = 0; i < 100 && ended == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
        // A stuck child is killed and collected before the test fails, so that it does not outlive
        // the test.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "two interrupts did not end the run";
    }
    // Unlike a single interrupt, which ends in exit code 130, the second must end the process by
    // the signal itself.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(test::ReadFileBytes(dir.file("out.pdf")), test::Bytes("the old file"));
}

} // namespace
} // namespace folvane
