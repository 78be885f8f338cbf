// Searchable PDFs: the text the program lays under each page image is found by other readers on
// the right page and where it was printed, and the images are stored exactly as without it.
#include "app/TFormScan.h"
#include "imagefiles/ImageFileReader.h"
#include "support/TestSupport.h"
#include "support/TextPages.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace folvane {
namespace {

using test::RunProgram;

// Gives the full path as a std::string, the form that command arguments and most helpers here
// take. It builds the name only; the file need not exist yet.
std::string Path(const test::TempDir& dir, const std::string& name) {
    return dir.file(name).string();
}

// Pages count from 1. Giving the same number to -f and -l limits pdftotext to that one page, and
// the closing "-" sends the text to its output instead of a file beside the PDF. The exit code is
// not looked at, so a failed run shows up as a word that is not found.
std::string PageTextOf(const std::string& pdf, int page) {
    const std::string number = std::to_string(page);
    return RunProgram({"pdftotext", "-f", number, "-l", number, pdf, "-"}).output;
}

// The object's dictionary and its raw stream bytes as qpdf reads them from the file.
std::string ObjectAsStored(const std::string& pdf, int number) {
    // Raw stream data is what lies in the file before any filter is undone. Two images with equal
    // pixels but different coding therefore compare as different, which is what the tests need to
    // show that an image was carried over byte for byte.
    const std::string object = "--show-object=" + std::to_string(number);
    const std::string dictionary = RunProgram({"qpdf", object, pdf}).output;
    const std::string raw = RunProgram({"qpdf", object, "--raw-stream-data", pdf}).output;
    return dictionary + "\n" + raw;
}

// Measures how well two boxes agree: 1 when they are the same, 0 when they do not meet. Two 10 x
// 10 boxes shifted by 5 along one side share 50 of 150 in all, which gives 0.33.
double IntersectionOverUnion(const QRectF& a, const QRectF& b) {
    const QRectF both = a.intersected(b);
    const double overlap = both.isEmpty() ? 0 : both.width() * both.height();
    // The overlap is counted in both areas, so it is taken off once. Two boxes without area give a
    // total of 0, which the next line answers with 0 instead of dividing.
    const double total = a.width() * a.height() + b.width() * b.height() - overlap;
    return total > 0 ? overlap / total : 0;
}

// The boxes pdftotext -bbox gives a word, in points from the page's top-left corner.
std::vector<QRectF> BoxesOf(const std::string& pdf, int page, const QString& word) {
    const std::string number = std::to_string(page);
    const QString html = QString::fromStdString(
        RunProgram({"pdftotext", "-bbox", "-f", number, "-l", number, pdf, "-"}).output);
    // Compiled once and kept for later calls. Groups 1 to 4 are the left, top, right and bottom
    // edges and group 5 is the word. The raw string needs its own delimiter because the pattern
    // itself contains a bracket followed by a quote, which would end a plain one.
    static const QRegularExpression wordLine(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<QRectF> boxes;
    for (auto it = wordLine.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // The whole word must match, so a word printed with a comma attached is not found by its
        // bare form. The boxes keep the order in which pdftotext lists them, and the result is
        // empty when the word is not on the page.
        if (m.captured(5) == word) {
            boxes.emplace_back(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                               QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
        }
    }
    return boxes;
}

// Drives the built program through its command line, and in the last test its window, then reads
// the PDFs back with other tools. GoogleTest builds a new fixture for each test, so files made by
// one test are not seen by the next.
class SearchablePdfTest : public ::testing::Test {
protected:
    // Fixes the time written into the files, through the environment that the started programs
    // inherit. Without it two runs a second apart could differ in their dates, and the object by
    // object comparisons would fail. The value is 2023-11-14 22:13:20 UTC, which the archival test
    // relies on.
    void SetUp() override { setenv("SOURCE_DATE_EPOCH", "1700000000", 1); }
    // Two small pages of their own words, a grey one and a 1-bit one, written as files: each
    // coding is recognised once, quickly.
    std::pair<std::string, std::string> writeTwoSmallPages() {
        // The grey page comes first in the returned pair and the 1-bit page second. Tests that
        // pass them on in that order expect "December" on page 2, so the word ranges and the order
        // must be changed together.
        test::TextPageLayout grey;
        grey.widthInches = 5;
        grey.heightInches = 3;
        grey.wordCount = 30;
        // Copied after the size is set, so both pages measure 5 x 3 inches; only the depth and the
        // words differ.
        test::TextPageLayout oneBit = grey;
        oneBit.oneBit = true;
        oneBit.firstWord = 100;
        oneBit.wordCount = 25;
        const std::string greyPage = Path(dir, "grey.png");
        const std::string bitsPage = Path(dir, "bits.pbm");
        // EXPECT is used because ASSERT returns without a value and so does not compile in a
        // function that returns something.
        EXPECT_TRUE(test::RenderTextPage(grey).image.save(QString::fromStdString(greyPage)));
        EXPECT_TRUE(test::RenderTextPage(oneBit).image.save(QString::fromStdString(bitsPage)));
        return {greyPage, bitsPage};
    }
    // Holds the files a test makes, inputs and outputs alike.
    test::TempDir dir;
};

TEST_F(SearchablePdfTest, TextIsFoundOnItsPageAndImagesStayAsWithout) {
    // A grey page, a 1-bit page and a page turned a quarter, each of its own words.
    test::TextPageLayout grey;
    grey.wordCount = 40;
    test::TextPageLayout oneBit;
    oneBit.oneBit = true;
    oneBit.family = "DejaVu Sans";
    oneBit.pointSize = 11;
    oneBit.firstWord = 85;
    oneBit.wordCount = 40;
    test::TextPageLayout turned;
    turned.quarterTurn = true;
    turned.pointSize = 14;
    turned.firstWord = 60;
    turned.wordCount = 25;
    std::vector<test::TextPage> pages;
    const std::vector<std::string> names = {"grey.png", "bits.pbm", "turned.png"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The layouts must stand in the same order as the names above, since both are picked by
        // the same index. The page is kept as well as saved, because the boxes of its drawn words
        // are compared with the PDF further down.
        pages.push_back(test::RenderTextPage(std::vector{grey, oneBit, turned}[i]));
        ASSERT_TRUE(pages.back().image.save(QString::fromStdString(Path(dir, names[i]))));
    }
    const std::string with = Path(dir, "with.pdf");
    const std::string without = Path(dir, "without.pdf");
    // Both files come from the same pages in the same order and differ only by --ocr, so a
    // difference between them is due to the text.
    auto command = [&](const std::string& output, bool ocr) {
        std::vector<std::string> arguments = {FOLVANE_BINARY, "pdf", "-o", output};
        if (ocr) {
            arguments.push_back("--ocr");
        }
        for (const std::string& name : names) {
            arguments.push_back(Path(dir, name));
        }
        return RunProgram(arguments);
    };
    // The text after << is evaluated only when the check fails; the command is then run a second
    // time to get its message.
    ASSERT_EQ(command(with, true).exitCode, 0) << command(with, true).output;
    ASSERT_EQ(command(without, false).exitCode, 0);
    EXPECT_EQ(test::QpdfCheck(with), "");
    EXPECT_EQ(test::QpdfCheck(without), "");

    // "December" is printed on the second page only, "market" on the third.
    EXPECT_NE(PageTextOf(with, 2).find("December"), std::string::npos) << PageTextOf(with, 2);
    EXPECT_EQ(PageTextOf(with, 1).find("December"), std::string::npos);
    EXPECT_NE(PageTextOf(with, 3).find("market"), std::string::npos) << PageTextOf(with, 3);
    EXPECT_EQ(PageTextOf(without, 2).find("December"), std::string::npos);
    // A second reader, independent of pdftotext, has to find the word too. The last argument is
    // the page number and "-o -" sends the text to the output.
    const std::string drawn =
        RunProgram({"mutool", "draw", "-F", "txt", "-o", "-", with, "2"}).output;
    EXPECT_NE(drawn.find("December"), std::string::npos) << drawn;

    // Every object but the shared resources and the content streams reads as without text;
    // page k's image is object 3k and its content stream 3k + 1; the page tree and Info follow.
    const int lastShared = 3 * static_cast<int>(names.size()) + 4;
    // With three pages lastShared is 13, and the loop skips 2, 4, 7 and 10. Object 13 also leaves
    // a remainder of 1 when divided by 3, but it is not a content stream; the test against
    // lastShared - 1 keeps it among the objects compared.
    for (int number = 1; number <= lastShared; ++number) {
        if (number == 2 || (number >= 4 && number % 3 == 1 && number < lastShared - 1)) {
            continue;
        }
        EXPECT_EQ(ObjectAsStored(with, number), ObjectAsStored(without, number))
            << "object " << number;
    }

    // On the turned page the words lie where they were printed.
    const double pointsPerPixel = 72.0 / 300;
    // Each printed occurrence is compared with the first box found, so the word chosen here has to
    // be printed just once on the turned page.
    const QString word = "opening";
    const std::vector<QRectF> found = BoxesOf(with, 3, word);
    ASSERT_FALSE(found.empty()) << PageTextOf(with, 3);
    for (const test::DrawnWord& printed : pages[2].words) {
        if (printed.text == word) {
            // The drawn box is in pixels at 300 to the inch and the found one in points at 72 to
            // the inch, both from the top-left corner. A word that starts 600 pixels from the left
            // is thus expected at 144 points.
            const QRectF box(printed.box.topLeft() * pointsPerPixel,
                             printed.box.size() * pointsPerPixel);
            // Half is a loose bound, as the two boxes need not hug the letters equally. Boxes of
            // equal size shifted by a third of their width share 2/3 out of 4/3 and just reach it,
            // while text laid out unturned would fall far below.
            EXPECT_GE(IntersectionOverUnion(box, found.front()), 0.5)
                << "printed at " << box.x() << "," << box.y() << " found at " << found.front().x()
                << "," << found.front().y();
        }
    }
}

TEST_F(SearchablePdfTest, LanguagesNotInstalledAreNamedWithTheirPackageBeforeAnyWork) {
    test::TextPageLayout layout;
    layout.wordCount = 5;
    ASSERT_TRUE(
        test::RenderTextPage(layout).image.save(QString::fromStdString(Path(dir, "a.png"))));
    // All cases share this path. None of them may create the file, so one that did would also make
    // the later cases fail.
    const std::string output = Path(dir, "out.pdf");
    const std::string page = Path(dir, "a.png");
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* told; // in what the command prints
    };
    // Exit code 2 stands for options that do not go together, here --lang without --ocr, and 1 for
    // a language that cannot be used. The "ocr" case names an input that does not exist, yet must
    // complain of the language, which shows that the language is checked first. In the last case
    // the escape character has to come out as "?" and the 5000 letters cut short, so that the
    // message cannot control the terminal or flood it.
    const Case cases[] = {
        {{"pdf", "--ocr", "--lang", "eng+zzz", "-o", output, page}, 1, "tesseract-ocr-zzz"},
        {{"scan", "--virtual-scanner", "--ocr", "--lang", "zzz", "-o", output},
         1,
         "tesseract-ocr-zzz"},
        {{"pdf", "--lang", "eng", "-o", output, page}, 2, "--ocr"},
        {{"scan", "--lang", "eng", "-o", output}, 2, "--ocr"},
        {{"recover", "--lang", "eng", "-o", output}, 2, "--ocr"},
        // A language given empty is refused, not taken as the saved setting.
        {{"pdf", "--ocr", "--lang", "", "-o", output, page}, 1, "no text language given"},
        {{"ocr", "--lang", "", output, "-o", output}, 1, "no text language given"},
        {{"recover", "--ocr", "--lang", "", "-o", output}, 1, "no text language given"},
        {{"scan", "--virtual-scanner", "--ocr", "--lang", "", "-o", output},
         1,
         "no text language given"},
        {{"pdf", "--ocr", "--lang", "eng+", "-o", output, page}, 1, "no text language given"},
        // A path or a line of text is not offered a package, nor shown whole.
        {{"pdf", "--ocr", "--lang", "../../etc", "-o", output, page},
         1,
         "\"../../etc\" is not the name of a text language"},
        {{"pdf", "--ocr", "--lang", "eng+\x1b[2J" + std::string(5000, 'x'), "-o", output, page},
         1,
         "\"?[2Jxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" is not the name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {FOLVANE_BINARY};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const test::ProgramResult result = RunProgram(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.front() << ": " << result.output;
        EXPECT_NE(result.output.find(c.told), std::string::npos) << result.output;
        // The output must be missing after a refusal, which shows that the command stopped before
        // it began to write.
        EXPECT_FALSE(std::filesystem::exists(output)) << c.arguments.front();
    }
}

// The recognition engine's libraries are loaded only by a run that recognises text: the
// dynamic loader's own report (LD_DEBUG) names every library it maps.
TEST_F(SearchablePdfTest, OnlyARunThatRecognisesTextLoadsTheEngine) {
    test::TextPageLayout layout;
    layout.wordCount = 3;
    const std::string page = Path(dir, "a.png");
    ASSERT_TRUE(test::RenderTextPage(layout).image.save(QString::fromStdString(page)));
    // The run with --ocr proves more than its own half: it shows that the loader's report reaches
    // the output at all. Without it, a report that was never captured would look the same as an
    // engine that was not loaded.
    for (const bool recognise : {false, true}) {
        SCOPED_TRACE(recognise ? "--ocr" : "without --ocr");
        // Started through env, so the variable is set for the program under test and not for the
        // test process.
        std::vector<std::string> arguments = {"env", "LD_DEBUG=files", FOLVANE_BINARY, "pdf"};
        if (recognise) {
            arguments.push_back("--ocr");
        }
        arguments.insert(arguments.end(), {"-o", Path(dir, "out.pdf"), page});
        const test::ProgramResult result = RunProgram(arguments);
        // The loader's report is long, so a failure shows only its last 2000 characters, where the
        // program's own error is likely to stand. Shorter output is shown whole, as the start is
        // then 0.
        ASSERT_EQ(result.exitCode, 0)
            << result.output.substr(result.output.size() > 2000 ? result.output.size() - 2000 : 0);
        EXPECT_EQ(result.output.find("libtesseract") != std::string::npos, recognise);
    }
}

// Each rule of the archival structure this program claims, checked on the file as written.
TEST_F(SearchablePdfTest, ArchivalFilesCarryMetadataOutputIntentAndIdentifier) {
    setenv("TZ", "UTC-2", 1); // two hours east of UTC: the moment falls on the next day there
    test::TextPageLayout layout;
    layout.wordCount = 12;
    ASSERT_TRUE(
        test::RenderTextPage(layout).image.save(QString::fromStdString(Path(dir, "a.png"))));
    const std::string page = Path(dir, "a.png");
    const std::string archival = Path(dir, "archival.pdf");
    const std::string plain = Path(dir, "plain.pdf");
    const test::ProgramResult made =
        RunProgram({FOLVANE_BINARY, "pdf", "--ocr", "--pdfa", "-o", archival, page});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_EQ(RunProgram({FOLVANE_BINARY, "pdf", "-o", plain, page}).exitCode, 0);
    // The zone matters only while the files are written. It is removed again so that later tests
    // in this process do not pass it on to the programs they start.
    unsetenv("TZ");
    EXPECT_EQ(test::QpdfCheck(archival), "");

    // Takes an object number or "trailer". With data set, qpdf prints the stream's contents with
    // the filters undone in place of the dictionary, which is how the metadata is read as text.
    auto show = [](const std::string& pdf, const std::string& what, bool data = false) {
        std::vector<std::string> arguments = {"qpdf", "--show-object=" + what, pdf};
        if (data) {
            arguments.push_back("--filtered-stream-data");
        }
        return QString::fromStdString(RunProgram(arguments).output);
    };
    // Follows an indirect reference: for the key "Info", a dictionary holding "/Info 12 0 R" gives
    // "12". Object 0 is never a usable object in a PDF, so a missing key leads to failed checks
    // further on and not to the contents of some other object.
    auto number = [](const QString& text, const QString& key) {
        const auto m = QRegularExpression("/" + key + R"( (\d+) 0 R)").match(text);
        return m.hasMatch() ? m.captured(1).toStdString() : std::string("0");
    };
    const QString trailer = show(archival, "trailer");
    // The identifier is a pair of strings, and 32 hexadecimal digits make the first one 16 bytes
    // long. The plain file must have none, so the entry comes with --pdfa.
    EXPECT_TRUE(trailer.contains(QRegularExpression(R"(/ID \[ <[0-9a-fA-F]{32}> <)")))
        << trailer.toStdString();
    EXPECT_FALSE(show(plain, "trailer").contains("/ID"));

    const QString catalog = show(archival, "1");
    EXPECT_TRUE(catalog.contains("/S /GTS_PDFA1")) << catalog.toStdString();
    EXPECT_FALSE(show(plain, "1").contains("/Metadata"));
    const QString profile = show(archival, number(catalog, "DestOutputProfile"));
    // Three components, as an RGB profile has.
    EXPECT_TRUE(profile.contains("/N 3")) << profile.toStdString();
    // Read raw and compared with the installed file, so the profile has to be both unchanged and
    // stored without a filter. Compressing it would make this check fail even though the colours
    // stayed the same.
    const std::string profileBytes =
        RunProgram({"qpdf", "--show-object=" + number(catalog, "DestOutputProfile"),
                    "--raw-stream-data", archival})
            .output;
    QFile system("/usr/share/color/icc/sRGB.icc");
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    EXPECT_EQ(profileBytes, system.readAll().toStdString());

    // The metadata says what the Info dictionary says, the date with its zone in both.
    const QString info = show(archival, number(trailer, "Info"));
    const QString xmp = show(archival, number(catalog, "Metadata"), true);
    // The fixed time is 22:13:20 UTC on 14 November, and two hours more make it 00:13:20 on the
    // 15th. A date written in UTC, or one with the zone added but the day left alone, would not
    // match. The two notations differ: the Info dictionary writes the offset as +02'00' and XMP as
    // +02:00.
    EXPECT_TRUE(info.contains("/CreationDate (D:20231115001320+02'00')")) << info.toStdString();
    EXPECT_TRUE(xmp.contains("<xmp:CreateDate>2023-11-15T00:13:20+02:00</xmp:CreateDate>"))
        << xmp.toStdString();
    // Part 2 with conformance B is the level known as PDF/A-2b.
    EXPECT_TRUE(xmp.contains("<pdfaid:part>2</pdfaid:part>"));
    EXPECT_TRUE(xmp.contains("<pdfaid:conformance>B</pdfaid:conformance>"));
    for (const QString key : {"Creator", "Producer"}) {
        // Takes an escaped character as a pair, so that a bracket written as \) inside the value
        // does not end the match early.
        const auto m = QRegularExpression("/" + key + R"( \(((?:[^()\\]|\\.)*)\))").match(info);
        ASSERT_TRUE(m.hasMatch()) << key.toStdString();
        const QString tag = key == "Creator" ? "xmp:CreatorTool" : "pdf:Producer";
        // The same value is escaped in two ways: with backslashes in the PDF string and with
        // entities in the XML. The first is undone and the second applied before comparing, so a
        // value with brackets or an ampersand still matches.
        const QString text =
            m.captured(1).replace("\\(", "(").replace("\\)", ")").replace("\\\\", "\\");
        const QString escaped = text.toHtmlEscaped();
        EXPECT_TRUE(xmp.contains("<" + tag + ">" + escaped + "</" + tag + ">"))
            << key.toStdString() << ": " << xmp.toStdString();
    }

    // Every font is embedded, and nothing is coded with LZW.
    QFile written(QString::fromStdString(archival));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Latin-1 turns each byte into one character, so names can be searched for in a file that is
    // mostly binary; UTF-8 decoding would damage the bytes that are not valid text.
    const QString file = QString::fromLatin1(written.readAll());
    // Equal counts show that no font descriptor lacks its embedded font file. At least one is
    // asked for, because 0 would equal 0 in a file without fonts.
    const qsizetype descriptors = file.count("/Type /FontDescriptor");
    EXPECT_GE(descriptors, 1);
    EXPECT_EQ(file.count("/FontFile2"), descriptors);
    EXPECT_FALSE(file.contains("LZWDecode"));
    // LZW is not allowed in PDF/A, so asking for both is refused as a contradiction in the
    // options, with exit code 2, and the message names it.
    const test::ProgramResult lzw = RunProgram({FOLVANE_BINARY, "pdf", "--pdfa", "--compression",
                                                "lzw", "-o", Path(dir, "lzw.pdf"), page});
    EXPECT_EQ(lzw.exitCode, 2);
    EXPECT_NE(lzw.output.find("LZW"), std::string::npos) << lzw.output;
}

// Files written earlier, in every coding, are written again with their text and the same
// images; other programs' files and files with text already are refused.
TEST_F(SearchablePdfTest, OurOwnFilesAreMadeSearchableWithTheirImagesKept) {
    const auto [greyPage, bitsPage] = writeTwoSmallPages();
    for (const char* compression : {"auto", "lzw", "rle", "none"}) {
        const std::string plain = Path(dir, std::string(compression) + ".pdf");
        const std::string searchable = Path(dir, std::string(compression) + "-text.pdf");
        ASSERT_EQ(RunProgram({FOLVANE_BINARY, "pdf", "--compression", compression, "-o", plain,
                              greyPage, bitsPage})
                      .exitCode,
                  0);
        const test::ProgramResult made =
            RunProgram({FOLVANE_BINARY, "ocr", plain, "-o", searchable});
        ASSERT_EQ(made.exitCode, 0) << compression << ": " << made.output;
        EXPECT_EQ(test::QpdfCheck(searchable), "") << compression;
        EXPECT_NE(PageTextOf(searchable, 2).find("December"), std::string::npos)
            << compression << ": " << PageTextOf(searchable, 2);
        // The objects of a two-page file other than 2, 4 and 7, which are the shared resources and
        // the two content streams. Those change when text is added; the rest, images 3 and 6 among
        // them, must stay the same byte for byte.
        for (const int number : {1, 3, 5, 6, 8, 9, 10}) {
            EXPECT_EQ(ObjectAsStored(searchable, number), ObjectAsStored(plain, number))
                << compression << ", object " << number;
        }
        // The refusals are tried for one coding only. The searchable file just made serves as the
        // input that has text already.
        if (std::string(compression) == "auto") {
            const test::ProgramResult again =
                RunProgram({FOLVANE_BINARY, "ocr", searchable, "-o", Path(dir, "again.pdf")});
            EXPECT_EQ(again.exitCode, 1);
            EXPECT_NE(again.output.find("searchable already"), std::string::npos) << again.output;
            const std::string other = Path(dir, "other.pdf");
            // qpdf writes the same pages with object streams: still a valid PDF, but no longer
            // laid out as this program writes it. It therefore stands in for another program's
            // file.
            ASSERT_EQ(RunProgram({"qpdf", "--object-streams=generate", plain, other}).exitCode, 0);
            const test::ProgramResult refused =
                RunProgram({FOLVANE_BINARY, "ocr", other, "-o", Path(dir, "other-text.pdf")});
            EXPECT_EQ(refused.exitCode, 1);
            EXPECT_NE(refused.output.find("only files made by folvane"), std::string::npos)
                << refused.output;
            EXPECT_FALSE(std::filesystem::exists(dir.file("other-text.pdf")));
        }
    }
}

// What is not a file is refused before it is read, and an output that cannot be a file before any
// page is recognised: a named pipe waited for a writer and /dev/zero was read without end. The
// output already there stays as it was.
TEST_F(SearchablePdfTest, InputsAndOutputsThatAreNotFilesAreRefusedAtOnce) {
    const std::string pipe = Path(dir, "pipe");
    // Nothing ever opens the pipe for writing, so a program that simply opened it for reading
    // would block.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = dir.path().string();
    const std::string kept = Path(dir, "kept.pdf");
    const std::string plain = Path(dir, "plain.pdf");
    ASSERT_EQ(
        RunProgram({FOLVANE_BINARY, "pdf", "-o", plain, writeTwoSmallPages().second}).exitCode, 0);
    // An unusable input ends with exit code 1 and an unusable output with 2. The cases with a bad
    // output use a good input, so that the output alone can be the reason.
    const struct {
        std::string input;
        std::string output;
        int exitCode;
        const char* says;
    } cases[] = {
        {pipe, kept, 1, "it is a named pipe, not a file"},
        {"/dev/zero", kept, 1, "it is a device, not a file"},
        {folder, kept, 1, "it is a folder, not a file"},
        {plain, folder, 2, "it is a folder, not a file"},
        {plain, "/dev/null", 2, "it is a device, not a file"},
    };
    for (const auto& c : cases) {
        // Written anew before each case, so damage done by one case cannot be blamed on the next.
        test::WriteFileBytes(kept, {'k', 'e', 'p', 't'});
        // timeout stops a run that hangs after 60 seconds and then exits with 124, which fails the
        // check of the exit code instead of blocking the whole test run.
        const test::ProgramResult result =
            RunProgram({"timeout", "60", FOLVANE_BINARY, "ocr", c.input, "-o", c.output});
        EXPECT_EQ(result.exitCode, c.exitCode)
            << c.input << " -o " << c.output << ": " << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        EXPECT_EQ(test::ReadFileBytes(kept), ByteBuffer({'k', 'e', 'p', 't'})) << c.input;
    }
    // A name that starts with a dash is given after --.
    const std::string dashed = Path(dir, "-dashed.pdf");
    std::filesystem::copy_file(plain, dashed);
    const test::ProgramResult result =
        RunProgram({FOLVANE_BINARY, "ocr", "--", dashed, "-o", Path(dir, "dashed-text.pdf")});
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// pdf.js, as Chromium shows a PDF to a user, finds the text on its page: Debian's pdf.js runs in
// headless Chromium over the file's bytes and prints each page's text.
TEST_F(SearchablePdfTest, PdfJsInChromiumFindsTheTextOnItsPage) {
    const std::string library = "/usr/share/javascript/pdf/build/";
    // Both are optional on a developer's machine, so the test is skipped without them and does not
    // fail.
    if (!std::filesystem::exists(library + "pdf.js") ||
        RunProgram({"chromium", "--version"}).exitCode != 0) {
        GTEST_SKIP() << "chromium and libjs-pdf are not installed (scripts/install-deps.sh)";
    }
    const auto [one, two] = writeTwoSmallPages();
    const std::string pdf = Path(dir, "text.pdf");
    ASSERT_EQ(RunProgram({FOLVANE_BINARY, "pdf", "--ocr", "-o", pdf, one, two}).exitCode, 0);

    QFile file(QString::fromStdString(pdf));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The PDF is carried inside the page as base64, so the script need not fetch it. The result
    // replaces "loading" in the page: the text with a marker before each page's share, or
    // "failed:" and the error.
    const QString page =
        "<html><body><pre id=\"out\">loading</pre>\n"
        "<script src=\"file://" +
        QString::fromStdString(library) +
        "pdf.js\"></script>\n"
        "<script src=\"file://" +
        QString::fromStdString(library) +
        "pdf.worker.js\"></script>\n"
        "<script>(async () => {\n"
        "  const out = document.getElementById('out');\n"
        "  try {\n"
        "    const bytes = Uint8Array.from(atob('" +
        QString::fromLatin1(file.readAll().toBase64()) +
        "'), c => c.charCodeAt(0));\n"
        "    const pdf = await pdfjsLib.getDocument({data: bytes}).promise;\n"
        "    let text = '';\n"
        "    for (let p = 1; p <= pdf.numPages; ++p) {\n"
        "      const content = await (await pdf.getPage(p)).getTextContent();\n"
        "      text += '[page ' + p + '] ' + content.items.map(i => i.str).join(' ') + ' ';\n"
        "    }\n"
        "    out.textContent = text;\n"
        "  } catch (e) { out.textContent = 'failed: ' + e; }\n"
        "})();</script></body></html>\n";
    const std::string html = Path(dir, "check.html");
    QFile check(QString::fromStdString(html));
    ASSERT_TRUE(check.open(QIODevice::WriteOnly));
    check.write(page.toUtf8());
    // Closed before Chromium starts, so that nothing is left in the buffer and the page is read
    // whole.
    check.close();
    // --dump-dom prints the page as it stands after its scripts have run, and the time budget lets
    // the asynchronous reading finish first. The profile folder lies in the test's own directory,
    // apart from the user's browser.
    const std::string shown =
        RunProgram({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                    "--allow-file-access-from-files", "--virtual-time-budget=30000",
                    "--user-data-dir=" + Path(dir, "chromium"), "--dump-dom", "file://" + html})
            .output;
    // The dump also contains the script, but there the marker is broken up by quotes, so "[page
    // 2]" can come only from the result. It is missing too when the script failed or did not
    // finish.
    const std::size_t secondPage = shown.find("[page 2]");
    ASSERT_NE(secondPage, std::string::npos) << shown.substr(0, 2000);
    // When the first "December" of all is also the first after the marker, page 1 does not have
    // it. Both searches give npos when the word is nowhere, so the next check is needed as well.
    EXPECT_EQ(shown.find("December"), shown.find("December", secondPage)) << shown.substr(0, 2000);
    EXPECT_NE(shown.find("December", secondPage), std::string::npos) << shown.substr(0, 2000);
}

// Answers the save dialog with one file and keeps every message.
class SavePrompts final : public Prompts {
public:
    // Set by the test just before it starts a save.
    QString saveFile;
    QStringList told;
    Answer askOkCancel(QWidget*, const QString&, const QString&) override { return Answer::Ok; }
    Answer askYesNo(QWidget*, const QString&, const QString&) override { return Answer::Yes; }
    void tell(QWidget*, const QString& text) override { told << text; }
    // Hands the name out once and leaves an empty one behind, so a second save dialog would get no
    // file and could not write over the first.
    QString askSaveFile(QWidget*, const QString&) override { return std::exchange(saveFile, {}); }
    QString askFolder(QWidget*, const QString&) override { return {}; }
    void openFile(const QString&, std::function<void()>) override {}
};

TEST_F(SearchablePdfTest, TheWindowsSaveFollowsTheTextAndArchivalSettings) {
    // Applies to the whole process, and is set before a window exists, so that the user's own
    // settings are neither read nor changed.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config").string()));
    test::TextPageLayout layout;
    layout.firstWord = 85;
    layout.wordCount = 40;
    const QString page = QString::fromStdString(Path(dir, "page.png"));
    ASSERT_TRUE(test::RenderTextPage(layout).image.save(page));
    struct Case {
        const char* name;
        bool searchable;
        bool archival;
        const char* language;
        bool text;        // found in the saved file
        const char* told; // by the save, when anything
    };
    const Case cases[] = {
        {"plain", false, false, "eng", false, nullptr},
        {"searchable", true, true, "eng", true, nullptr},
        // Not recognised in the background; the save names the package and writes the pages.
        {"missing", true, false, "zzz", false, "tesseract-ocr-zzz"},
    };
    for (const Case& c : cases) {
        SettingsValues values;
        values.searchable = c.searchable;
        values.archival = c.archival;
        values.textLanguage = c.language;
        values.autoclear = false;
        SavePrompts prompts;
        // Declared after the prompts it refers to, so it is destroyed before them.
        TFormScan window(values, prompts);
        // A slow save must not meet the scanner search, whose "no scanner" message is not ours.
        window.Timer1.stop();
        for (DecodedPage& decoded : ReadImageFile(page)) {
            window.document().deliverPage(std::move(decoded), PagePlace::End);
        }
        const std::string saved = Path(dir, std::string(c.name) + ".pdf");
        prompts.saveFile = QString::fromStdString(saved);
        // The click only starts the save. The wait below keeps the event loop running, which the
        // window needs to finish, and allows two minutes because recognition may be slow.
        window.SpeedButton2->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.saving(); }, 120000)) << c.name;
        // (The window may also tell that it found no scanner; only the save's messages count.)
        bool toldExpected = false;
        // A message with the expected text is noted; any other that speaks of a failed save, a
        // missing language package or a missing colour profile fails the case. A case that expects
        // nothing has a null told, so there all such messages count as failures.
        for (const QString& message : prompts.told) {
            const bool expected = c.told != nullptr && message.contains(c.told);
            toldExpected = toldExpected || expected;
            EXPECT_FALSE(!expected &&
                         (message.contains("Unable to save") || message.contains("tesseract-ocr") ||
                          message.contains("icc-profiles")))
                << c.name << ": " << message.toStdString();
        }
        EXPECT_EQ(toldExpected, c.told != nullptr) << c.name;
        EXPECT_EQ(test::QpdfCheck(saved), "") << c.name;
        // In the "missing" case the file must still be written and valid, just without the word: a
        // language that is not installed costs the text and not the pages.
        EXPECT_EQ(PageTextOf(saved, 1).find("December") != std::string::npos, c.text)
            << c.name << ": " << PageTextOf(saved, 1);
        // Object 1 is the catalog in the files this program writes. The output intent must be
        // there exactly when the archival setting is on, whatever the text setting says.
        const std::string catalog = RunProgram({"qpdf", "--show-object=1", saved}).output;
        EXPECT_EQ(catalog.find("/OutputIntents") != std::string::npos, c.archival)
            << c.name << ": " << catalog;
    }
}

} // namespace
} // namespace folvane
