/*
 * Reads the pages of multi-page TIFF and Netpbm files one by one with ReadImageFilePage and
 * compares each with the page at the same place in what ReadImageFile gives. An outline of the
 * file is taken first and handed to every single-page read, so it has to describe each page well
 * enough to find it without the others. The outline made from the file on disk must also equal the
 * one made from its bytes in memory. A second test spoils bytes in finished files and expects a
 * failure for the damaged page alone, with its number in the message.
 */
#include "imagefiles/ImageFileReader.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

test::TiffPage OneBitPage(std::uint32_t width, std::uint32_t height, unsigned seed) {
    // The random page sets size and rows; only the compression is replaced, so the page is stored
    // as Group 4 fax.
    test::TiffPage page = test::TiffPageOf(test::RandomOneBitPage(
        static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), seed));
    page.compression = COMPRESSION_CCITTFAX4;
    return page;
}

// Samples of 8 bits, `samples` a pixel.
test::TiffPage EightBitPage(std::uint32_t width, std::uint32_t height, int samples,
                            std::uint16_t compression, std::uint32_t rowsPerStrip, unsigned seed) {
    test::TiffPage page;
    page.width = width;
    page.height = height;
    page.samplesPerPixel = samples;
    // Only a count of 3 is colour; any other count is marked as grey with 0 as black, so callers
    // should pass 1 or 3.
    page.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    page.compression = compression;
    page.rowsPerStrip = rowsPerStrip;
    // Widening `width` first makes the whole product std::size_t, so it is not cut to 32 bits.
    page.rows =
        test::RandomBytes(std::size_t{width} * height * static_cast<std::size_t>(samples), seed);
    page.dotsPerInch = std::pair{150.0f, 75.0f}; // brought to square pixels as it is read
    return page;
}

// Order and seeds matter to the damage test: it looks pages up by place, and uses an offset found
// in one file written from these pages to change another. Fax, LZW and uncompressed pages
// alternate, so neighbours differ in size, layout or compression.
std::vector<test::TiffPage> MixedPages() {
    return {OneBitPage(37, 21, 1), EightBitPage(23, 9, 3, COMPRESSION_LZW, 4, 2),
            EightBitPage(19, 11, 3, COMPRESSION_NONE, 4, 3),
            EightBitPage(13, 7, 1, COMPRESSION_NONE, 0, 4), OneBitPage(8, 3, 5)};
}

class PageAtATime : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.file(name).string(); }
    // `mode` is the libtiff open mode: "w" writes a classic file, "wb" a big-endian one and "w8" a
    // BigTIFF.
    std::string tiff(const std::string& name, const char* mode) {
        test::WriteTiffFile(path(name), MixedPages(), mode);
        return path(name);
    }
    test::TempDir dir;
};

void ExpectSameOutline(const ImageOutline& a, const ImageOutline& b, const std::string& file) {
    EXPECT_EQ(a.pages, b.pages) << file;
    EXPECT_EQ(a.pixelBytes, b.pixelBytes) << file;
    // An ASSERT in a helper leaves only the helper. It keeps the loop below from running past the
    // shorter list, but the calling test goes on and must check sizes itself.
    ASSERT_EQ(a.pageList.size(), b.pageList.size()) << file;
    for (std::size_t i = 0; i < a.pageList.size(); ++i) {
        EXPECT_EQ(a.pageList[i].start, b.pageList[i].start) << file << " " << i;
        EXPECT_EQ(a.pageList[i].end, b.pageList[i].end) << file << " " << i;
        EXPECT_EQ(a.pageList[i].pixelBytes, b.pageList[i].pixelBytes) << file << " " << i;
        EXPECT_EQ(a.pageList[i].rowsInFile, b.pageList[i].rowsInFile) << file << " " << i;
    }
}

