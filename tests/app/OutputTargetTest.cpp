// Where a PDF may be written: only a file is ever replaced, and "-" is standard output.
#include "document/DocumentError.h"
#include "document/PageDocument.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QImage>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace folvane {
namespace {

class OutputTarget : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.file(name).string(); }

    std::string smallPng() {
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const std::string file = path("page.png");
        EXPECT_TRUE(image.save(QString::fromStdString(file)));
        return file;
    }

    // A character device of our own, the twin of /dev/null, so that a program that replaced it
    // would harm nothing. Without the right to make one, /dev/null itself, which such a user
    // cannot replace either.
    std::string device() {
        const std::string node = path("null");
        if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
            return node;
        }
        return "/dev/null";
    }

    // A bound socket's name; the socket stays open for the test.
    std::string socketName() {
        const std::string name = path("socket");
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return name;
    }

    ~OutputTarget() override {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }

    static mode_t Kind(const std::string& name) {
        struct stat info {};
        return ::lstat(name.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
    }

    int socket_ = -1;
    test::TempDir dir;
    test::FixedMoment moment;
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", dir.file("config").c_str()};
    test::ScopedEnvironment data{"XDG_DATA_HOME", dir.file("data").c_str()};
};

// A save used to write a temporary file and rename it over whatever had the name, so that run
// as root it turned /dev/null into a file holding the PDF.
TEST_F(OutputTarget, OnlyARegularFileIsReplaced) {
    const std::string png = smallPng();
    test::WriteFileBytes(path("old.pdf"), test::Bytes("old"));
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string null = device();
    std::filesystem::create_symlink(null, dir.file("link-to-device"));
    const std::string socket = socketName();

    struct Case {
        std::string target;
        const char* refusal; // what the message says, or nullptr when the file is written
    };
    std::vector<Case> cases = {
        {path("old.pdf"), nullptr},           {null, "a device"},
        {path("fifo"), "a named pipe"},       {path("folder"), "a folder"},
        {path("link-to-device"), "a device"}, {socket, "a socket"},
    };
    // Someone else's link in a shared folder, leading to one of this user's files.
    test::WriteFileBytes(path("mine.pdf"), test::Bytes("mine"));
    std::filesystem::create_symlink(dir.file("mine.pdf"), dir.file("their-link"));
    if (::lchown(path("their-link").c_str(), 65534, 65534) == 0) {
        cases.push_back({path("their-link"), "a link that belongs to another user"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const mode_t kind = Kind(c.target);
        const auto result = test::RunProgram({FOLVANE_BINARY, "pdf", "-o", c.target, png});
        if (!c.refusal) {
            EXPECT_EQ(result.exitCode, 0) << result.output;
            EXPECT_EQ(test::QpdfCheckBytes(test::ReadFileBytes(c.target)), "");
            continue;
        }
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find(c.target), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.refusal), std::string::npos) << result.output;
        EXPECT_EQ(Kind(c.target), kind);

        // The other ways out refuse it as well, before they look for pages.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{FOLVANE_BINARY, "scan", "-o", c.target},
              std::vector<std::string>{FOLVANE_BINARY, "recover", "-o", c.target}}) {
            const auto other = test::RunProgram(command);
            EXPECT_EQ(other.exitCode, 2) << command[1] << ": " << other.output;
            EXPECT_NE(other.output.find(c.target), std::string::npos) << other.output;
            EXPECT_EQ(Kind(c.target), kind);
        }
        // The window's saves go the same way.
        PageImage page(8, 8, PixelLayout::Bgr24);
        PageParams params = PageDocument::NewRecord(nullptr);
        params.PageCompression = CompressJpeg;
        EXPECT_THROW(SavePageToPdfFile(QString::fromStdString(c.target), page, params),
                     DocumentError);
        EXPECT_EQ(Kind(c.target), kind);
    }
    EXPECT_EQ(Kind(path("link-to-device")), S_IFLNK);
    EXPECT_EQ(test::ReadFileBytes(dir.file("mine.pdf")), test::Bytes("mine"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("folder/page.png")));
}

TEST_F(OutputTarget, DashIsStandardOutputUnlessThatIsATerminal) {
    const std::string png = smallPng();
    const auto piped = test::RunProgramApart({FOLVANE_BINARY, "pdf", "-o", "-", png});
    EXPECT_EQ(piped.exitCode, 0) << piped.errors;
    EXPECT_EQ(piped.standardOutput.rfind("%PDF-1.4", 0), 0u);
    EXPECT_EQ(
        test::QpdfCheckBytes(ByteBuffer(piped.standardOutput.begin(), piped.standardOutput.end())),
        "");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "-"));

    const auto terminal = test::RunProgramApart({FOLVANE_BINARY, "pdf", "-o", "-", png}, true);
    EXPECT_EQ(terminal.exitCode, 2);
    EXPECT_NE(terminal.errors.find("standard output is a terminal"), std::string::npos)
        << terminal.errors;
    EXPECT_EQ(terminal.standardOutput, "");

    // Started with standard output closed: refused, though the program opens files of its own
    // that would take the stream's number (the PDF went into one of them).
    const std::string errors = path("errors.txt");
    const std::vector<std::string> arguments = {FOLVANE_BINARY, "pdf", "-o", "-", png};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t child = test::StartProgram(arguments, actions);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const ByteBuffer told = test::ReadFileBytes(errors);
    const std::string text(told.begin(), told.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << ": " << text;
    EXPECT_NE(text.find("standard output is closed"), std::string::npos) << text;
}

} // namespace
} // namespace folvane
