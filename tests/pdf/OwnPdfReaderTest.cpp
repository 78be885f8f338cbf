// Reading back a file this program wrote: damaged and hostile copies of one are refused with
// PdfError, never with a crash, another exception or a value past its type.
#include "pdf/OwnPdfReader.h"

#include "pdf/OutputStream.h"
#include "pdf/PdfError.h"
#include "support/PdfTestSupport.h"

#include <gtest/gtest.h>
#include <regex>

namespace folvane {
namespace {

// A small 1-bit page as the writer stores it: Group 4, letter paper.
std::string WrittenPage() {
    test::FixedMoment moment;
    PageImage image(64, 32, PixelLayout::OneBit);
    for (std::int32_t y = 8; y < 24; ++y) {
        image.row(y)[2] = 0x00;
    }
    PageParams params;
    params.PageCompression = CompressG4;
    params.PaperWidth = 612;
    params.PaperHeight = 792;
    MemoryOutputStream out;
    bool abort = false;
    EncoderContext context{{}, abort};
    PDFWriteImage(out, image.view(), params, context);
    return {out.bytes().begin(), out.bytes().end()};
}

// The file with `from` replaced by `to` once, its cross-reference table and startxref set again
// for the objects' new places, so that only the change itself is wrong.
std::string Changed(const std::string& file, const std::string& from, const std::string& to) {
    std::string changed = file;
    const std::size_t at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    changed.replace(at, from.size(), to);
    const std::size_t table = changed.rfind("\nxref\n") + 1;
    std::string entries = "xref\n0 8\n0000000000 65535 f \n";
    for (int number = 1; number < 8; ++number) {
        const std::size_t object = changed.find("\n" + std::to_string(number) + " 0 obj\n") + 1;
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", object);
        entries += entry;
    }
    std::string rest = changed.substr(changed.find("trailer", table));
    rest = std::regex_replace(rest, std::regex("startxref\n[0-9]+"),
                              "startxref\n" + std::to_string(table));
    return changed.substr(0, table) + entries + rest;
}

// The file with `from` replaced by `to` once and nothing else changed.
std::string Replaced(std::string file, const std::string& from, const std::string& to) {
    const std::size_t at = file.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return file.replace(at, from.size(), to);
}

OwnPdfDocument Read(const std::string& file) {
    return ReadOwnPdf(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
}

TEST(OwnPdfReader, TheWrittenPageIsReadBack) {
    const OwnPdfDocument document = Read(WrittenPage());
    ASSERT_EQ(document.pages.size(), 1u);
    EXPECT_EQ(document.pages[0].width, 64);
    EXPECT_EQ(document.pages[0].filter, "CCITTFaxDecode");
    EXPECT_EQ(document.pages[0].k, -1);
    // The changes below are refused for what they change, not for the table made again.
    EXPECT_EQ(Read(Changed(WrittenPage(), "/Width 64", "/Width 64")).pages.size(), 1u);
}

TEST(OwnPdfReader, HostileValuesAreRefused) {
    const std::string file = WrittenPage();
    const std::string deepArrays = std::string(100000, '[') + std::string(100000, ']');
    std::string deepDictionaries;
    for (int i = 0; i < 100000; ++i) {
        deepDictionaries += "<< /a ";
    }
    deepDictionaries += std::string(2 * 100000, '>');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        // Each level of nesting was a call deeper: enough of them overflowed the stack.
        {"arrays nested deep", Changed(file, "/DeviceGray", deepArrays)},
        {"dictionaries nested deep", Changed(file, "/DeviceGray", deepDictionaries)},
        {"a fax K past any whole number", Changed(file, "/K -1", "/K 99999999999999999999")},
        {"an object count past 32 bits", Replaced(file, "xref\n0 8", "xref\n0 4294967304")},
        {"a drawn width past 64 bits",
         Changed(Changed(file, "q\n612 ", "q\n99999999999999999999999 "), "/Length 32",
                 "/Length 52")},
        {"a stream length past the file", Changed(file, "/Length 32", "/Length 999999999")},
        {"a stream length that refers to its own object",
         Changed(file, "/Length 32", "/Length 4 0 R")},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(Read(c.bytes), PdfError) << c.what;
    }
}

// Cut anywhere before its last lines, the file is refused, and with nothing but PdfError.
TEST(OwnPdfReader, EveryCutIsRefused) {
    const std::string file = WrittenPage();
    const std::size_t whole = file.rfind("\n%%EOF");
    for (std::size_t cut = 0; cut < whole; ++cut) {
        EXPECT_THROW(Read(file.substr(0, cut)), PdfError) << "cut at " << cut;
    }
}

} // namespace
} // namespace folvane