TEST_F(PageAtATime, EachPageReadAloneIsThePageTheWholeFileGivesInItsPlace) {
    // A Netpbm series of every kind, with comments and space between the images.
    ByteBuffer series = test::Bytes("P4 9 2\n");
    // Nine pixels at 1 bit need 2 bytes a row, so two rows take 4 bytes. These counts must fit the
    // headers exactly, or the next image's header would be looked for in the wrong place.
    for (const std::uint8_t byte : test::RandomBytes(4, 6)) {
        series.push_back(byte);
    }
    const ByteBuffer pgm = test::Bytes("\n# grey\nP5 3 2 255\n");
    series.insert(series.end(), pgm.begin(), pgm.end());
    for (const std::uint8_t byte : test::RandomBytes(6, 7)) {
        series.push_back(byte);
    }
    // Two images in plain digits, then the header of a raw one whose 2 * 1 * 3 = 6 bytes are added
    // below. Each kind ends differently, which tests where the outline puts a page's start and
    // end.
    const ByteBuffer plain =
        test::Bytes("P1 3 2 1 0 1 0 1 0\nP3 1 2 15 1 2 3 15 0 7\nP6 2 1 255\n");
    series.insert(series.end(), plain.begin(), plain.end());
    for (const std::uint8_t byte : test::RandomBytes(6, 8)) {
        series.push_back(byte);
    }
    // A colour page larger than the piece its rows are read in straight from the file.
    const ByteBuffer large = test::Bytes("\nP6 700 600 255\n");
    series.insert(series.end(), large.begin(), large.end());
    for (const std::uint8_t byte : test::RandomBytes(3 * 700 * 600, 9)) {
        series.push_back(byte);
    }
    test::WriteFileBytes(dir.file("series.pnm"), series);
    test::WriteTiffSharingOneStrip(path("shared.tif"), test::RandomOneBitPage(45, 17, 9), 6);

    for (const std::string& file :
         {tiff("little.tif", "w"), tiff("big-endian.tif", "wb"), tiff("bigtiff.tif", "w8"),
          path("shared.tif"), path("series.pnm")}) {
        const QString name = QString::fromStdString(file);
        const ImageOutline outline = OutlineImageFile(name);
        const ByteBuffer bytes = test::ReadFileBytes(file);
        // One outline reads the file on disk and the other a buffer holding the same bytes; they
        // must agree on each page's limits as well as on the totals.
        ExpectSameOutline(outline, OutlineImageBytes(bytes.data(), bytes.size()), file);
        const std::vector<DecodedPage> whole = ReadImageFile(name);
        ASSERT_EQ(outline.pageList.size(), whole.size()) << file;
        // With a single page, reading it alone would prove nothing about finding a page in its
        // place.
        ASSERT_GT(whole.size(), 1u) << file;
        // Backwards, so that no page leans on the one read before it.
        for (std::size_t i = whole.size(); i-- > 0;) {
            // The loop compares `i` before taking one off, so it runs from size - 1 down to 0 and
            // the unsigned index never wraps inside the body.
            const DecodedPage page = ReadImageFilePage(name, {}, outline, i);
            EXPECT_EQ(page.image.width(), whole[i].image.width()) << file << " " << i;
            EXPECT_EQ(page.image.height(), whole[i].image.height()) << file << " " << i;
            EXPECT_EQ(page.image.layout(), whole[i].image.layout()) << file << " " << i;
            // For 1-bit pages only the bits within the width are compared here; other layouts are
            // compared byte for byte.
            if (page.image.isOneBit()) {
                EXPECT_EQ(test::RowBitsWithoutPadding(page.image),
                          test::RowBitsWithoutPadding(whole[i].image))
                    << file << " " << i;
            } else {
                EXPECT_EQ(page.image.pixels(), whole[i].image.pixels()) << file << " " << i;
            }
            EXPECT_EQ(page.resolutionX, whole[i].resolutionX) << file << " " << i;
            EXPECT_EQ(page.resolutionY, whole[i].resolutionY) << file << " " << i;
        }
    }
}

TEST_F(PageAtATime, ADamagedPageIsNamedAndTheOthersStillRead) {
    // Page 3's strip spoilt; the directories after it still lead on.
    const std::string spoilt = tiff("spoilt.tif", "w");
    std::uint64_t stripAt = 0;
    std::uint64_t stripBytes = 0;
    std::uint64_t secondDirectory = 0;
    {
        TIFF* file = TIFFOpen(spoilt.c_str(), "r");
        ASSERT_NE(file, nullptr);
        // libtiff counts directories from 0, so this is the second page. The offset kept is where
        // its directory starts in the file.
        TIFFSetDirectory(file, 1);
        secondDirectory = TIFFCurrentDirOffset(file);
        // Index 4 is the fifth and last page, a Group 4 one. Only the bytes of its first strip are
        // set to zero below; the directories stay whole, so the outline still finds five pages.
        TIFFSetDirectory(file, 4);
        stripAt = TIFFGetStrileOffset(file, 0);
        stripBytes = TIFFGetStrileByteCount(file, 0);
        TIFFClose(file);
    }
    ByteBuffer bytes = test::ReadFileBytes(spoilt);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(stripAt), stripBytes, 0);
    test::WriteFileBytes(spoilt, bytes);

    // The same file whose second directory leads nowhere.
    bytes = test::ReadFileBytes(path("little.tif") = tiff("cut.tif", "w"));
    // A classic TIFF directory is a 2-byte entry count, 12 bytes for each entry, then the 4-byte
    // offset of the next directory. The count is put together low byte first. With 12 entries the
    // link would lie 2 + 144 = 146 bytes after the directory's start.
    const std::size_t entries = bytes[secondDirectory] | bytes[secondDirectory + 1] << 8;
    const std::size_t next = secondDirectory + 2 + 12 * entries;
    for (std::size_t i = 0; i < 4; ++i) {
        // The link becomes 0x7F7F7F7F, an offset of about 2 GB, far past the end of this small
        // file.
        bytes[next + i] = 0x7F;
    }
    test::WriteFileBytes(dir.file("cut.tif"), bytes);

    const struct {
        std::string file;
        std::size_t badPage; // from 1
        // The broken link itself counts as a page: two directories can be read, and the third
        // place stands for what could not be reached, so three pages are expected and the third
        // must fail.
        std::size_t pages;
    } cases[] = {{spoilt, 5, 5}, {path("cut.tif"), 3, 3}};
    for (const auto& c : cases) {
        const QString name = QString::fromStdString(c.file);
        const ImageOutline outline = OutlineImageFile(name);
        ASSERT_EQ(outline.pageList.size(), c.pages) << c.file;
        for (std::size_t i = 0; i < c.pages; ++i) {
            if (i + 1 != c.badPage) {
                EXPECT_NO_THROW(ReadImageFilePage(name, {}, outline, i)) << c.file << " " << i;
                continue;
            }
            try {
                ReadImageFilePage(name, {}, outline, i);
                // Reached only if nothing was thrown. An exception of another type is not caught
                // here and fails the test as well.
                ADD_FAILURE() << c.file << " page " << c.badPage << " was read";
            } catch (const ImagingError& error) {
                const std::string what = error.what();
                // Searching backwards from position 0 can match only at the start, so the message
                // must begin with the path and page number. The space after the number keeps page
                // 5 from matching page 50.
                EXPECT_EQ(what.rfind(c.file + ": page " + std::to_string(c.badPage) + " ", 0), 0u)
                    << what;
            }
        }
    }
}

} // namespace
} // namespace folvane
