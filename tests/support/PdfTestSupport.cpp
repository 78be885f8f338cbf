/*
 * Helpers for tests of PDF output: they pin environment variables, write pages through the PDF
 * writer and let qpdf, pdfimages and mutool judge or unpack the result. PDF bytes pass to the
 * tools as files in a temporary folder. A failing pdfimages or mutool run is recorded as a test
 * failure without stopping the helper. The netpbm converters bring extracted images into the
 * program's own pixel layouts for comparison byte by byte.
 */
#include "PdfTestSupport.h"

#include "pdf/PdfWriter.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <sstream>

namespace folvane::test {

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv can invalidate the pointer. A variable that was not
    // set leaves previous_ empty, so the destructor unsets it again.
    if (const char* old = std::getenv(name)) {
        previous_ = old;
    }
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
    // The C library keeps its own time zone state, which must be reread when the variable is TZ.
    tzset();
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
    tzset();
}

// Both are needed: the epoch fixes the instant, and TZ fixes the local time derived from it.
FixedMoment::FixedMoment() : timeZone_("TZ", "UTC"), epoch_("SOURCE_DATE_EPOCH", "1710513005") {}

ByteBuffer Bytes(const std::string& text) {
    return ByteBuffer(text.begin(), text.end());
}

// The params run parallel to the pages, and the first also goes to PDFEndDocument, so at least one
// entry is required.
std::string WritePdf(const std::vector<const PageImage*>& pages, std::vector<PageParams>& params) {
    auto state = PDFBeginDocument();
    bool abort = false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EncoderContext context{{}, abort};
        PDFAddPage(*state, pages[i]->view(), params[i], context);
    }
    MemoryOutputStream out;
    PDFEndDocument(std::move(state), out, params[0]);
    EXPECT_EQ(QpdfCheckBytes(out.bytes()), "");
    return std::string(out.bytes().begin(), out.bytes().end());
}

std::string QpdfCheckBytes(const ByteBuffer& pdf) {
    TempDir dir;
    WriteFileBytes(dir.file("check.pdf"), pdf);
    return QpdfCheck(dir.file("check.pdf"));
}

std::vector<std::filesystem::path> ExtractImages(const ByteBuffer& pdf, const TempDir& dir,
                                                 const std::string& flag) {
    const auto input = dir.file("extract.pdf");
    WriteFileBytes(input, pdf);
    // The flag becomes part of the file names, "image-png-" for "-png", so runs with different
    // flags can share a folder.
    const auto prefix = dir.path() / ("image" + flag);
    const ProgramResult result = RunProgram({"pdfimages", flag, input.string(), prefix.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("image" + flag + "-")) {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; the zero-padded numbers of pdfimages make name order page
    // order.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> ListImages(const std::filesystem::path& pdf) {
    const ProgramResult list = RunProgram({"pdfimages", "-list", pdf.string()});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    std::vector<std::string> images;
    std::istringstream lines(list.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string page, num, type, width, height, color, comp, bpc, enc;
        // The type test drops the heading and entries such as masks; the dashed line already fails
        // for want of fields.
        if (fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc &&
            type == "image") {
            images.push_back(width + "x" + height + " " + enc);
        }
    }
    return images;
}

ByteBuffer OneBitFromNetpbm(const std::filesystem::path& pbm) {
    const NetpbmImage image = ReadNetpbm(pbm);
    EXPECT_EQ(image.kind, '4') << pbm;
    PageImage page(image.width, image.height, PixelLayout::OneBit);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        // Padding bits are inverted along with the rest and cleared by the return below.
        page.pixels()[i] = static_cast<std::uint8_t>(~image.pixels[i]); // PBM: 1 is ink
    }
    return RowBitsWithoutPadding(page);
}

ByteBuffer BgrFromNetpbm(const std::filesystem::path& ppm) {
    NetpbmImage image = ReadNetpbm(ppm);
    EXPECT_EQ(image.kind, '6') << ppm;
    for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        std::swap(image.pixels[i], image.pixels[i + 2]);
    }
    return image.pixels;
}

ByteBuffer MutoolDecodedStream(const ByteBuffer& pdf, const TempDir& dir, int number) {
    const auto input = dir.file("mutool.pdf");
    // The object number in the name keeps several streams apart in one folder.
    const auto output = dir.file("mutool-" + std::to_string(number) + ".bin");
    WriteFileBytes(input, pdf);
    const ProgramResult result = RunProgram(
        {"mutool", "show", "-b", "-o", output.string(), input.string(), std::to_string(number)});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return ReadFileBytes(output);
}

} // namespace folvane::test
