/*
 * Checks MapPagesInPlace against the ordinary reader, one small file for each entry of a table. An
 * entry writes its file and tells how many pages may be used where they lie. For 0 the mapping
 * must give nothing; otherwise each mapped page must match ReadImageFile in size, resolution and
 * every row. The outline's `rowsInFile` must give the same answer as the mapping, from memory and
 * from disk.
 */
#include "imagefiles/PagesInPlace.h"

#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <functional>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// The base for the TIFF cases: 3 bytes a pixel and equal resolution both ways, a page that can be
// taken in place. The refused cases change something in it or add another page. The seed comes
// from the size, so 9 x 5 and 6 x 4 pages hold different bytes and a mix-up shows.
test::TiffPage RgbTiff(std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip) {
    test::TiffPage page;
    page.width = width;
    page.height = height;
    page.rowsPerStrip = rowsPerStrip;
    page.rows = test::RandomBytes(3 * std::size_t{width} * height, width * 31 + height);
    page.dotsPerInch = std::pair{150.0f, 150.0f};
    return page;
}

// `samples` counts bytes, not values: a 4 x 2 colour image at 16 bits needs 4 * 2 * 3 * 2 = 48.
ByteBuffer Netpbm(const std::string& header, std::size_t samples, unsigned seed) {
    ByteBuffer bytes = test::Bytes(header);
    const ByteBuffer pixels = test::RandomBytes(samples, seed);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

struct InPlaceCase {
    const char* name;
    // Called inside the test, since the directory it writes to does not exist while the table is
    // built.
    std::function<void(const std::string& path)> write;
    std::size_t pagesInPlace; // 0: the file must be read the usual way
};

// GoogleTest finds this by its name and the argument's namespace, and prints the case's name in
// place of the raw bytes of the struct.
void PrintTo(const InPlaceCase& tested, std::ostream* out) {
    *out << tested.name;
}

class PagesInPlace : public ::testing::TestWithParam<InPlaceCase> {
protected:
    test::TempDir dir;
};

// Pages taken in place must be the pages the reader gives, pixel for pixel, at the same
// resolution; any file that the reader would change in any way must be left to the reader.
TEST_P(PagesInPlace, TakesOnlyWhatTheReaderWouldCopyAsItIs) {
    // The file name has no extension, so the format has to be told from the contents.
    const std::string path = dir.file("page").string();
    GetParam().write(path);
    const QString name = QString::fromStdString(path);
    ImageReadOptions options;
    options.mapRegularFiles = true;
    const std::optional<std::vector<PageInPlace>> inPlace = MapPagesInPlace(name, options);
    const ByteBuffer bytes = test::ReadFileBytes(path);
    // Asks whether the whole file qualifies, so it is compared with a yes or no and not with the
    // page count.
    EXPECT_EQ(OutlineImageBytes(bytes.data(), bytes.size()).rowsInFile,
              GetParam().pagesInPlace > 0);
    // The command outlines the file as it lies on disk, read piece by piece, before mapping it.
    EXPECT_EQ(OutlineImageFile(name).rowsInFile, GetParam().pagesInPlace > 0);
    if (GetParam().pagesInPlace == 0) {
        EXPECT_FALSE(inPlace);
        return;
    }
    // Stops here if nothing was mapped, since the lines below look into the optional.
    ASSERT_TRUE(inPlace);
    const std::vector<DecodedPage> read = ReadImageFile(name, options);
    ASSERT_EQ(inPlace->size(), GetParam().pagesInPlace);
    ASSERT_EQ(read.size(), inPlace->size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        const PageImageView& pixels = (*inPlace)[i].pixels;
        const PageImage& image = read[i].image;
        ASSERT_EQ(pixels.width, image.width());
        ASSERT_EQ(pixels.height, image.height());
        // A page in place carries one resolution for both directions, so it must equal both of the
        // reader's.
        EXPECT_EQ((*inPlace)[i].resolution, read[i].resolutionX);
        EXPECT_EQ((*inPlace)[i].resolution, read[i].resolutionY);
        // One row's size serves both buffers, as the widths were found equal above. Comparing rows
        // as RGB leaves aside how each side orders its colours in memory.
        ByteBuffer inPlaceRow(pixels.rowBytes());
        ByteBuffer readRow(pixels.rowBytes());
        for (std::int32_t y = 0; y < pixels.height; ++y) {
            CopyRowAsRgb(pixels, y, inPlaceRow.data());
            CopyRowAsRgb(image.view(), y, readRow.data());
            ASSERT_EQ(inPlaceRow, readRow) << "page " << i << ", row " << y;
        }
    }
    options.mapRegularFiles = false;
    EXPECT_FALSE(MapPagesInPlace(name, options)) << "only where reading through a map is allowed";
}

// The accepted files hold uncompressed 8-bit colour with square pixels and rows in order. Most
// refused ones break one of these conditions, so a failure points to the rule that was lost.
const InPlaceCase kInPlaceCases[] = {
    {"RgbTiffInStrips", [](const std::string& p) { test::WriteTiffFile(p, {RgbTiff(13, 7, 3)}); },
     1},
    {"RgbTiffInOneStrip", [](const std::string& p) { test::WriteTiffFile(p, {RgbTiff(13, 7, 7)}); },
     1},
    {"TwoRgbTiffPages",
     [](const std::string& p) {
         test::WriteTiffFile(p, {RgbTiff(9, 5, 2), RgbTiff(6, 4, 4)});
     },
     2},
    {"TiffWithoutResolution",
     [](const std::string& p) {
         test::TiffPage page = RgbTiff(5, 5, 2);
         // A file that gives no resolution is still taken; the value used in its place must be the
         // one the reader uses.
         page.dotsPerInch.reset();
         test::WriteTiffFile(p, {page});
     },
     1},
    {"TiffStripsOutOfOrder",
     [](const std::string& p) {
         test::TiffPage page = RgbTiff(8, 9, 2);
         // Nine rows in strips of 2 make five strips. The samples are all there and uncompressed,
         // but the rows do not follow each other in the file.
         page.stripsBackwards = true;
         test::WriteTiffFile(p, {page});
     },
     0},
    {"TiffWithOblongPixels",
     [](const std::string& p) {
         test::TiffPage page = RgbTiff(8, 9, 2);
         page.dotsPerInch = std::pair{200.0f, 100.0f};
         test::WriteTiffFile(p, {page});
     },
     0},
    {"LzwTiff",
     [](const std::string& p) {
         test::TiffPage page = RgbTiff(8, 9, 2);
         page.compression = COMPRESSION_LZW;
         test::WriteTiffFile(p, {page});
     },
     0},
    {"GreyTiff",
     [](const std::string& p) {
         test::TiffPage page = RgbTiff(8, 9, 2);
         page.samplesPerPixel = 1;
         page.photometric = PHOTOMETRIC_MINISBLACK;
         // The base page has 8 * 9 * 3 = 216 bytes; with one sample a pixel only 72 belong to it.
         page.rows.resize(8 * 9);
         test::WriteTiffFile(p, {page});
     },
     0},
    {"ColourTiffWithAOneBitPage",
     [](const std::string& p) {
         // The first page alone would qualify. One page that does not is enough to leave the whole
         // file to the reader.
         test::WriteTiffFile(
             p, {RgbTiff(8, 9, 2), test::TiffPageOf(test::RandomOneBitPage(16, 4, 1))});
     },
     0},
    {"Ppm",
     [](const std::string& p) {
         test::WriteFileBytes(p, Netpbm("P6\n# a comment\n7 3\n255\n", 7 * 3 * 3, 1));
     },
     1},
    {"TwoPpmImages",
     [](const std::string& p) {
         ByteBuffer two = Netpbm("P6 4 2 255\n", 4 * 2 * 3, 2);
         // The line end in front parts the two images, so the second page's rows start after a gap
         // and a second header, and its size differs from the first.
         const ByteBuffer second = Netpbm("\nP6 3 5 255\n", 3 * 5 * 3, 3);
         two.insert(two.end(), second.begin(), second.end());
         test::WriteFileBytes(p, two);
     },
     2},
    {"SixteenBitPpm",
     [](const std::string& p) { test::WriteFileBytes(p, Netpbm("P6 4 2 65535\n", 48, 4)); }, 0},
    {"PpmWithSmallerMaximum",
     [](const std::string& p) { test::WriteFileBytes(p, Netpbm("P6 4 2 100\n", 24, 5)); }, 0},
    {"Pgm", [](const std::string& p) { test::WriteFileBytes(p, Netpbm("P5 4 2 255\n", 8, 6)); }, 0},
    {"PpmCutShort",
     [](const std::string& p) { test::WriteFileBytes(p, Netpbm("P6 4 2 255\n", 20, 7)); }, 0},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Files, PagesInPlace, ::testing::ValuesIn(kInPlaceCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace folvane
