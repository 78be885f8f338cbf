/*
 * Common ground for the tests: temporary folders that remove themselves, child processes with
 * captured output, whole-file access, netpbm parsing and repeatable random data. The runners set
 * up redirections, start the child through StartProgram, read its output to the end and only then
 * collect the exit status. One-bit pages hold paper as 1, the reverse of PBM, so ReadPbm inverts
 * what ReadNetpbm returns. File and parse errors throw, while a program that cannot be started is
 * reported as exit code 127.
 */
#include "TestSupport.h"

#include "codecs/JpegCoder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Passing it on gives children the current
// environment, including changes made with setenv.
extern char** environ;

namespace folvane::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "folvane-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so the pattern must be a writable
    // string, and it creates the folder under a name not yet in use.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep the destructor from throwing. Owner rights are added first,
    // because a test may have made the folder read-only, which would block removing its contents.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// posix_spawn rather than fork: the tests run threads (Qt's among them), and a forked child of a
// threaded process may only call async-signal-safe functions until it execs.
pid_t StartProgram(const std::vector<std::string>& arguments, posix_spawn_file_actions_t& actions) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The pointers are borrowed from the arguments, which outlive the call. The list needs at
        // least the program name, and posix_spawnp looks that up along PATH.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    // The actions are used up whether or not the start worked, so callers must neither reuse nor
    // destroy them.
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : 0;
}

// Without redirections the child shares this process's standard streams. The caller has to wait
// for it.
pid_t StartProgram(const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    return StartProgram(arguments, actions);
}

