// Photos and scans that record how they are turned: every reader shows them upright.
#include "imagefiles/ImageFileReader.h"
#include "imagefiles/PagesInPlace.h"
#include "support/JpegReference.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

// Stored 24 x 16 with its top-left 8 x 8 block marked (ink, or red), the rest paper.
constexpr std::int32_t kWidth = 24;
constexpr std::int32_t kHeight = 16;

PageImage MarkedPage(PixelLayout layout) {
    PageImage page(kWidth, kHeight, layout);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const bool mark = x < 8 && y < 8;
            if (layout == PixelLayout::OneBit) {
                if (mark) {
                    page.row(y)[x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
                }
            } else {
                std::uint8_t* p = page.row(y) + 3 * x;
                p[0] = p[1] = mark ? 0 : 255; // blue, green
                p[2] = 255;                   // red
            }
        }
    }
    return page;
}

bool IsMarked(const PageImage& page, std::int32_t x, std::int32_t y) {
    if (page.isOneBit()) {
        return ((page.row(y)[x / 8] >> (7 - x % 8)) & 1) == 0;
    }
    const std::uint8_t* p = page.row(y) + 3 * x;
    return p[2] > 200 && p[1] < 60 && p[0] < 60;
}

// An EXIF block holding only the orientation, in either byte order.
ByteBuffer ExifSegment(int orientation, bool bigEndian) {
    ByteBuffer segment{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            segment.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    segment.push_back(bigEndian ? 'M' : 'I');
    segment.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    put(8, 4);                                       // the first directory follows the header
    put(1, 2);                                       // one entry:
    put(0x0112, 2);                                  // Orientation,
    put(3, 2);                                       // a SHORT,
    put(1, 4);                                       // one of them,
    put(static_cast<std::uint32_t>(orientation), 2); // in the first half of its field
    put(0, 2);
    put(0, 4); // no next directory
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length & 0xFF);
    return segment;
}

// A JPEG of the marked page with the EXIF block after the JFIF header, or in its place.
ByteBuffer OrientedJpeg(int orientation, bool jfif, bool bigEndian) {
    const PageImage page = MarkedPage(PixelLayout::Bgr24);
    PageParams params;
    params.JpegQuality = 95;
    ByteBuffer jpeg = test::LibjpegDirect(page.view(), params);
    EXPECT_EQ(jpeg[2], 0xFF);
    EXPECT_EQ(jpeg[3], 0xE0); // the JFIF header comes first
    const std::size_t jfifEnd = 4 + (std::size_t{jpeg[4]} << 8 | jpeg[5]);
    const ByteBuffer exif = ExifSegment(orientation, bigEndian);
    if (jfif) {
        jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(jfifEnd), exif.begin(), exif.end());
    } else {
        jpeg.erase(jpeg.begin() + 2, jpeg.begin() + static_cast<std::ptrdiff_t>(jfifEnd));
        jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
    }
    return jpeg;
}

// Each way a TIFF page is read: 1-bit strips; 8-bit rows taken from the file or decoded; and
// libtiff's colour conversion for strips (palette) and for tiles.
enum class TiffKind { OneBit, PlainRgb, LzwRgb, Palette, TiledRgb };

test::TiffPage OrientedTiffPage(TiffKind kind, int orientation) {
    test::TiffPage tiff = test::TiffPageOf(
        MarkedPage(kind == TiffKind::OneBit ? PixelLayout::OneBit : PixelLayout::Bgr24));
    tiff.orientation = static_cast<std::uint16_t>(orientation);
    if (kind == TiffKind::LzwRgb) {
        tiff.compression = COMPRESSION_LZW;
    } else if (kind == TiffKind::TiledRgb) {
        tiff.tileWidth = tiff.tileHeight = 16;
        tiff.compression = COMPRESSION_ADOBE_DEFLATE;
    } else if (kind == TiffKind::Palette) {
        // Index 0 red, every other white; one byte a pixel.
        ByteBuffer indices;
        for (std::size_t i = 0; i < tiff.rows.size(); i += 3) {
            indices.push_back(tiff.rows[i + 1] == 0 ? 0 : 1);
        }
        tiff.rows = indices;
        tiff.samplesPerPixel = 1;
        tiff.photometric = PHOTOMETRIC_PALETTE;
        tiff.colourMap.assign(3 * 256, 0xFFFF);
        tiff.colourMap[256] = tiff.colourMap[512] = 0; // entry 0: no green, no blue
    }
    return tiff;
}

