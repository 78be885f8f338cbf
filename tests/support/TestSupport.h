#pragma once

#include "codecs/ByteBuffer.h"
#include "codecs/FaxCoder.h"
#include "imaging/PageImage.h"

#include <filesystem>
#include <spawn.h>
#include <string>
#include <vector>

namespace folvane::test {

// A folder of its own for one test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Starts a program with an argument list (no shell), with these file actions, which it takes and
// destroys; its process id, or 0 when it cannot be started. The caller waits for it.
pid_t StartProgram(const std::vector<std::string>& arguments, posix_spawn_file_actions_t& actions);
// The same with the test's own standard streams.
pid_t StartProgram(const std::vector<std::string>& arguments);

struct ProgramResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};
// Runs a program with an argument list (no shell) and collects what it prints.
ProgramResult RunProgram(const std::vector<std::string>& arguments);

struct ProgramOutputs {
    int exitCode = -1;
    std::string standardOutput;
    std::string errors;
};
// Runs a program with its standard output kept apart from its standard error: on a pipe, or on
// a pseudo-terminal when `outputIsTerminal`.
ProgramOutputs RunProgramApart(const std::vector<std::string>& arguments,
                               bool outputIsTerminal = false);

ByteBuffer ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const ByteBuffer& bytes);

// The sample pages shared by tests and benchmarks.
std::filesystem::path TestDataPath(const std::string& name);
std::vector<std::string> OneBitSamplePages();
// Reads a binary PBM (P4); PBM stores ink as 1, a page stores paper as 1, so the bits are inverted.
PageImage ReadPbm(const std::filesystem::path& path);
// Reads a binary PBM or PPM (P4, P6) as pdfimages writes them: PBM bits as they stand in the
// file; PPM as red, green, blue triples.
struct NetpbmImage {
    char kind = 0; // '4' or '6'
    int width = 0;
    int height = 0;
    ByteBuffer pixels;
};
NetpbmImage ReadNetpbm(const std::filesystem::path& path);

// A page of random bits, or stripes, of the given size, for coder tests.
PageImage RandomOneBitPage(std::int32_t width, std::int32_t height, unsigned seed,
                           int inkPercent = 50);
PageImage RandomColourPage(std::int32_t width, std::int32_t height, unsigned seed);
// That colour page as a JPEG file, made with the coder's default settings.
ByteBuffer RandomColourJpeg(std::int32_t width, std::int32_t height, unsigned seed);
// Random bytes, the same for the same seed.
ByteBuffer RandomBytes(std::size_t count, unsigned seed);

// The bits of a page's rows, each row cut to its width (padding bits cleared).
ByteBuffer RowBitsWithoutPadding(const PageImage& image);

// Codes a whole page with a fax coder, row by row and then the final call, as the writer does.
using FaxRowCoder = void (*)(const std::uint8_t*, std::int32_t, ByteBuffer&, bool&, FaxCoderState&);
ByteBuffer CodeFaxPage(const PageImage& page, FaxRowCoder coder);

// Writes the PDF and checks it with qpdf --check; returns qpdf's report on failure, "" when sound.
std::string QpdfCheck(const std::filesystem::path& pdf);

} // namespace folvane::test