namespace {

// Waits for the child; its exit status, or -1 when a signal ended it.
int ExitCodeOf(pid_t child) {
    int status = 0;
    // A signal handled in this process can interrupt the wait while the child still runs, so the
    // call is repeated.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ProgramResult RunProgram(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams go into one pipe, so their texts arrive in the order written. The actions run
    // in sequence: the copies must be made before the original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    const pid_t child = StartProgram(arguments, actions);
    const bool spawned = child > 0;
    // While this process held the write end open, the read loop below would never see the end of
    // the output.
    close(pipeFds[1]);
    ProgramResult result;
    if (!spawned) {
        close(pipeFds[0]);
        // 127 is also what a shell returns for a command it cannot find.
        result.exitCode = 127;
        result.output = "cannot start " + arguments.front();
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    // The wait comes after the reading, since a child with more output than the pipe holds would
    // block and never exit.
    result.exitCode = ExitCodeOf(child);
    return result;
}

ProgramOutputs RunProgramApart(const std::vector<std::string>& arguments, bool outputIsTerminal) {
    int outputFds[2] = {-1, -1}; // read end, the child's end
    if (outputIsTerminal) {
        // A pseudo-terminal makes the child see its standard output as a terminal. O_NOCTTY keeps
        // it from becoming this process's controlling terminal, and the child's end can be opened
        // only after grantpt and unlockpt.
        outputFds[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (outputFds[0] < 0 || grantpt(outputFds[0]) != 0 || unlockpt(outputFds[0]) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        outputFds[1] = open(ptsname(outputFds[0]), O_RDWR | O_NOCTTY);
    } else if (pipe(outputFds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int errorFds[2];
    // The first test also catches a failed open of the terminal's child end.
    if (outputFds[1] < 0 || pipe(errorFds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorFds[1], STDERR_FILENO);
    for (const int fd : {outputFds[0], outputFds[1], errorFds[0], errorFds[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    const pid_t child = StartProgram(arguments, actions);
    const bool spawned = child > 0;
    close(outputFds[1]);
    close(errorFds[1]);
    ProgramOutputs result;
    if (!spawned) {
        close(outputFds[0]);
        close(errorFds[0]);
        result.exitCode = 127;
        return result;
    }
    // Both are read as they come, so that neither fills up while the other is waited for. A
    // terminal answers an error rather than the end once the child has closed it.
    pollfd fds[2] = {{outputFds[0], POLLIN, 0}, {errorFds[0], POLLIN, 0}};
    // Same order as fds, so one index serves both arrays.
    std::string* into[2] = {&result.standardOutput, &result.errors};
    char buffer[65536];
    // A descriptor of -1 marks a finished stream; poll skips negative entries, so the other can
    // still be waited for.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data has to reach the
            // read that ends the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
            } else {
                into[i]->append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    result.exitCode = ExitCodeOf(child);
    return result;
}

ByteBuffer ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // Stream buffer iterators take each byte as it is, white space included; an empty file gives
    // an empty buffer.
    return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const ByteBuffer& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // This covers a failed open too, since writing to such a stream leaves it in the failed state.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::filesystem::path TestDataPath(const std::string& name) {
    return std::filesystem::path(FOLVANE_TESTDATA_DIR) / name;
}

std::vector<std::string> OneBitSamplePages() {
    return {"text-1.pbm", "scantext.pbm", "blank.pbm", "halftone-fs.pbm", "halftone-od.pbm"};
}

namespace {

// Reads the header of a binary netpbm file: magic, width, height and, for P6, the maximum.
void ReadNetpbmHeader(std::istream& in, NetpbmImage& image) {
    std::string magic;
    in >> magic;
    if (magic != "P4" && magic != "P6") {
        throw std::runtime_error("not a binary PBM or PPM");
    }
    image.kind = magic[1];
    // Comment lines may stand before each number, several in a row: "P4", "# note", "16 2" gives
    // width 16 and height 2.
    auto skipComments = [&in] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string ignored;
            std::getline(in, ignored);
            in >> std::ws;
        }
    };
    skipComments();
    in >> image.width;
    skipComments();
    in >> image.height;
    if (image.kind == '6') {
        int maximum = 0;
        // The maximum is read only to move past it.
        skipComments();
        in >> maximum;
    }
    // Exactly one byte may go here; skipping white space would also swallow raster bytes such as
    // 0x0A or 0x20.
    in.get(); // the single white-space byte before the raster
}

} // namespace

NetpbmImage ReadNetpbm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    NetpbmImage image;
    ReadNetpbmHeader(in, image);
    // PBM rows are filled up to whole bytes: width 10 takes (10 + 7) / 8 = 2 bytes, while a PPM
    // row of that width takes 30.
    const std::size_t rowBytes = image.kind == '4' ? static_cast<std::size_t>(image.width + 7) / 8
                                                   : 3 * static_cast<std::size_t>(image.width);
    image.pixels.resize(rowBytes * static_cast<std::size_t>(image.height));
    in.read(reinterpret_cast<char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
    if (!in) {
        throw std::runtime_error("truncated netpbm file " + path.string());
    }
    return image;
}

PageImage ReadPbm(const std::filesystem::path& path) {
    const NetpbmImage file = ReadNetpbm(path);
    if (file.kind != '4') {
        throw std::runtime_error(path.string() + " is not a PBM file");
    }
    PageImage image(file.width, file.height, PixelLayout::OneBit);
    // Copying by a single index relies on PageImage rows being packed as tightly as PBM rows.
    // Padding bits are inverted as well, which is why comparisons go through
    // RowBitsWithoutPadding.
    for (std::size_t i = 0; i < file.pixels.size(); ++i) {
        image.pixels()[i] = static_cast<std::uint8_t>(~file.pixels[i]);
    }
    return image;
}

PageImage RandomOneBitPage(std::int32_t width, std::int32_t height, unsigned seed, int inkPercent) {
    PageImage image(width, height, PixelLayout::OneBit);
    std::mt19937 random(seed);
    // Draws run from 0 to 99, so 0 percent leaves the page blank and 100 inks each pixel. The
    // distribution's results may differ between standard libraries, so a seed repeats a page only
    // within one of them.
    std::uniform_int_distribution<int> percent(0, 99);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(y);
        for (std::int32_t x = 0; x < width; ++x) {
            if (percent(random) < inkPercent) {
                // Bits are only cleared, which relies on a new page starting as paper. The
                // leftmost pixel is the top bit: x = 10 clears 0x20 in byte 1.
                row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] & ~(0x80u >> (x & 7)));
            }
        }
    }
    return image;
}

PageImage RandomColourPage(std::int32_t width, std::int32_t height, unsigned seed) {
    PageImage image(width, height, PixelLayout::Bgr24);
    std::mt19937 random(seed);
    for (std::uint8_t& byte : image.pixels()) {
        // Taking the low byte of the raw generator avoids a distribution, so a seed gives the same
        // bytes with any standard library.
        byte = static_cast<std::uint8_t>(random());
    }
    return image;
}

ByteBuffer RandomColourJpeg(std::int32_t width, std::int32_t height, unsigned seed) {
    bool abort = false;
    EncoderContext context{{}, abort};
    ByteBuffer jpeg;
    EncodeJpeg(jpeg, RandomColourPage(width, height, seed).view(), JpegSettings{}, context);
    return jpeg;
}

ByteBuffer RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    ByteBuffer bytes(count);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

ByteBuffer RowBitsWithoutPadding(const PageImage& image) {
    ByteBuffer bits(image.pixels().begin(), image.pixels().end());
    if (const int used = image.width() % 8; image.isOneBit() && used != 0) {
        // Keeps the leading used bits of a row's last byte: for width 10, used is 2 and 0xFF00 >>
        // 2 ends in 0xC0. Colour pages and widths divisible by 8 pass through unchanged.
        const auto keep = static_cast<std::uint8_t>(0xFF00u >> used);
        for (std::int32_t y = 0; y < image.height(); ++y) {
            bits[image.rowBytes() * static_cast<std::size_t>(y + 1) - 1] &= keep;
        }
    }
    return bits;
}

ByteBuffer CodeFaxPage(const PageImage& page, FaxRowCoder coder) {
    ByteBuffer out;
    bool abort = false;
    FaxCoderState state;
    // Rows go in from top to bottom with one shared state, and the null row after them marks the
    // end of the page.
    for (std::int32_t y = 0; y < page.height(); ++y) {
        coder(page.row(y), page.width(), out, abort, state);
    }
    coder(nullptr, page.width(), out, abort, state);
    return out;
}

std::string QpdfCheck(const std::filesystem::path& pdf) {
    const ProgramResult result = RunProgram({"qpdf", "--check", pdf.string()});
    // qpdf exits with a code other than 0 for warnings too, so these also return the report, as
    // does a qpdf that cannot be started.
    return result.exitCode == 0 ? std::string() : result.output;
}

} // namespace folvane::test
