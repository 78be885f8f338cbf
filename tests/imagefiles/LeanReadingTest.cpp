/*
 * Writes small TIFF, Netpbm, BMP, PNG and JPEG files into a temporary directory and reads them
 * back through ReadImageFile. One test compares the page bytes with bytes worked out straight from
 * the samples, so a row or strip put in the wrong place shows. The other adds up the pixel bytes
 * of the pages read and holds OutlineImageFile to the same page count and the same sum. Files are
 * written before they are read, and a helper called again with the same name writes over the
 * earlier file.
 */
#include "imagefiles/ImageFileReader.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <QImage>
#include <QImageWriter>
#include <cstdlib>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// The framework makes a new fixture for each test, so each has its own directory and names may
// repeat between tests. The helpers return the path they wrote, which lets a table of cases write
// its files while it is being built.
class LeanReading : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.file(name).string(); }
    std::string write(const std::string& name, const ByteBuffer& bytes) {
        test::WriteFileBytes(dir.file(name), bytes);
        return path(name);
    }
    // Samples of 8 bits, `samples` a pixel (1 grey, 3 red-green-blue), row after row.
    std::string tiff(const std::string& name, std::uint32_t width, std::uint32_t height,
                     int samples, std::uint16_t photometric, std::uint32_t rowsPerStrip,
                     const ByteBuffer& pixels) {
        const std::string file = path(name);
        // Compression, sample depth and resolution are not set here, so they stay at the defaults
        // of TiffPage. `pixels` must hold width * height * samples bytes, because it becomes the
        // page's rows unchanged.
        test::TiffPage page;
        page.width = width;
        page.height = height;
        page.samplesPerPixel = samples;
        page.photometric = photometric;
        page.rowsPerStrip = rowsPerStrip;
        page.rows = pixels;
        test::WriteTiffFile(file, {page});
        return file;
    }
    test::TempDir dir;
};

// What a page must hold for 8-bit samples: blue, green, red; grey in all three.
ByteBuffer Expected(const ByteBuffer& samples, int perPixel, bool inverted) {
    ByteBuffer bgr;
    // Steps one pixel at a time and reads up to i + 2 for colour, so the sample count must be a
    // multiple of `perPixel`. The samples 10, 20, 30 come out as 30, 20, 10; a single grey 10
    // comes out as 10, 10, 10.
    for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(perPixel)) {
        if (perPixel == 3) {
            bgr.insert(bgr.end(), {samples[i + 2], samples[i + 1], samples[i]});
        } else {
            // Where 0 stands for white the value is mirrored: 0 becomes 255 and 200 becomes 55.
            // `inverted` has no effect on colour samples.
            const auto grey = static_cast<std::uint8_t>(inverted ? 255 - samples[i] : samples[i]);
            bgr.insert(bgr.end(), {grey, grey, grey});
        }
    }
    return bgr;
}

