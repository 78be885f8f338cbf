/*
 * Checks whole documents made by the PDF writer, from a byte-for-byte example to object numbering,
 * image placement, document information and refused input. A document is begun, pages are added
 * one at a time, and the tree, information and cross-reference table follow at the end. The
 * creation date is part of the output, so tests that write a file hold a fixed moment while they
 * do it. Structure is also checked by qpdf, and raw pixels are read back from the extracted
 * images.
 */
#include "pdf/PdfWriter.h"

#include "pdf/PdfError.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

using test::FixedMoment;
using test::WritePdf;

// The 8 x 2 image is scaled to the paper's 612 points, which makes it 612 * 2 / 8 = 153 high and
// puts its lower edge at 792 - 153 = 639. The contents Length of 32 leaves out the newline before
// endstream.
TEST(PdfWriter, WorkedExampleToTheByte) {
    FixedMoment moment;
    PageImage image(8, 2, PixelLayout::OneBit);
    image.pixels() = {0xFF, 0x00};
    PageParams params;
    params.PageCompression = CompressNone;
    params.PaperWidth = 612;
    params.PaperHeight = 792;

    MemoryOutputStream out;
    bool abort = false;
    EncoderContext context{{}, abort};
    PDFWriteImage(out, image.view(), params, context);

    using namespace std::string_literals;
    // The zero pixel byte needs the s suffix: as a plain character pointer the text would end
    // there, and the byte would be missing.
    const std::string expected =
        "%PDF-1.4\n"s +
        "%\xC8\xD2\xF0\xFE\n"
        "1 0 obj\n<< /Type /Catalog\n/Pages 6 0 R\n>>\nendobj\n"
        "2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>\nendobj\n"
        "3 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length 2\n"
        "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n/Width 8\n/Height 2\n>>\n"
        "stream\n\xFF"s +
        "\x00"s +
        "\nendstream\nendobj\n"
        "4 0 obj\n<< /Length 32\n>>\nstream\nq\n612 0 0 153 0 639 cm\n/lm1 Do\nQ\n"
        "endstream\nendobj\n"
        "5 0 obj\n<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 612 792 ]\n"
        "/Contents 4 0 R\n/Parent 6 0 R\n>>\nendobj\n"
        "6 0 obj\n<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>\nendobj\n"
        "7 0 obj\n<< /CreationDate (D:20240315143005)\n>>\nendobj\n"
        "xref\n0 8\n0000000000 65535 f \n0000000015 00000 n \n"
        "0000000064 00000 n \n0000000136 00000 n \n0000000281 00000 n \n"
        "0000000363 00000 n \n0000000468 00000 n \n0000000526 00000 n \n"
        "trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n580\n%%EOF\n";
    const std::string written(out.bytes().begin(), out.bytes().end());
    // Checks the expected text itself before it is compared: the table starts at 580, and the
    // table and trailer take 235 bytes more. Losing the embedded zero would give 814.
    ASSERT_EQ(expected.size(), 815u);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(test::QpdfCheckBytes(out.bytes()), "");
}

