// The bits past a 1-bit page's width read as paper whatever file the page came from, so that
// a page read twice is the same page byte for byte, and a PDF of it the same file.
#include "imagefiles/ImageFileReader.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

// Rows whose bits past the width are not all 1.
int RowsWithInkInThePadding(const PageImage& page) {
    const int used = page.width() % 8;
    if (used == 0) {
        return 0;
    }
    const auto padding = static_cast<std::uint8_t>(0xFFu >> used);
    int rows = 0;
    for (std::int32_t y = 0; y < page.height(); ++y) {
        rows += (page.row(y)[page.rowBytes() - 1] & padding) != padding ? 1 : 0;
    }
    return rows;
}

TEST(OneBitPadding, IsPaperInEveryRowOfATiffPage) {
    const PageImage page = test::RandomOneBitPage(97, 61, 4);
    const std::pair<const char*, std::uint16_t> compressions[] = {
        {"Group 4", COMPRESSION_CCITTFAX4},
        {"Group 3", COMPRESSION_CCITTFAX3},
        {"Modified Huffman", COMPRESSION_CCITTRLE},
        {"none", COMPRESSION_NONE},
        {"LZW", COMPRESSION_LZW},
        {"PackBits", COMPRESSION_PACKBITS},
    };
    const test::TempDir dir;
    for (const auto& [name, compression] : compressions) {
        for (const bool zeroIsWhite : {true, false}) {
            SCOPED_TRACE(std::string(name) + (zeroIsWhite ? ", 0 is white" : ", 0 is black"));
            test::TiffPage tiff = test::TiffPageOf(page);
            tiff.compression = compression;
            tiff.rowsPerStrip = 16;
            if (!zeroIsWhite) {
                tiff.photometric = PHOTOMETRIC_MINISBLACK;
                for (std::uint8_t& byte : tiff.rows) {
                    byte = static_cast<std::uint8_t>(~byte);
                }
            }
            const std::string path = dir.file("page.tif").string();
            test::WriteTiffFile(path, {tiff, tiff}, "w");
            const QString file = QString::fromStdString(path);
            const std::vector<DecodedPage> whole = ReadImageFile(file);
            ASSERT_EQ(whole.size(), 2u);
            const ImageOutline outline = OutlineImageFile(file);
            for (std::size_t p = 0; p < 2; ++p) {
                EXPECT_EQ(RowsWithInkInThePadding(whole[p].image), 0);
                const DecodedPage alone = ReadImageFilePage(file, {}, outline, p);
                EXPECT_EQ(RowsWithInkInThePadding(alone.image), 0);
                EXPECT_EQ(alone.image, whole[p].image);
                // The pixels within the width are the page's.
                for (std::int32_t y = 0; y < page.height(); ++y) {
                    for (std::int32_t x = 0; x < page.width(); ++x) {
                        ASSERT_EQ(whole[p].image.isPaper(x, y), page.isPaper(x, y))
                            << x << "," << y;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace folvane