TEST(Orientation, EveryRecordedOrientationIsTurnedUpright) {
    // Where the stored top-left corner shows for each value, 5 to 8 on a page turned on its side.
    const auto expectUpright = [](const PageImage& page, int orientation) {
        const bool sideways = orientation >= 5;
        ASSERT_EQ(page.width(), sideways ? kHeight : kWidth);
        ASSERT_EQ(page.height(), sideways ? kWidth : kHeight);
        const bool right =
            orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
        const bool bottom =
            orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
        EXPECT_TRUE(IsMarked(page, right ? page.width() - 1 : 0, bottom ? page.height() - 1 : 0));
    };
    test::TempDir dir;
    const struct {
        const char* name;
        bool jfif;
        bool bigEndian;
    } jpegs[] = {{"JFIF, little-endian EXIF", true, false},
                 {"no JFIF, big-endian EXIF", false, true},
                 {"JFIF, big-endian EXIF", true, true}};
    const struct {
        const char* name;
        TiffKind kind;
    } tiffs[] = {{"1-bit", TiffKind::OneBit},
                 {"plain RGB", TiffKind::PlainRgb},
                 {"LZW RGB", TiffKind::LzwRgb},
                 {"palette", TiffKind::Palette},
                 {"tiled RGB", TiffKind::TiledRgb}};
    ImageReadOptions mapped;
    mapped.mapRegularFiles = true;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const auto& jpeg : jpegs) {
            SCOPED_TRACE(std::string(jpeg.name) + ", orientation " + std::to_string(orientation));
            const std::string file = dir.file("photo.jpg").string();
            test::WriteFileBytes(file, OrientedJpeg(orientation, jpeg.jfif, jpeg.bigEndian));
            const std::vector<DecodedPage> pages = ReadImageFile(QString::fromStdString(file));
            ASSERT_EQ(pages.size(), 1u);
            expectUpright(pages[0].image, orientation);
            // Left undecoded, the page tells the upright size its bytes decode to.
            ImageReadOptions undecoded;
            undecoded.keepJpegBytes = undecoded.leaveJpegUndecoded = true;
            const DecodedPage kept = ReadImageFile(QString::fromStdString(file), undecoded).at(0);
            ASSERT_TRUE(kept.undecoded());
            EXPECT_EQ(kept.undecodedWidth, pages[0].image.width());
            EXPECT_EQ(kept.undecodedHeight, pages[0].image.height());
        }
        for (const auto& tiff : tiffs) {
            SCOPED_TRACE(std::string(tiff.name) + ", orientation " + std::to_string(orientation));
            const std::string file = dir.file("scan.tif").string();
            test::WriteTiffFile(file, {OrientedTiffPage(tiff.kind, orientation)});
            const QString name = QString::fromStdString(file);
            const std::vector<DecodedPage> pages = ReadImageFile(name, mapped);
            ASSERT_EQ(pages.size(), 1u);
            expectUpright(pages[0].image, orientation);
            // Rows coded where the file holds them would come out as stored.
            if (tiff.kind == TiffKind::PlainRgb) {
                EXPECT_EQ(MapPagesInPlace(name, mapped).has_value(), orientation == 1);
                const ImageOutline outline = OutlineImageFile(name);
                ASSERT_EQ(outline.pageList.size(), 1u);
                if (orientation != 1) {
                    EXPECT_FALSE(outline.pageList[0].rowsInFile);
                }
            }
        }
    }
}

} // namespace
} // namespace folvane
