/*
 * Checks the Group 4 and two-dimensional Group 3 row coders against bit strings worked out by hand
 * and against libtiff in both directions. A page is coded with one call per row and a shared state
 * holding the reference line and the unwritten bits; a last call with a null row writes the end
 * code and resets that state. Set bits are paper in the page but are coded as fax black, so ink
 * comes out as white runs.
 */
#include "codecs/FaxCoder.h"

#include "support/TestSupport.h"
#include "support/TiffReference.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

using test::TiffCoding;

using test::CodeFaxPage;
using test::FaxRowCoder;

ByteBuffer CodeG4(const PageImage& image) {
    return test::CodeFaxPage(image, EncodeG4Row);
}

PageImage Rows(std::int32_t width, std::initializer_list<std::uint8_t> bytes) {
    // The height follows from the byte count: at width 8 a row takes one byte, so two bytes make
    // two rows. The list must fill whole rows, because assign replaces the entire buffer.
    PageImage image(width, static_cast<std::int32_t>(bytes.size() / ((width + 7) / 8)),
                    PixelLayout::OneBit);
    image.pixels().assign(bytes);
    return image;
}

TEST(FaxCoder, GroupFourExamplesToTheBit) {
    struct Case {
        const char* what;
        PageImage image;
        ByteBuffer expected;
    };
    // The line before the first row counts as all white. A row of zero bits is white too, so it
    // has no change to code and takes the single bit 1; a row of set bits needs horizontal mode.
    const Case cases[] = {
        // horizontal mode, white 0, black 8, end of block, 7 padding bits
        {"one white row", Rows(8, {0xFF}), {0x26, 0xA2, 0x80, 0x08, 0x00, 0x80}},
        // vertical mode 0, end of block
        {"one black row", Rows(8, {0x00}), {0x80, 0x08, 0x00, 0x80}},
        // the second row is two V0 codes: 001 00110101 000101 | 1 1 | EOFB
        {"two identical rows", Rows(8, {0xFF, 0xFF}), {0x26, 0xA2, 0xE0, 0x02, 0x00, 0x20}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodeG4(c.image), c.expected) << c.what;
    }
}

TEST(FaxCoder, LongRunsUseRepeatedMakeupCodes) {
    // A row of 3000 ink pixels is a white run of 3000: makeup 2560, makeup 384, terminating 56.
    // In Group 3 the first row is coded in one dimension, so the row is just those three codes.
    PageImage ink(3000, 1, PixelLayout::OneBit);
    std::fill(ink.pixels().begin(), ink.pixels().end(), 0x00);
    const ByteBuffer coded = CodeFaxPage(ink, EncodeG3TwoDRow);
    // EOL 000000000001, tag 1, 000000011111, 00110111, 01011001, EOL, 3 padding bits
    const ByteBuffer expected = {0x00, 0x18, 0x0F, 0x9B, 0xAC, 0x80, 0x08};
    EXPECT_EQ(coded, expected);
    EXPECT_EQ(test::TiffDecode(coded, 3000, 1, 1, 1, TiffCoding::G3TwoD), ink.pixels());
}

TEST(FaxCoder, GroupFourMatchesLibtiffOnEverySamplePage) {
    for (const std::string& name : test::OneBitSamplePages()) {
        const PageImage page = test::ReadPbm(test::TestDataPath(name));
        const ByteBuffer ours = CodeG4(page);
        const ByteBuffer reference = test::TiffEncode(
            {page.pixels().data(), page.width(), page.height(), 1, 1}, TiffCoding::G4);
        EXPECT_EQ(ours.size(), reference.size()) << name;
        EXPECT_TRUE(ours == reference) << name;
        // Padding bits are not coded, so the decoded page can only match with them masked out.
        EXPECT_EQ(test::TiffDecode(ours, page.width(), page.height(), 1, 1, TiffCoding::G4),
                  test::RowBitsWithoutPadding(page))
            << name;
    }
}

