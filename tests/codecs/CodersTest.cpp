/*
 * Checks the run-length, LZW and JPEG coders against exact bytes for tiny inputs, and by decoding
 * larger pages with reference decoders. Small drivers make the calls in the order a coder needs:
 * LZW gets its rows one by one and then a null row, JPEG gets the whole page with a context that
 * refers to the caller's abort flag. For JPEG coded in bands, Helpers takes the place of a thread
 * pool, and the decoded pixels are compared with those of one pass, since restart markers make the
 * bytes differ.
 */
#include "codecs/CodecError.h"
#include "codecs/JpegCoder.h"
#include "codecs/LzwCoder.h"
#include "codecs/RunLengthCoder.h"
#include "support/JpegReference.h"
#include "support/TestSupport.h"
#include "support/TiffReference.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace folvane {
namespace {

using test::TiffCoding;

TEST(RunLengthCoder, Examples) {
    struct Case {
        ByteBuffer input;
        ByteBuffer expected;
    };
    ByteBuffer twoHundred(200, 0x5A);
    // A count byte below 128 is followed by count + 1 literal bytes, one above 128 by a byte
    // repeated 257 - count times, and 128 ends the data. So 200 equal bytes become 0x81 (257 - 129
    // = 128 copies) and 0xB9 (257 - 185 = 72 copies). In the first case the literal takes the
    // first 0x43 and the run covers the other two. Empty input still gives the end byte.
    const Case cases[] = {
        {{0x41, 0x42, 0x43, 0x43, 0x43}, {0x02, 0x41, 0x42, 0x43, 0xFF, 0x43, 0x80}},
        {{0x00, 0x00, 0x00, 0x00}, {0xFD, 0x00, 0x80}},
        {twoHundred, {0x81, 0x5A, 0xB9, 0x5A, 0x80}},
        {{0x07}, {0x00, 0x07, 0x80}},
        {{}, {0x80}},
        {{0x01, 0x02}, {0x01, 0x01, 0x02, 0x80}},
    };
    for (const Case& c : cases) {
        ByteBuffer out;
        EXPECT_EQ(EncodeRunLength(c.input.data(), c.input.size(), out), c.expected.size());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(RunLengthCoder, WorstCaseStaysWithinTheBuffer) {
    // Pairs of equal bytes each split by the literal before them: three bytes out for two in.
    ByteBuffer pairs = {0x01};
    // The size grows from 1 in steps of two and stops at exactly 1001. When b wraps from 255 to 0,
    // neighbouring pairs still differ, so no longer run appears.
    for (std::uint8_t b = 2; pairs.size() < 1001; ++b) {
        pairs.insert(pairs.end(), {b, b});
    }
    ByteBuffer out;
    const std::size_t written = EncodeRunLength(pairs.data(), pairs.size(), out);
    // One count byte per 128 literals plus the end byte would give 1001 + 8 + 1 = 1010. This input
    // must exceed that, which shows that a buffer sized by that formula would be too small and
    // that RunLengthWorstCase has to allow for more.
    EXPECT_GT(written, pairs.size() + (pairs.size() + 127) / 128 + 1);
    EXPECT_LE(written, RunLengthWorstCase(pairs.size()));
    // The bytes are decoded as a single one-bit row of 1001 * 8 pixels, so no row boundary comes
    // into play.
    EXPECT_EQ(test::TiffDecode(out, static_cast<std::int32_t>(pairs.size()) * 8, 1, 1, 1,
                               TiffCoding::PackBits),
              pairs);
}

TEST(RunLengthCoder, DecodesBackAndStaysWithinItsBound) {
    // Runs across row boundaries, literals of 128 and more, runs of 128 and more.
    const PageImage halftone = test::ReadPbm(test::TestDataPath("halftone-fs.pbm"));
    const PageImage text = test::ReadPbm(test::TestDataPath("text-1.pbm"));
    const PageImage random = test::RandomOneBitPage(1000, 30, 9, 50);
    for (const PageImage* page : {&halftone, &text, &random}) {
        ByteBuffer out;
        const std::size_t n = page->pixels().size();
        // The whole page goes in as one block, so runs may cross rows; the decoder has to split
        // them again.
        EXPECT_LE(EncodeRunLength(page->pixels().data(), n, out), RunLengthWorstCase(n));
        EXPECT_EQ(test::TiffDecode(out, page->width(), page->height(), 1, 1, TiffCoding::PackBits),
                  page->pixels());
    }
}

// Codes the bytes as one LZW stream, the way a page is fed row by row. The state starts out null
// and is carried from call to call, so the code table and the bits not yet written survive row
// ends. The closing call with a null row writes what is left and must release the state. Empty
// input goes straight to that closing call.
ByteBuffer CodeLzw(const ByteBuffer& bytes, std::size_t rowBytes) {
    ByteBuffer out;
    LzwCoderStatePtr state;
    for (std::size_t offset = 0; offset < bytes.size(); offset += rowBytes) {
        // The last row may be short; without the minimum the coder would read past the end of the
        // buffer.
        EncodeLzwRow(bytes.data() + offset, std::min(rowBytes, bytes.size() - offset), out, state);
    }
    EncodeLzwRow(nullptr, 0, out, state);
    EXPECT_EQ(state, nullptr);
    return out;
}

TEST(LzwCoder, DecodesBackAcrossTableResets) {
    struct Case {
        const char* what;
        PageImage page;
    };
    const Case cases[] = {
        {"text page", test::ReadPbm(test::TestDataPath("text-1.pbm"))},
        {"halftone page, many clears", test::ReadPbm(test::TestDataPath("halftone-fs.pbm"))},
        {"random colour", test::RandomColourPage(300, 200, 11)},
        {"one pixel", test::RandomOneBitPage(1, 1, 12)},
    };
    for (const Case& c : cases) {
        const PageImage& page = c.page;
        const ByteBuffer coded =
            CodeLzw(ByteBuffer(page.pixels().begin(), page.pixels().end()), page.rowBytes());
        // The decoder has to be told the layout: one sample of one bit, or three of eight bits.
        // The colour bytes are compared as they lie in memory, so their order does not matter
        // here.
        const int bits = page.isOneBit() ? 1 : 8;
        const int samples = page.isOneBit() ? 1 : 3;
        EXPECT_EQ(
            test::TiffDecode(coded, page.width(), page.height(), bits, samples, TiffCoding::Lzw),
            page.pixels())
            << c.what;
    }
}

TEST(LzwCoder, StartsWithClearAndEndsWithEndOfInformation) {
    const ByteBuffer input = {'A'};
    // Clear 256, 'A' 65, end-of-information 257, nine bits each: 100000000 001000001 100000001
    EXPECT_EQ(CodeLzw(input, 1), (ByteBuffer{0x80, 0x10, 0x60, 0x20}));
}

PageImage SolidColour(std::int32_t w, std::int32_t h, std::uint8_t b, std::uint8_t g,
                      std::uint8_t r) {
    PageImage image(w, h, PixelLayout::Bgr24);
    // Pixels lie blue first. The loop treats the buffer as one unbroken run of three-byte pixels,
    // so it relies on rows without padding.
    for (std::size_t i = 0; i < image.pixels().size(); i += 3) {
        image.pixels()[i] = b;
        image.pixels()[i + 1] = g;
        image.pixels()[i + 2] = r;
    }
    return image;
}

// Codes a page in one pass, as no helpers are attached to the context. The context refers to the
// caller's flag, so abort can still be read after an exception has left this function.
ByteBuffer CodeJpeg(const PageImage& image, const PageParams& params, bool& abort) {
    ByteBuffer out;
    EncoderContext context{{}, abort};
    EncodeJpeg(out, image.view(), params, context);
    return out;
}

TEST(JpegCoder, PureRedDecodesRed) {
    bool abort = false;
    const test::DecodedJpeg decoded =
        test::DecodeJpeg(CodeJpeg(SolidColour(32, 16, 0, 0, 255), PageParams{}, abort));
    ASSERT_EQ(decoded.components, 3);
    // The decoded pixel is red first, so swapped channels would show here. The value is 254
    // because of rounding in YCbCr: pure red has Y 76 and Cr capped at 255, which comes back as 76
    // + 1.402 * 127 = 254.
    EXPECT_NEAR(decoded.pixels[0], 254, 2);
    EXPECT_NEAR(decoded.pixels[1], 0, 2);
    EXPECT_NEAR(decoded.pixels[2], 0, 2);
    EXPECT_FALSE(abort);
}

TEST(JpegCoder, SameBytesAsLibjpegCalledDirectly) {
    // Neither 301 nor 77 is a multiple of 8, so the blocks at the right and bottom edges, which
    // have to be filled up, are compared as well.
    const PageImage colour = test::RandomColourPage(301, 77, 13);
    for (const int quality : {5, 60, 100}) {
        PageParams params;
        params.JpegQuality = quality;
        params.ResolutionX = 200;
        bool abort = false;
        // Whole files are compared, so headers and tables must agree too, not just the picture.
        EXPECT_EQ(CodeJpeg(colour, params, abort), test::LibjpegDirect(colour.view(), params))
            << "quality " << quality;
    }
}

TEST(JpegCoder, DensityDefaultsTo300AndFollowsTheRecord) {
    struct Case {
        std::int32_t x, y;
        int expectedX, expectedY;
    };
    // A zero is replaced for each axis on its own: 150 by 0 is written as 150 by 300. Density unit
    // 1 means dots per inch.
    const Case cases[] = {{0, 0, 300, 300}, {150, 0, 150, 300}, {600, 1200, 600, 1200}};
    for (const Case& c : cases) {
        PageParams params;
        params.ResolutionX = c.x;
        params.ResolutionY = c.y;
        bool abort = false;
        const test::DecodedJpeg decoded =
            test::DecodeJpeg(CodeJpeg(SolidColour(8, 8, 1, 2, 3), params, abort));
        EXPECT_EQ(decoded.densityUnit, 1);
        EXPECT_EQ(decoded.densityX, c.expectedX);
        EXPECT_EQ(decoded.densityY, c.expectedY);
    }
}

TEST(JpegCoder, EdgeSizesAndSettings) {
    bool abort = false;
    const test::DecodedJpeg tiny =
        test::DecodeJpeg(CodeJpeg(SolidColour(1, 1, 9, 9, 9), PageParams{}, abort));
    EXPECT_EQ(tiny.width, 1);
    EXPECT_FALSE(abort);

    PageImage empty(0, 0, PixelLayout::Bgr24);
    // A page without pixels is no exception: it gives no bytes and sets the abort flag.
    EXPECT_TRUE(CodeJpeg(empty, PageParams{}, abort).empty());
    EXPECT_TRUE(abort);

    // Every colour space, DCT method and progression gives a valid JPEG of the right shape.
    const PageImage colour = test::RandomColourPage(40, 30, 14);
    for (const auto space : {JpegRgb, JpegGrayscale, JpegYCbCr, JpegCmyk, JpegYcck}) {
        for (const int method : {0, 1, 2}) {
            // The same number drives four settings, so three rounds per colour space cover every
            // listed value of each, though not every combination: 1 turns on progressive coding
            // and 2 optimised tables.
            const auto dct = static_cast<std::uint8_t>(method);
            PageParams params;
            params.JpegColorSpace = space;
            params.JpegDctMethod = dct;
            params.JpegProgressive = dct == 1;
            params.JpegOptimizeCoding = dct == 2;
            params.JpegSubsampling = dct;
            // This is the abort flag handed to the coder, so it starts out false as elsewhere.
            bool ok = false;
            const test::DecodedJpeg decoded = test::DecodeJpeg(CodeJpeg(colour, params, ok));
            EXPECT_EQ(decoded.width, 40);
            EXPECT_EQ(decoded.components, space == JpegGrayscale
                                              ? 1
                                              : (space == JpegCmyk || space == JpegYcck ? 4 : 3));
        }
    }
}

TEST(JpegCoder, OneBitPagesAreCodedAsColour) {
    // With 0 percent ink the page is all paper, so the first pixel must come out white whatever
    // the seed.
    const PageImage page = test::RandomOneBitPage(16, 16, 15, 0);
    bool abort = false;
    const test::DecodedJpeg decoded = test::DecodeJpeg(CodeJpeg(page, PageParams{}, abort));
    EXPECT_EQ(decoded.components, 3);
    EXPECT_NEAR(decoded.pixels[0], 255, 1); // paper is white
}

TEST(JpegCoder, MarkerSegmentsGoOutInOrderWithoutApp14) {
    PageParams params;
    // The comment is given first and the 0xE1 segment last, yet 0xE1 must be written ahead of it.
    // The 0xEE segment has to be dropped.
    params.JpegMarkers = {
        {0xFE, {'c', 'o', 'm'}}, {0xEE, {'A', 'd', 'o', 'b', 'e'}}, {0xE1, {'E', 'x', 'i', 'f'}}};
    bool abort = false;
    const ByteBuffer jpeg = CodeJpeg(SolidColour(8, 8, 1, 2, 3), params, abort);
    const std::string text(jpeg.begin(), jpeg.end());
    // In coded picture data a 0xFF byte is followed by 0x00 or a restart number, so a search for
    // these pairs does not hit there by chance.
    const auto exif = text.find("\xFF\xE1");
    const auto comment = text.find("\xFF\xFE");
    ASSERT_NE(exif, std::string::npos);
    ASSERT_NE(comment, std::string::npos);
    EXPECT_LT(exif, comment);
    EXPECT_EQ(text.find("Adobe"), std::string::npos);
}

TEST(JpegCoder, LibraryErrorsBecomeExceptionsAndSetTheAbortFlag) {
    PageImage wide(65536, 1, PixelLayout::Bgr24); // JPEG images are at most 65,500 pixels wide
    bool abort = false;
    EXPECT_THROW(CodeJpeg(wide, PageParams{}, abort), EJpegException);
    EXPECT_TRUE(abort);
}

// How a test runs the helper tasks a coder hands out: each on a thread of its own at once, all
// only once the page is coded (as a pool whose threads are all busy would), or never.
enum class HelperStart { AtOnce, AfterThePage, Never };

// Stands in for the pool that runs a coder's helper tasks. attach hooks it into a context, and
// finish must be called once after coding, because destroying a thread that has not been joined
// ends the process. The hook keeps a pointer to this object, which must therefore neither move nor
// go away while the context is in use.
struct Helpers {
    HelperStart start = HelperStart::AtOnce;
    int count = 3;
    std::vector<std::function<void()>> waiting;
    std::vector<std::thread> threads;
    int started = 0;

    void attach(EncoderContext& context) {
        context.helpers = count;
        context.startHelper = [this](std::function<void()> task) {
            // Counts the tasks handed out, not those that run. No lock guards these members, so
            // the coder must not call startHelper from two threads at once.
            ++started;
            if (start == HelperStart::AtOnce) {
                threads.emplace_back(std::move(task));
            } else {
                // Held back until finish, or dropped unrun for Never. EncodeJpeg then has to code
                // every band on the calling thread and must not wait for a helper.
                waiting.push_back(std::move(task));
            }
        };
    }
    void finish() {
        for (std::thread& thread : threads) {
            thread.join();
        }
        // These tasks run after EncodeJpeg has returned, so a task must not rely on anything that
        // lived in that call.
        if (start == HelperStart::AfterThePage) {
            for (const std::function<void()>& task : waiting) {
                task();
            }
        }
    }
};

ByteBuffer CodeJpegWithHelpers(const PageImageView& image, const PageParams& params,
                               Helpers& helpers, bool& abort) {
    ByteBuffer out;
    EncoderContext context{{}, abort};
    helpers.attach(context);
    try {
        EncodeJpeg(out, image, params, context);
    } catch (...) {
        // The threads must be joined before the exception leaves, while out and the context still
        // exist; a running task may use them, and unwinding past unjoined threads would end the
        // process.
        helpers.finish();
        throw;
    }
    helpers.finish();
    return out;
}

// Counts the places where 0xFF is followed by a byte from first to last, both included. The coder
// puts a 0x00 after each 0xFF in picture data, so those bytes are not mistaken for markers.
std::size_t CountMarkers(const ByteBuffer& jpeg, std::uint8_t first, std::uint8_t last) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        count += jpeg[i] == 0xFF && jpeg[i + 1] >= first && jpeg[i + 1] <= last;
    }
    return count;
}

// A page to be coded both ways. In subsampling 0 stands for 2x1, 1 for 2x2 and 2 for 1x1.
struct BandCase {
    const char* name;
    std::int32_t width, height;
    TJpegColorSpace space;
    std::uint8_t subsampling;
    bool oneBit;
};

// Coded in bands on helpers, a large page decodes to exactly the pixels of the page coded in one
// pass, in every colour space and sampling, with a restart marker between every two bands; the
// helpers may start at once, late or never.
TEST(JpegCoder, PagesCodedInBandsDecodeToThePixelsOfOnePass) {
    // With 2x2 sampling an MCU is 16 rows high, so 1000 rows make 62 and a half of them and the
    // last band ends in a partial one. A restart resets the DC prediction, which is what lets
    // bands be coded apart and then joined.
    const BandCase cases[] = {
        {"YCbCr 2x2, rows not a whole number of MCUs", 301, 1000, JpegYCbCr, 1, false},
        {"YCbCr 2x1", 250, 777, JpegYCbCr, 0, false},
        {"YCbCr 1x1", 97, 520, JpegYCbCr, 2, false},
        {"grey", 129, 600, JpegGrayscale, 1, false},
        {"RGB", 64, 515, JpegRgb, 1, false},
        {"CMYK", 70, 530, JpegCmyk, 1, false},
        {"YCCK", 75, 540, JpegYcck, 1, false},
        {"1-bit page", 200, 700, JpegYCbCr, 1, true},
    };
    for (const BandCase& c : cases) {
        const PageImage page = c.oneBit ? test::RandomOneBitPage(c.width, c.height, 41)
                                        : test::RandomColourPage(c.width, c.height, 42);
        PageParams params;
        params.JpegColorSpace = c.space;
        params.JpegSubsampling = c.subsampling;
        params.JpegMarkers = {{0xFE, {'n', 'o', 't', 'e'}}};
        bool abort = false;
        const ByteBuffer onePass = CodeJpeg(page, params, abort);
        const test::DecodedJpeg expected = test::DecodeJpeg(onePass);
        for (const HelperStart start :
             {HelperStart::AtOnce, HelperStart::AfterThePage, HelperStart::Never}) {
            SCOPED_TRACE(std::string(c.name) + ", helpers starting " +
                         std::to_string(static_cast<int>(start)));
            // A new object for each run, since started adds up and joined threads cannot be joined
            // again.
            Helpers helpers;
            helpers.start = start;
            const ByteBuffer banded = CodeJpegWithHelpers(page.view(), params, helpers, abort);
            EXPECT_FALSE(abort);
            // Three tasks are handed out even when none of them ever runs.
            EXPECT_EQ(helpers.started, 3);
            EXPECT_EQ(CountMarkers(banded, 0xDD, 0xDD), 1u) << "one restart interval";
            // The calling thread counts as one more worker, so three helpers give four bands with
            // three restart markers between them.
            EXPECT_EQ(CountMarkers(banded, 0xD0, 0xD7), 3u) << "four bands";
            EXPECT_EQ(CountMarkers(banded, 0xFE, 0xFE), 1u) << "the page's markers once";
            const test::DecodedJpeg decoded = test::DecodeJpeg(banded);
            EXPECT_EQ(decoded.width, expected.width);
            EXPECT_EQ(decoded.height, expected.height);
            EXPECT_EQ(decoded.components, expected.components);
            // Compared inside EXPECT_TRUE, so a failure does not print whole pages of bytes.
            EXPECT_TRUE(decoded.pixels == expected.pixels);
        }
    }
}

// Rows that stay where a red-first file holds them, each followed by bytes of another row, in
// more bands than there are restart marker numbers.
TEST(JpegCoder, BandsOfAViewInPlaceAreItsOwnRows) {
    constexpr std::int32_t kWidth = 150;
    constexpr std::int32_t kHeight = 1800;
    const PageImage page = test::RandomColourPage(kWidth, kHeight, 43);
    // The stride is five bytes longer than a row. A band that took the row length for the stride
    // would drift five bytes further with each row and pick up the 0x77 filler.
    const std::size_t stride = page.rowBytes() + 5;
    ByteBuffer file(stride * kHeight, 0x77);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        // The copy is red first while the page is blue first, so the view must be read in its own
        // colour order to match.
        CopySwappingRedAndBlue(page.row(y), file.data() + stride * static_cast<std::size_t>(y),
                               kWidth);
    }
    const PageImageView inPlace{kWidth, kHeight,     PixelLayout::Bgr24,
                                stride, file.data(), ColourOrder::RedFirst};
    bool abort = false;
    Helpers helpers;
    helpers.count = 11;
    const ByteBuffer banded = CodeJpegWithHelpers(inPlace, PageParams{}, helpers, abort);
    // Restart numbers go from 0 to 7 and begin again, so the eleven markers are 0 to 7 and then 0
    // to 2.
    EXPECT_EQ(CountMarkers(banded, 0xD0, 0xD7), 11u) << "twelve bands";
    EXPECT_TRUE(test::DecodeJpeg(banded).pixels ==
                test::DecodeJpeg(CodeJpeg(page, PageParams{}, abort)).pixels);
}

