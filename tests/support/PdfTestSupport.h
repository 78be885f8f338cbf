#pragma once

#include "TestSupport.h"
#include "pdf/PageParams.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace folvane::test {

// Sets an environment variable (or, given nullptr, unsets it) for the life of the object and
// restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Settings and data of the program's own for one test: XDG_CONFIG_HOME and XDG_DATA_HOME (where
// the sessions are kept) in a temporary folder.
struct TempHome {
    TempDir dir;
    ScopedEnvironment data{"XDG_DATA_HOME", dir.file("data").c_str()};
    ScopedEnvironment config{"XDG_CONFIG_HOME", dir.file("config").c_str()};
};

// Fixes the creation moment at 15 March 2024, 14:30:05 in UTC.
class FixedMoment {
public:
    FixedMoment();

private:
    ScopedEnvironment timeZone_;
    ScopedEnvironment epoch_;
};

ByteBuffer Bytes(const std::string& text);

// Writes the pages as one document to memory, checks the result with qpdf and returns it.
std::string WritePdf(const std::vector<const PageImage*>& pages, std::vector<PageParams>& params);

// qpdf --check on the bytes: "" when the file is sound, else qpdf's report.
std::string QpdfCheckBytes(const ByteBuffer& pdf);

// Runs pdfimages with the given flag ("-j", "-png", "-all") and returns the files it wrote, in
// page order.
std::vector<std::filesystem::path> ExtractImages(const ByteBuffer& pdf, const TempDir& dir,
                                                 const std::string& flag);
// "width x height encoding" of each image of a PDF file, in order, as pdfimages -list gives them
// ("2550x3300 ccitt", "60x40 jpeg").
std::vector<std::string> ListImages(const std::filesystem::path& pdf);

// A PBM written by pdfimages turned into the page layout's bits (paper 1), padding cleared.
ByteBuffer OneBitFromNetpbm(const std::filesystem::path& pbm);
// A PPM written by pdfimages turned into blue-green-red rows.
ByteBuffer BgrFromNetpbm(const std::filesystem::path& ppm);

// The decoded bytes of object `number` as mutool reads them.
ByteBuffer MutoolDecodedStream(const ByteBuffer& pdf, const TempDir& dir, int number);

} // namespace folvane::test
