// The program's command line as a user types it: words, options, slips and odd names.
#include "app/CommandLine.h"

#include "document/PdfFile.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QImage>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace folvane {
namespace {

// Every test gets its own temporary folder and starts the real program as a child process. The
// folder is declared first because the environment overrides below take their values from it, and
// members are built in the order they are declared.
class CommandLine : public ::testing::Test {
protected:
    // Takes the words by value so that the program's path can be put in front of them. Callers
    // pass only what a user types after the program name.
    test::ProgramResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), FOLVANE_BINARY);
        return test::RunProgram(arguments);
    }
    std::string path(const std::string& name) const { return dir.file(name).string(); }
    // Writes a red picture of 30 by 20 pixels and returns its full path. The format is named
    // because a file called "--help" has no suffix to choose one by.
    std::string image(const std::string& name) {
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::red);
        EXPECT_TRUE(picture.save(QString::fromStdString(path(name)), "PNG"));
        return path(name);
    }

    test::TempDir dir;
    test::ScopedEnvironment home{"HOME", dir.file("home").c_str()}; // a home that does not exist
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", dir.file("home/.config").c_str()};
    // Qt cannot start a graphical application on a platform plugin that does not exist, so a run
    // that tried to open the window would not end with the exit codes expected here.
    test::ScopedEnvironment display{"QT_QPA_PLATFORM",
                                    "nosuchplatform"}; // the window may not start
};

TEST_F(CommandLine, WordsThatAreNoCommandAndBadOptionsAreUsageErrors) {
    // A bare "recover" is refused although the same word with --list is a command line used
    // further down. The image name after "frobnicate" shows that a usable file does not excuse an
    // unknown first word.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"recover"}, {"frobnicate", "a.png"}, {"--frobnicate"}, {"-x"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments[0] << ": " << result.output;
        EXPECT_NE(result.output.find("usage: folvane"), std::string::npos) << result.output;
    }
    for (const std::string option : {"--help", "-h"}) {
        const auto help = run({option});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.output.find("folvane pdf --help"), std::string::npos);
    }
    const auto version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so the output must
    // begin with the program's name.
    EXPECT_EQ(version.output.rfind("folvane ", 0), 0u);
}

// Only runs that may recognise text set the engine up, which starts the program a second time.
TEST(CommandLineWords, OnlyTheWindowAndRunsAskedForTextMayRecogniseIt) {
    const struct {
        std::vector<std::string> arguments;
        bool mayRecognise;
    } cases[] = {
        {{}, true},
        {{"page.png"}, true},
        {{"--virtual-scanner"}, true},
        {{"pdf", "-o", "out.pdf", "page.png"}, false},
        {{"pdf", "--ocr", "-o", "out.pdf", "page.png"}, true},
        {{"pdf", "-o", "out.pdf", "--", "--ocr"}, false}, // an image named --ocr
        {{"scan", "-o", "out.pdf"}, false},
        {{"recover", "--list"}, false},
    };
    for (const auto& c : cases) {
        // The words are copied because argv needs writable characters. The list must not grow once
        // the pointers are taken, since that could move the strings.
        std::vector<std::string> words = c.arguments;
        words.insert(words.begin(), "folvane");
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        // Ends the array with a null pointer as main receives it, without counting it: "page.png"
        // gives a count of 2 and an array of 3 pointers.
        argv.push_back(nullptr);
        EXPECT_EQ(MayRecogniseText(static_cast<int>(words.size()), argv.data()), c.mayRecognise)
            << (c.arguments.empty() ? "" : c.arguments.front());
    }
}

TEST_F(CommandLine, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsRead) {
    const std::string a = image("a1.png");
    const std::string b = image("a2.png");
    std::filesystem::create_symlink(a, dir.file("link.png"));
    std::filesystem::create_hard_link(a, dir.file("hard.png"));
    const ByteBuffer before = test::ReadFileBytes(a);
    // The same file goes by its own path, a symbolic link and a hard link. A hard link has a path
    // of its own that resolves to nothing else, so comparing resolved names would miss it. The
    // clashing input also comes second, after b, so a check of the first input alone would not
    // find it.
    for (const std::string& output : {a, path("link.png"), path("hard.png")}) {
        const auto result = run({"pdf", "-o", output, b, a});
        EXPECT_EQ(result.exitCode, 2) << output << ": " << result.output;
        EXPECT_NE(result.output.find("is also an input"), std::string::npos) << result.output;
        EXPECT_EQ(test::ReadFileBytes(a), before);
    }
}

TEST_F(CommandLine, NamesAfterTheDoubleDashAreImages) {
    image("--help");
    // The shell moves into the folder first, so that the bare word "--help" names the picture
    // there. In the script $0 is the program and $1 the folder, and exec makes the exit code the
    // program's own.
    const auto result =
        test::RunProgram({"sh", "-c", "cd \"$1\" && exec \"$0\" pdf -o out.pdf -- --help",
                          FOLVANE_BINARY, dir.path().string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ListImages(dir.file("out.pdf")), std::vector<std::string>{"30x20 jpeg"});
}

TEST_F(CommandLine, NamesThatAreNotTextAreRefusedNotChanged) {
    const std::string picture = image("page.png");
    // The byte 0xFF occurs in no valid UTF-8 text, so this name cannot pass through a Unicode
    // string unchanged.
    const std::string odd = path("out\xff.pdf");
    const auto result = run({"pdf", "-o", odd, picture});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_NE(result.output.find("out\\xff.pdf"), std::string::npos) << result.output;
    // These three bytes are the UTF-8 form of U+FFFD, which a lossy conversion puts in place of a
    // bad byte. A file of this name would mean that the PDF was saved under a name nobody typed.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out\xEF\xBF\xBD.pdf")));
}

TEST_F(CommandLine, ThePdfCommandOnlyReadsTheSettings) {
    const auto result = run({"pdf", "-o", path("out.pdf"), image("page.png")});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The home folder did not exist before the run, so any settings written below it would have
    // had to create it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("home")));
}

TEST_F(CommandLine, ALeftoverOfAKilledSaveGoesWithTheNextSave) {
    // What a save killed mid-way leaves, what a save running now holds, and a user's own file.
    test::WriteFileBytes(dir.file(".folvane-save-dead1.part"), test::Bytes("half a pdf"));
    test::WriteFileBytes(dir.file(".folvane-save-live1.part"), test::Bytes("being written"));
    test::WriteFileBytes(dir.file("out.pdf.backup"), test::Bytes("mine"));
    // An flock belongs to the open file, not to the process. The save below runs in this same
    // process, yet its own opening of the file still meets the lock. Reading access is enough to
    // take it.
    const int running = ::open(dir.file(".folvane-save-live1.part").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(running, LOCK_EX), 0);
    WriteFileAtomically(QString::fromStdString(path("out.pdf")),
                        [](OutputStream& out) { out.write("%PDF-1.4\n"); });
    ::close(running);
    // The two .part names follow one pattern, so only the lock tells the abandoned file from the
    // one in use. The lock is held until the save has returned.
    EXPECT_FALSE(std::filesystem::exists(dir.file(".folvane-save-dead1.part")));
    EXPECT_TRUE(std::filesystem::exists(dir.file(".folvane-save-live1.part")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.pdf.backup")));
    EXPECT_EQ(test::ReadFileBytes(dir.file("out.pdf")), test::Bytes("%PDF-1.4\n"));
}

} // namespace
} // namespace folvane