// The same random samples go through three kinds of TIFF and two of raw Netpbm, and each must give
// the page that Expected works out without the reader.
TEST_F(LeanReading, UncompressedTiffAndRawNetpbmRowsLandInTheirPlaces) {
    // Widths on both sides of the five pixels moved a step, strips that do and do not divide
    // the page.
    for (const std::uint32_t width : {1u, 5u, 6u, 7u, 23u}) {
        // With 7 rows these give seven strips of one row, then strips of 3, 3 and 1, then a single
        // strip whose stated row count is larger than the page.
        for (const std::uint32_t rowsPerStrip : {1u, 3u, 64u}) {
            const std::uint32_t height = 7;
            const std::string tag = std::to_string(width) + "/" + std::to_string(rowsPerStrip);
            // The seed differs for each pair of width and strip height, so a file left from an
            // earlier turn would not match by chance.
            const ByteBuffer rgb = test::RandomBytes(3 * width * height, width * 31 + rowsPerStrip);
            // The grey page is the first third of the colour samples: for width 23 that is 161 of
            // 483 bytes.
            const ByteBuffer grey(rgb.begin(), rgb.begin() + width * height);
            // Building this array writes all five files before the first is read. The names are
            // the same on every turn of the loops, so the files must be read before the next turn
            // writes over them.
            const struct {
                std::string file;
                ByteBuffer expected;
            } cases[] = {
                {tiff("rgb.tif", width, height, 3, PHOTOMETRIC_RGB, rowsPerStrip, rgb),
                 Expected(rgb, 3, false)},
                {tiff("black.tif", width, height, 1, PHOTOMETRIC_MINISBLACK, rowsPerStrip, grey),
                 Expected(grey, 1, false)},
                {tiff("white.tif", width, height, 1, PHOTOMETRIC_MINISWHITE, rowsPerStrip, grey),
                 Expected(grey, 1, true)},
                {write("raw.ppm",
                       [&] {
                           ByteBuffer ppm = test::Bytes("P6\n" + std::to_string(width) + " " +
                                                        std::to_string(height) + "\n255\n");
                           ppm.insert(ppm.end(), rgb.begin(), rgb.end());
                           return ppm;
                       }()),
                 Expected(rgb, 3, false)},
                {write("raw.pgm",
                       [&] {
                           // The header fields are parted by spaces here and by line ends in the
                           // colour file, so both forms are read. One white-space character after
                           // the maximum ends the header, and the samples start right behind it.
                           ByteBuffer pgm = test::Bytes("P5 " + std::to_string(width) + " " +
                                                        std::to_string(height) + " 255\n");
                           pgm.insert(pgm.end(), grey.begin(), grey.end());
                           return pgm;
                       }()),
                 Expected(grey, 1, false)},
            };
            for (const auto& c : cases) {
                const std::vector<DecodedPage> pages =
                    ReadImageFile(QString::fromStdString(c.file));
                ASSERT_EQ(pages.size(), 1u) << c.file << " " << tag;
                EXPECT_EQ(pages[0].image.width(), static_cast<std::int32_t>(width));
                // The whole buffer is compared, so rows must follow each other without filling:
                // width 5 gives 15 bytes a row, not 16. A wrong height fails here too, since 3 *
                // width * 7 bytes are expected.
                EXPECT_EQ(pages[0].image.pixels(), c.expected) << c.file << " " << tag;
            }
        }
    }
}

