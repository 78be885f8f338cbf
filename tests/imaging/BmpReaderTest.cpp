/*
 * Builds bitmaps in memory, has them read as pages and compares the pixels, or expects an
 * ImagingError. A fixture holds header fields and stored pixel bytes as a test sets them, lays
 * them out as a DIB, and puts a file header in front when a whole file is wanted. It does not
 * check that the fields agree with one another, which is how the tests describe broken bitmaps.
 * The palette and depth tests read both forms and expect the same page; the run-length and
 * resolution tests use the DIB alone, and the malformed cases use the file form.
 */
#include "imaging/BmpReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

// Builds small bitmaps byte by byte, as a scanner or a paint program writes them.
struct BmpFixture {
    std::int32_t width = 4;
    std::int32_t height = 2; // negative: top row first
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::vector<std::uint32_t> palette; // 0x00RRGGBB
    std::vector<std::uint32_t> masks;   // after a 40-byte header
    // 11811 pixels a metre is 300 dots an inch, to the nearest whole number.
    std::int32_t pixelsPerMetre = 11811;
    ByteBuffer pixels; // as stored
    // Zero writes the palette's real length; another value is written as it stands, so the header
    // can claim more entries than follow it.
    std::uint32_t coloursUsed = 0;

    // Lowest byte first, as BMP stores its numbers. A colour 0x00RRGGBB therefore lands in the
    // bytes as blue, green, red, zero, the order of a palette entry.
    static void Put32(ByteBuffer& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    static void Put16(ByteBuffer& out, std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // The order is fixed by the format: 40 bytes of header, then masks, palette and pixels. Pixels
    // must stay last, because file() finds their offset by subtracting their size from the total.
    ByteBuffer dib() const {
        ByteBuffer out;
        Put32(out, 40);
        Put32(out, static_cast<std::uint32_t>(width));
        // The cast keeps the sign bits, so -2 is written as 0xFFFFFFFE and reads back as a
        // negative height, meaning top row first.
        Put32(out, static_cast<std::uint32_t>(height));
        Put16(out, 1);
        Put16(out, bitCount);
        Put32(out, compression);
        Put32(out, static_cast<std::uint32_t>(pixels.size()));
        Put32(out, static_cast<std::uint32_t>(pixelsPerMetre));
        Put32(out, static_cast<std::uint32_t>(pixelsPerMetre));
        Put32(out, coloursUsed ? coloursUsed : static_cast<std::uint32_t>(palette.size()));
        Put32(out, 0);
        for (std::uint32_t m : masks) {
            Put32(out, m);
        }
        for (std::uint32_t c : palette) {
            Put32(out, c);
        }
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
    ByteBuffer file() const {
        const ByteBuffer body = dib();
        ByteBuffer out = {'B', 'M'};
        Put32(out, static_cast<std::uint32_t>(14 + body.size()));
        Put32(out, 0);
        // Where the pixels start, counted from the start of the file. With a two-entry palette and
        // no masks this is 14 + 40 + 8 = 62.
        Put32(out, static_cast<std::uint32_t>(14 + body.size() - pixels.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

DecodedPage ReadFile(const BmpFixture& f) {
    const ByteBuffer bytes = f.file();
    return ReadBmpFile(bytes.data(), bytes.size());
}
DecodedPage ReadMemory(const BmpFixture& f) {
    const ByteBuffer bytes = f.dib();
    return ReadDib(bytes.data(), bytes.size());
}

TEST(BmpReader, OneBitPalettes) {
    BmpFixture f;
    f.width = 8;
    f.height = 2;
    f.bitCount = 1;
    // Rows are padded to four bytes, so one byte of eight pixels is followed by three of filler.
    // The top row is 0x0F; under a white-then-black palette its zero bits are paper, which gives
    // 0xF0 in the page.
    f.pixels = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0}; // bottom row first
    struct Case {
        std::vector<std::uint32_t> palette;
        ByteBuffer expectedRows; // top row first, paper as 1
    };
    // Each entry is paper when it is light: exactly white-then-black is inverted and
    // black-then-white kept, as scanners write them, and near or coloured pairs follow suit.
    const Case cases[] = {
        {{0xFFFFFF, 0x000000}, {0xF0, 0x0F}}, // white, black: inverted
        {{0x000000, 0xFFFFFF}, {0x0F, 0xF0}}, // black, white: as stored
        {{0xFAFAFA, 0x050505}, {0xF0, 0x0F}}, // near white, near black
        {{0xFFF8DC, 0x1010A0}, {0xF0, 0x0F}}, // cream, blue
        {{0x1010A0, 0xFFF8DC}, {0x0F, 0xF0}}, // blue, cream
        {{0xFF0000, 0x0000FF}, {0x00, 0x00}}, // two dark inks: all ink
        {{0xFFFFFF}, {0xF0, 0x0F}},           // one entry: the missing one is ink
    };
    for (const Case& c : cases) {
        f.palette = c.palette;
        for (const DecodedPage& page : {ReadFile(f), ReadMemory(f)}) {
            EXPECT_TRUE(page.image.isOneBit());
            EXPECT_EQ(page.image.pixels(), c.expectedRows) << std::hex << c.palette[0];
        }
    }
}

TEST(BmpReader, DepthsAndRowOrders) {
    // The one page that every encoding below must decode to, so a new case needs only its stored
    // bytes. Bytes run blue, green, red without row padding.
    const PageImage expected = [] {
        PageImage image(2, 2, PixelLayout::Bgr24);
        image.pixels() = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // top row, then bottom row
        return image;
    }();
    struct Case {
        const char* what;
        BmpFixture fixture;
    };
    std::vector<Case> cases;
    {
        BmpFixture f;
        f.width = 2;
        f.height = 2;
        // Two 24-bit pixels take 6 bytes, padded to 8. The bottom row, 7 to 12, is stored first
        // here.
        f.pixels = {7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0};
        cases.push_back({"24-bit bottom-up", f});
        f.height = -2;
        f.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
        cases.push_back({"24-bit top-down", f});
        f.bitCount = 32;
        // Four bytes a pixel need no row padding; the fourth byte is not part of the colour. The
        // height is still -2 from the case before.
        f.pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
        cases.push_back({"32-bit", f});
        f.compression = 3;
        f.masks = {0x0000FF00, 0x00FF0000, 0xFF000000}; // red, green, blue
        // The first pixel, bytes 0, 3, 2, 1, is the number 0x01020300. The masks take red 3, green
        // 2 and blue 1 from it, the reverse of the usual byte order, so a reader that ignored the
        // masks would fail.
        f.pixels = {0, 3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10};
        cases.push_back({"32-bit bit fields", f});
    }
    {
        BmpFixture f;
        f.width = 2;
        f.height = -2;
        f.bitCount = 8;
        // Entry 0 is red 3, green 2, blue 1, which the page holds as bytes 1, 2, 3. The four
        // entries thus spell out the expected page in order.
        f.palette = {0x030201, 0x060504, 0x090807, 0x0C0B0A};
        f.pixels = {0, 1, 0, 0, 2, 3, 0, 0};
        cases.push_back({"8-bit palette", f});
        f.bitCount = 4;
        // The high half of a byte is the left pixel: 0x01 is index 0, then index 1.
        f.pixels = {0x01, 0, 0, 0, 0x23, 0, 0, 0};
        cases.push_back({"4-bit palette", f});
        f.height = 2;
        f.compression = 2; // RLE4, bottom-up: row 0 is the bottom row
        // A count of 2 with 0x23 draws index 2, then 3. The pair 0, 0 ends the line and 0, 1 ends
        // the bitmap.
        f.pixels = {2, 0x23, 0, 0, 2, 0x01, 0, 1};
        cases.push_back({"4-bit run-length", f});
        f.bitCount = 8;
        f.compression = 1;
        f.pixels = {1, 2, 1, 3, 0, 0, 1, 0, 1, 1, 0, 1};
        cases.push_back({"8-bit run-length", f});
    }
    for (const Case& c : cases) {
        for (const DecodedPage& page : {ReadFile(c.fixture), ReadMemory(c.fixture)}) {
            EXPECT_EQ(page.image, expected) << c.what;
        }
    }
}

TEST(BmpReader, RunLengthAbsoluteRunsAndJumps) {
    BmpFixture f;
    f.width = 5;
    f.height = 2;
    f.bitCount = 8;
    f.compression = 1;
    // Indices 1, 2 and 3 are blue, green and red, so a misplaced pixel shows up in the comparison
    // as a wrong colour.
    f.palette = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
    // Bottom row: an absolute run of 3 (padded), then 2 of index 3; end of line; a jump right
    // by 4, where one pixel of index 1 is drawn; the pixels jumped over read index 0.
    f.pixels = {0, 3, 1, 2, 3, 0, 2, 3, 0, 0, 0, 2, 4, 0, 1, 1, 0, 1};
    const DecodedPage page = ReadMemory(f);
    const ByteBuffer expected = {0,   0, 0, 0, 0,   0, 0, 0, 0,   0, 0, 0,   255, 0, 0, // top row
                                 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0,   0, 255};
    EXPECT_EQ(page.image.pixels(), expected);
}

TEST(BmpReader, RunLengthCodesMustGiveMostOfThePage) {
    // A few bytes of run-length codes claiming a huge page are refused before any page is made,
    // whether the codes end early, jump over most of it or never end.
    BmpFixture f;
    // Both sides are within the limit of 65536, and 60000 x 3000 pixels at 3 bytes come to 540
    // million bytes, under 1 GiB. The size checks let this through, so the refusal has to come
    // from the codes.
    f.width = 60000;
    f.height = 3000;
    f.bitCount = 8;
    f.compression = 1;
    f.palette = {0x000000, 0xFFFFFF};
    for (const ByteBuffer& codes :
         {ByteBuffer{2, 1, 0, 1}, ByteBuffer{0, 2, 0, 255, 0, 2, 0, 255, 0, 1},
          ByteBuffer{2, 1, 0, 0, 2, 1}}) {
        f.pixels = codes;
        EXPECT_THROW(ReadMemory(f), ImagingError);
    }
    // A last row left out by an early end is fine.
    f.width = 2;
    f.height = 2;
    // One run of two white pixels fills the bottom row, then the bitmap ends. The top row reads
    // index 0, black.
    f.pixels = {2, 1, 0, 1};
    const DecodedPage page = ReadMemory(f);
    EXPECT_EQ(page.image.pixels(), (ByteBuffer{0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}));
}

TEST(BmpReader, SixteenBitsAndResolution) {
    BmpFixture f;
    f.width = 1;
    f.height = 1;
    f.bitCount = 16;
    // Little-endian 0x7C00: the five red bits are all set, and 31 of 31 must widen to a full 255.
    f.pixels = {0x00, 0x7C, 0, 0}; // 5-5-5 pure red
    f.pixelsPerMetre = 0;
    const DecodedPage page = ReadMemory(f);
    EXPECT_EQ(page.image.pixels(), (ByteBuffer{0, 0, 255}));
    EXPECT_EQ(page.resolutionX, 300);

    struct Case {
        std::int32_t pixelsPerMetre;
        std::int32_t dotsPerInch;
    };
    // A metre count is multiplied by 0.0254 and rounded: 3937 gives 99.9998, so cutting off the
    // fraction would give 99. Zero and negative counts fall back to 300.
    const Case cases[] = {{11811, 300}, {0, 300},    {-5, 300},
                          {3937, 100},  {7874, 200}, {23622, 600}};
    for (const Case& c : cases) {
        EXPECT_EQ(DotsPerInchFromPixelsPerMetre(c.pixelsPerMetre), c.dotsPerInch)
            << c.pixelsPerMetre;
    }
}

TEST(BmpReader, RefusesMalformedBitmaps) {
    BmpFixture good;
    good.width = 2;
    good.height = 2;
    good.bitCount = 8;
    good.palette = {0, 0xFFFFFF};
    good.pixels = {0, 1, 0, 0, 1, 0, 0, 0};
    // The unchanged bitmap must be readable; otherwise the cases below could fail for a reason
    // other than the one change each makes.
    ASSERT_NO_THROW(ReadFile(good));

    struct Case {
        const char* what;
        ByteBuffer bytes;
        const char* message; // part of the error text
    };
    std::vector<Case> cases;
    ByteBuffer truncated = good.file();
    truncated.resize(truncated.size() - 3);
    cases.push_back({"truncated pixels", truncated, "ends inside the pixel data"});
    const ByteBuffer whole = good.file();
    // Twenty bytes hold the whole file header but just six of the next one, while the pixel offset
    // still says 62.
    cases.push_back(
        {"truncated header", ByteBuffer(whole.begin(), whole.begin() + 20), "outside the file"});
    ByteBuffer badOffset = good.file();
    // Bytes 10 to 13 hold the pixel offset; setting the low two makes it 65535.
    badOffset[10] = 0xFF;
    badOffset[11] = 0xFF;
    cases.push_back({"pixel offset outside", badOffset, "outside the file"});
    ByteBuffer notBmp = good.file();
    notBmp[0] = 'X';
    cases.push_back({"no BM", notBmp, "BM"});

    // Changes a copy of the good fixture and then builds the file, so the header is written from
    // the changed fields and the cases do not affect one another.
    auto variant = [&](const char* what, auto change, const char* message) {
        BmpFixture f = good;
        change(f);
        cases.push_back({what, f.file(), message});
    };
    variant(
        "huge", [](BmpFixture& f) { f.width = 70000; }, "on a side");
    variant(
        "1 GiB",
        [](BmpFixture& f) {
            // Each side is just within its limit, but the page would need 12 GiB. The size must be
            // refused before the missing pixel bytes are noticed, or the message would differ.
            f.width = 65536;
            f.height = 65536;
            f.bitCount = 24;
            f.palette.clear();
        },
        "1 GiB");
    variant(
        "no pixels", [](BmpFixture& f) { f.width = 0; }, "no pixels");
    variant(
        "palette index", [](BmpFixture& f) { f.pixels[1] = 7; }, "beyond the palette");
    variant(
        "depth", [](BmpFixture& f) { f.bitCount = 7; }, "depth");
    variant(
        "compression", [](BmpFixture& f) { f.compression = 9; }, "compression");
    variant(
        "palette too large", [](BmpFixture& f) { f.coloursUsed = 300; }, "palette");
    variant(
        "rle leaves the image",
        [](BmpFixture& f) {
            f.compression = 1;
            // A run of 5 in a row 2 pixels wide.
            f.pixels = {5, 1, 0, 1};
        },
        "leaves the image");
    variant(
        "rle jump leaves",
        [](BmpFixture& f) {
            f.compression = 1;
            // The jump goes 9 to the right and 0 up, past the edge of the row, before anything is
            // drawn.
            f.pixels = {0, 2, 9, 0, 0, 1};
        },
        "leaves the image");
    variant(
        "rle without end",
        [](BmpFixture& f) {
            f.compression = 1;
            f.pixels = {2, 1};
        },
        "end-of-bitmap");
    variant(
        "rle top-down",
        [](BmpFixture& f) {
            f.compression = 1;
            f.height = -2;
            f.pixels = {0, 1};
        },
        "top row first");
    variant(
        "rle wrong depth", [](BmpFixture& f) { f.compression = 2; }, "run-length");
    variant(
        "masks on 8 bits",
        [](BmpFixture& f) {
            f.compression = 3;
            f.masks = {1, 2, 4};
        },
        "colour masks");
    for (const Case& c : cases) {
        try {
            ReadBmpFile(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << c.what << " was read";
        } catch (const ImagingError& error) {
            // Matching part of the text shows that the intended check refused the bitmap, not some
            // other one that happened to come first.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

} // namespace
} // namespace folvane