TEST(FaxCoder, BothCodersDecodeBackOnAwkwardPages) {
    struct Case {
        std::int32_t width, height;
        int inkPercent;
    };
    // The widths sit around the limits of the code tables: makeup codes begin at 64, and 2561 is
    // one more than the longest, 2560. A run of 5200 would take 2560 twice, then 64 and a
    // terminating 16.
    const Case cases[] = {{1, 1, 50},   {1, 9, 50},    {7, 5, 50},    {63, 4, 3},
                          {64, 3, 97},  {65, 17, 50},  {2561, 3, 0},  {2561, 3, 100},
                          {5200, 2, 1}, {300, 40, 50}, {1000, 10, 99}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const PageImage page = test::RandomOneBitPage(c.width, c.height, seed++, c.inkPercent);
        const ByteBuffer bits = test::RowBitsWithoutPadding(page);
        for (const auto& [coder, coding] :
             {std::pair<FaxRowCoder, TiffCoding>{EncodeG4Row, TiffCoding::G4},
              std::pair<FaxRowCoder, TiffCoding>{EncodeG3TwoDRow, TiffCoding::G3TwoD}}) {
            const ByteBuffer coded = CodeFaxPage(page, coder);
            EXPECT_EQ(test::TiffDecode(coded, c.width, c.height, 1, 1, coding), bits)
                << c.width << " x " << c.height << " ink " << c.inkPercent;
        }
        EXPECT_EQ(CodeG4(page),
                  test::TiffEncode({bits.data(), c.width, c.height, 1, 1}, TiffCoding::G4))
            << c.width << " x " << c.height;
    }
}

TEST(FaxCoder, PaddingBitsChangeNothing) {
    PageImage page = test::RandomOneBitPage(13, 20, 42);
    PageImage garbage = page;
    for (std::int32_t y = 0; y < garbage.height(); ++y) {
        // At width 13 the second byte has five pixels and three padding bits. The mask keeps the
        // change inside the padding and varies it by row: 7 for row 0, 0 for row 1, 1 for row 2.
        garbage.row(y)[1] ^= static_cast<std::uint8_t>(0x07u + static_cast<unsigned>(y)) & 0x07u;
    }
    // Without a real difference the comparisons below would prove nothing.
    ASSERT_NE(page.pixels(), garbage.pixels());
    EXPECT_EQ(CodeG4(page), CodeG4(garbage));
    EXPECT_EQ(CodeFaxPage(page, EncodeG3TwoDRow), CodeFaxPage(garbage, EncodeG3TwoDRow));
}

TEST(FaxCoder, GroupFourHasNoEolBeforeTheEndOfBlock) {
    const PageImage page = test::ReadPbm(test::TestDataPath("scantext.pbm"));
    const ByteBuffer coded = CodeG4(page);
    // Eleven 0 bits followed by a 1 is an EOL; search the bit string outside the last 3 bytes.
    int zeros = 0;
    // The end of block has 24 bits and up to seven padding bits follow, so it can reach into four
    // bytes, which the loop leaves out.
    for (std::size_t bit = 0; bit < (coded.size() - 4) * 8; ++bit) {
        const bool one = (coded[bit / 8] >> (7 - bit % 8)) & 1;
        ASSERT_FALSE(one && zeros >= 11) << "EOL at bit " << bit;
        // The count carries on across bytes and rows, as a decoder sees one unbroken bit string.
        zeros = one ? 0 : zeros + 1;
    }
}

TEST(FaxCoder, StateIsReleasedAfterTheFinalCall) {
    FaxCoderState state;
    ByteBuffer out;
    bool abort = false;
    const std::uint8_t row[] = {0xF0};
    EncodeG4Row(row, 8, out, abort, state);
    // The null row ends the page; a reference line kept beyond it would change how the next page's
    // first row is coded.
    EncodeG4Row(nullptr, 8, out, abort, state);
    EXPECT_FALSE(state.hasReferenceLine);
    EXPECT_EQ(state.pendingBits, 0);
    const ByteBuffer first = out;
    // The coder appends to out, so it is emptied before the second page is compared with the
    // first.
    out.clear();
    EncodeG4Row(row, 8, out, abort, state);
    EncodeG4Row(nullptr, 8, out, abort, state);
    EXPECT_EQ(out, first);
}

} // namespace
} // namespace folvane