TEST_F(LeanReading, OutlineCountsThePagesAndPixelsTheReaderGives) {
    const ByteBuffer grey = test::RandomBytes(12, 1);
    ByteBuffer twoImages = test::Bytes("P5 4 3 255\n");
    twoImages.insert(twoImages.end(), grey.begin(), grey.end());
    // The twelve characters after the header are the samples of 2 x 2 pixels of 3 bytes. The line
    // end in front parts this image from the raw samples of the first.
    const ByteBuffer second = test::Bytes("\nP6 2 2 255\n0123456789AB");
    twoImages.insert(twoImages.end(), second.begin(), second.end());

    const std::string threePages = path("three.tif");
    {
        std::vector<test::TiffPage> pages;
        for (const std::uint32_t width : {9u, 17u, 30u}) {
            // The middle page is a 1-bit fax between two colour pages, so a count that took the
            // first page's layout for all of them would be wrong.
            const bool oneBit = width == 17;
            test::TiffPage page;
            page.width = width;
            page.height = 5;
            page.bitsPerSample = oneBit ? 1 : 8;
            page.samplesPerPixel = oneBit ? 1 : 3;
            page.photometric = oneBit ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB;
            page.compression = oneBit ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
            page.rowsPerStrip = test::TiffPage::kAllRowsUntagged;
            // Every row the same: the first bytes of 3 a pixel, as many as a row holds.
            const ByteBuffer row = test::RandomBytes(3 * width, width);
            // A 1-bit row is rounded up to whole bytes: 17 pixels take (17 + 7) / 8 = 3 bytes, cut
            // from the 51 random ones. A colour row uses them all.
            const std::size_t rowBytes = oneBit ? (width + 7) / 8 : row.size();
            for (std::uint32_t y = 0; y < 5; ++y) {
                page.rows.insert(page.rows.end(), row.begin(),
                                 row.begin() + static_cast<std::ptrdiff_t>(rowBytes));
            }
            pages.push_back(std::move(page));
        }
        test::WriteTiffFile(threePages, pages);
    }
    // Pages whose resolutions differ are given made square: a fax stretched, a page shrunk, a
    // page turned upright first; a file of few bytes may give pages far larger than its own.
    const std::string unsquare = path("unsquare.tif");
    {
        struct Shape {
            std::uint32_t width, height;
            bool oneBit;
            std::pair<float, float> dotsPerInch;
            std::uint16_t orientation;
        };
        std::vector<test::TiffPage> pages;
        // The last shape is the extreme one: 64 x 2 pixels at 1 bit are only 16 bytes of rows, but
        // 3000 dots across to 1 down calls for a huge stretch. The third is stored lying on its
        // side, so its width and height change places.
        for (const Shape& shape : {Shape{40, 10, true, {204, 98}, ORIENTATION_TOPLEFT},
                                   Shape{9, 30, false, {100, 300}, ORIENTATION_TOPLEFT},
                                   Shape{12, 7, false, {300, 150}, ORIENTATION_RIGHTTOP},
                                   Shape{64, 2, true, {3000, 1}, ORIENTATION_TOPLEFT}}) {
            test::TiffPage page;
            page.width = shape.width;
            page.height = shape.height;
            page.bitsPerSample = shape.oneBit ? 1 : 8;
            page.samplesPerPixel = shape.oneBit ? 1 : 3;
            page.photometric = shape.oneBit ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB;
            page.dotsPerInch = shape.dotsPerInch;
            page.orientation = shape.orientation;
            page.rows = test::RandomBytes(
                (shape.oneBit ? (shape.width + 7) / 8 : 3 * shape.width) * shape.height, 3);
            pages.push_back(std::move(page));
        }
        test::WriteTiffFile(unsquare, pages);
    }
    QImage picture(13, 6, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    picture.save(QString::fromStdString(path("picture.bmp")));
    picture.save(QString::fromStdString(path("picture.png")));
    // 21 pixels leave the third byte of a row partly used, and BMP fills rows up to four bytes, so
    // neither may be counted as pixels.
    QImage mono(21, 4, QImage::Format_Mono);
    mono.fill(0);
    mono.save(QString::fromStdString(path("mono.bmp")));
    // 300 dpi across and 100 down, stretched three times; and the other way, shrunk.
    QImage tall = picture;
    // Qt takes dots per metre: 11811 * 0.0254 is about 300 dpi and 3937 * 0.0254 about 100.
    // Changing the copy leaves `picture` as it was.
    tall.setDotsPerMeterX(11811);
    tall.setDotsPerMeterY(3937);
    QImage flat = picture;
    flat.setDotsPerMeterX(3937);
    flat.setDotsPerMeterY(11811);
    for (const auto& [image, name] : {std::pair{tall, "tall"}, std::pair{flat, "flat"}}) {
        for (const char* format : {".bmp", ".png", ".jpg"}) {
            image.save(QString::fromStdString(path(std::string(name) + format)));
        }
    }
    // A photo that records a quarter turn is turned before it is made square.
    QImageWriter turned(QString::fromStdString(path("turned.jpg")));
    turned.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(turned.write(tall));

    for (const std::string& file :
         {write("two.pgm", twoImages),
          write("plain.pnm", test::Bytes("P1\n3 2\n1 0 1\n0 1 0\nP2 2 1 15 3 15\n")), threePages,
          test::TestDataPath("colour.jpg").string(), test::TestDataPath("text-1.pbm").string(),
          path("picture.bmp"), path("mono.bmp"), path("picture.png"), unsquare, path("tall.bmp"),
          path("tall.png"), path("tall.jpg"), path("flat.bmp"), path("flat.png"), path("flat.jpg"),
          path("turned.jpg")}) {
        const std::vector<DecodedPage> pages = ReadImageFile(QString::fromStdString(file));
        // Summed from the pages really decoded, after any turning and stretching, so the outline
        // has to foresee those sizes and not just repeat the ones in the file.
        std::uint64_t pixelBytes = 0;
        for (const DecodedPage& page : pages) {
            pixelBytes += page.image.pixels().size();
        }
        const ImageOutline outline = OutlineImageFile(QString::fromStdString(file));
        EXPECT_EQ(outline.pages, pages.size()) << file;
        EXPECT_EQ(outline.pixelBytes, pixelBytes) << file;
    }
    // A file that cannot be read is one page, for its reader to refuse.
    for (const std::string& file :
         {write("torn.ppm", test::Bytes("P6 400 400 255\nabc")), path("missing.png")}) {
        // The first header promises 400 * 400 * 3 = 480000 bytes and three follow; the second file
        // was never written. The outline must not throw for either.
        EXPECT_EQ(OutlineImageFile(QString::fromStdString(file)).pages, 1u) << file;
    }
}

} // namespace
} // namespace folvane