// Whatever cannot be coded band by band as one pass codes it is coded in one pass, helpers or
// not: optimised tables and progressive scans are the whole page's, smoothing looks across
// rows, progress is reported for the whole page, and a small page is not worth splitting.
TEST(JpegCoder, PagesThatCannotBeSplitAreCodedInOnePass) {
    struct Case {
        const char* name;
        std::int32_t height;
        std::function<void(PageParams&)> set;
        bool progress;
    };
    const Case cases[] = {
        {"optimised coding", 600, [](PageParams& p) { p.JpegOptimizeCoding = true; }, false},
        {"progressive", 600, [](PageParams& p) { p.JpegProgressive = true; }, false},
        {"smoothing", 600, [](PageParams& p) { p.JpegSmoothing = 10; }, false},
        {"progress reported", 600, [](PageParams&) {}, true},
        {"small page", 255, [](PageParams&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageImage page = test::RandomColourPage(90, c.height, 44);
        PageParams params;
        c.set(params);
        bool abort = false;
        const ByteBuffer onePass = CodeJpeg(page, params, abort);
        ByteBuffer out;
        // The context is built here because progress has to be set on it before EncodeJpeg is
        // called.
        EncoderContext context{{}, abort};
        Helpers helpers;
        helpers.attach(context);
        if (c.progress) {
            context.progress = [](int) {};
        }
        EncodeJpeg(out, page.view(), params, context);
        helpers.finish();
        // No task may even be offered, and the bytes, not just the pixels, must equal those of one
        // pass.
        EXPECT_EQ(helpers.started, 0);
        EXPECT_EQ(out, onePass);
    }
}

TEST(JpegCoder, AFailingBandBecomesTheExceptionAndSetsTheAbortFlag) {
    // One pixel over the limit of 65,500.
    PageImage wide(65501, 256, PixelLayout::Bgr24); // wider than JPEG allows
    bool abort = false;
    Helpers helpers;
    // An exception that escapes from a thread's function ends the process, so an error in a band
    // run by a helper has to be carried back and thrown on the calling thread.
    EXPECT_THROW(CodeJpegWithHelpers(wide.view(), PageParams{}, helpers, abort), EJpegException);
    EXPECT_TRUE(abort);
}

} // namespace
} // namespace folvane