// Each page takes three numbers, image, contents and page: 3 to 5, then 6 to 8. The tree follows
// as 9 and the information as 10, so Size is 11. Both images are listed in the one resources
// object the pages share.
TEST(PdfWriter, TwoPagesAreNumberedInOrder) {
    FixedMoment moment;
    const PageImage first = test::RandomOneBitPage(16, 4, 1);
    const PageImage second = test::RandomOneBitPage(16, 4, 2);
    std::vector<PageParams> params(2);
    const std::string pdf = WritePdf({&first, &second}, params);

    EXPECT_NE(pdf.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n>>"), std::string::npos);
    EXPECT_NE(pdf.find("9 0 obj\n<< /Type /Pages\n/Kids [5 0 R 8 0 R ]\n/Count 2\n>>"),
              std::string::npos);
    EXPECT_NE(pdf.find("8 0 obj\n<< /Type /Page\n/Resources 2 0 R\n"), std::string::npos);
    EXPECT_NE(pdf.find("7 0 obj\n<< /Length"), std::string::npos);
    EXPECT_NE(pdf.find("10 0 obj\n<< /CreationDate"), std::string::npos);
    EXPECT_NE(pdf.find("<< /Size 11\n"), std::string::npos);
    EXPECT_EQ(test::QpdfCheckBytes(test::Bytes(pdf)), "");
}

// The image keeps its shape, is rounded down to whole points and touches the top, so y is the
// paper height less the drawn height: 3300 x 2550 on 612 x 792 gives 472 high and y = 320. Full
// letter pages are expected at 611 x 791, one point under the paper, so arithmetic that rounds
// otherwise fails here. A 50000 x 1 image would be less than a point high and is drawn 1 high.
TEST(PdfWriter, PlacementFitsTheTopLeftCorner) {
    struct Case {
        std::int32_t w, h, paperW, paperH;
        ImagePlacement expected;
    };
    const Case cases[] = {
        {2550, 3300, 612, 792, {611, 791, 0, 1}},   {1275, 1650, 612, 792, {611, 791, 0, 1}},
        {1700, 2200, 612, 792, {611, 791, 0, 1}},   {2480, 3508, 595, 842, {595, 841, 0, 1}},
        {3300, 2550, 612, 792, {612, 472, 0, 320}}, {1, 1, 595, 842, {595, 595, 0, 247}},
        {8, 2, 612, 792, {612, 153, 0, 639}},       {100000 / 2, 1, 10, 10, {10, 1, 0, 9}},
    };
    for (const Case& c : cases) {
        const ImagePlacement placed = PlaceImage(c.w, c.h, c.paperW, c.paperH);
        EXPECT_EQ(placed.width, c.expected.width) << c.w << " x " << c.h;
        EXPECT_EQ(placed.height, c.expected.height) << c.w << " x " << c.h;
        EXPECT_EQ(placed.x, c.expected.x);
        EXPECT_EQ(placed.y, c.expected.y) << c.w << " x " << c.h;
    }
}

// The matrix in the contents must carry the numbers PlaceImage gives for the same sizes, and
// MediaBox the paper size itself.
TEST(PdfWriter, PlacementReachesTheContentStream) {
    FixedMoment moment;
    const PageImage wide = test::RandomOneBitPage(3300, 2550, 3, 1);
    std::vector<PageParams> params(1);
    params[0].PaperWidth = 612;
    params[0].PaperHeight = 792;
    const std::string pdf = WritePdf({&wide}, params);
    EXPECT_NE(pdf.find("stream\nq\n612 0 0 472 0 320 cm\n/lm1 Do\nQ\nendstream"),
              std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [0 0 612 792 ]"), std::string::npos);
}

// Fields left unset on the first page get no key, so Author is missing, and the one set on the
// second page must not show up anywhere in the file.
TEST(PdfWriter, InfoComesFromTheFirstPageOnly) {
    FixedMoment moment;
    const PageImage page = test::RandomOneBitPage(8, 8, 4);
    std::vector<PageParams> params(2);
    params[0].Creator = "\"Folvane\" by Kestu Software (x)";
    params[0].Producer = "Kestu PDF";
    params[0].Title = "T";
    params[1].Author = "not me";
    const std::string pdf = WritePdf({&page, &page}, params);
    EXPECT_NE(pdf.find("<< /Title (T)\n/Creator (\"Folvane\" by Kestu Software \\(x\\))\n"
                       "/Producer (Kestu PDF)\n/CreationDate (D:20240315143005)\n>>"),
              std::string::npos);
    EXPECT_EQ(pdf.find("not me"), std::string::npos);
}

TEST(PdfWriter, CreationDateIsLocalTimeOfTheFixedMoment) {
    EXPECT_EQ(PdfDateText(0), "D:19700101000000");
    test::ScopedEnvironment tz("TZ", "UTC");
    // This many seconds after 1970 is 14:30:05 on 15 March 2024 in UTC.
    test::ScopedEnvironment epoch("SOURCE_DATE_EPOCH", "1710513005");
    EXPECT_EQ(CreationMoment(), 1710513005);
    test::ScopedEnvironment bad("SOURCE_DATE_EPOCH", "12; rm -rf");
    // The whole value has to be a number; its leading digits alone must not be taken as a time.
    EXPECT_NE(CreationMoment(), 12);
}

TEST(PdfWriter, RefusesPagesItCannotWrite) {
    PageImage page = test::RandomOneBitPage(8, 8, 5);
    PageImage empty(0, 0, PixelLayout::OneBit);
    struct Case {
        const PageImage* image;
        // Kept as a plain byte so that a case can hold values the enumeration does not have, such
        // as 6 and 255.
        std::uint8_t compression;
        std::int32_t paperWidth;
    };
    // Each case spoils one thing: an image without pixels, a compression past the last value 5, or
    // paper without width.
    const Case cases[] = {{&empty, 2, 595}, {&page, 6, 595}, {&page, 255, 595}, {&page, 2, 0}};
    for (const Case& c : cases) {
        auto state = PDFBeginDocument();
        PageParams params;
        params.PageCompression = static_cast<TPageCompression>(c.compression);
        params.PaperWidth = c.paperWidth;
        bool abort = false;
        EncoderContext context{{}, abort};
        EXPECT_THROW(PDFAddPage(*state, c.image->view(), params, context), PdfError);
        // A refused page must leave nothing behind: no image, and only the two objects, catalog
        // and resources, that a new document starts with.
        EXPECT_TRUE(state->Images.empty());
        EXPECT_EQ(state->Objects.size(), 2u);
    }
}

TEST(PdfWriter, RawOneBitPagesComeBackExactly) {
    FixedMoment moment;
    test::TempDir dir;
    // Ten pixels leave six padding bits in each row, while the 64-pixel page fills its bytes
    // exactly, so both kinds of row are covered.
    const PageImage odd = test::RandomOneBitPage(10, 7, 6);
    const PageImage page = test::RandomOneBitPage(64, 33, 7);
    std::vector<PageParams> params(2);
    params[0].PageCompression = CompressNone;
    params[1].PageCompression = CompressNone;
    const std::string pdf = WritePdf({&odd, &page}, params);
    EXPECT_NE(pdf.find("/Length 14\n"), std::string::npos); // 2 bytes a row for 10 pixels
    const auto images = test::ExtractImages(test::Bytes(pdf), dir, "-j");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(test::OneBitFromNetpbm(images[0]), test::RowBitsWithoutPadding(odd));
    EXPECT_EQ(test::OneBitFromNetpbm(images[1]), test::RowBitsWithoutPadding(page));
}

} // namespace
} // namespace folvane
