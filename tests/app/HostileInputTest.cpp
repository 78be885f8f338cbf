// Files made to mislead the readers: sizes their headers claim, and layouts the format allows
// but other tools rarely write.
#include "imagefiles/ImageFileReader.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <QImage>
#include <gtest/gtest.h>

namespace folvane {
namespace {

class HostileInput : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.file(name).string(); }

    // A tiled, deflated page of paper, `side` pixels square, in tiles of `tile` pixels square.
    std::string tiledTiff(int bits, std::uint32_t side, std::uint32_t tile) {
        const std::string file =
            path("tiled" + std::to_string(bits) + "-" + std::to_string(tile) + ".tif");
        test::TiffPage page;
        page.width = page.height = side;
        page.bitsPerSample = bits;
        page.samplesPerPixel = 1;
        page.photometric = PHOTOMETRIC_MINISBLACK;
        page.compression = COMPRESSION_ADOBE_DEFLATE;
        page.tileWidth = page.tileHeight = tile;
        page.rows.assign((std::size_t{side} * static_cast<std::size_t>(bits) + 7) / 8 * side, 0xFF);
        test::WriteTiffFile(file, {page});
        return file;
    }

    test::TempDir dir;
    test::FixedMoment moment;
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", dir.file("config").c_str()};
};

// A tile is decoded whole, so its size alone decides the memory: a 16 x 16 page in one tile of
// 65536 x 65536 once took 16 GiB. Tiles larger than their page are common for small pages, up to
// a point.
TEST_F(HostileInput, TilesFarLargerThanTheirPageAreRefusedBeforeTheyAreAllocated) {
    const struct {
        int bits; // 1 reads into 1-bit pages, 8 through libtiff's colour conversion
        std::uint32_t tile;
        bool refused;
    } cases[] = {
        {1, 256, false},
        {8, 256, false},
        {1, 4096, true},
        {8, 4096, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit, tiles of " + std::to_string(c.tile));
        const std::string file = tiledTiff(c.bits, 16, c.tile);
        if (c.refused) {
            try {
                ReadImageFile(QString::fromStdString(file));
                ADD_FAILURE() << "read";
            } catch (const ImagingError& error) {
                EXPECT_NE(std::string(error.what())
                              .find("a tile of 4096 x 4096 pixels is larger "
                                    "than its page of 16 x 16"),
                          std::string::npos)
                    << error.what();
            }
        } else {
            const std::vector<DecodedPage> pages = ReadImageFile(QString::fromStdString(file));
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pages[0].image.width(), 16);
            EXPECT_EQ(pages[0].image.isOneBit(), c.bits == 1);
        }
    }
}

// PBM, PGM and PPM images may follow one another in one file; the command counts the pages
// before it reads them, and must count them as the reader finds them.
TEST_F(HostileInput, EveryImageOfANetpbmFileBecomesAPage) {
    test::WriteFileBytes(path("three.pbm"), test::Bytes("P4\n8 2\n\xF0\x0F"
                                                        "P1 2 1 1 0\n"
                                                        "P5 1 1 255\n\x80"));
    const auto result =
        test::RunProgram({FOLVANE_BINARY, "pdf", "-o", path("out.pdf"), path("three.pbm")});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(test::ListImages(dir.file("out.pdf")),
              (std::vector<std::string>{"8x2 ccitt", "2x1 ccitt", "1x1 jpeg"}));
}

// A stream must be held whole before its pages can be counted; one that never ends was read to
// 2 GiB (4.3 GB of memory) before it was refused.
TEST_F(HostileInput, AStreamThatNeverEndsIsRefusedAtThePageBudget) {
    const auto result =
        test::RunProgram({FOLVANE_BINARY, "pdf", "-o", path("out.pdf"), "/dev/zero"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("/dev/zero: the stream goes on past 256 MiB"), std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
}

// The readers name the file in what they say; the command used to name it again in front
// ("x.tif, page 1: x.tif: ...").
TEST_F(HostileInput, AMessageNamesTheFileOnce) {
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    ASSERT_TRUE(photo.save(QString::fromStdString(path("whole.jpg"))));
    ByteBuffer cut = test::ReadFileBytes(path("whole.jpg"));
    cut.resize(cut.size() / 2);
    const struct {
        const char* name;
        ByteBuffer bytes;
    } cases[] = {
        {"header.tif", test::Bytes(std::string("II*\0\x08\0\0\0\x01\0", 10))},
        {"cut.jpg", cut},
        {"cut.ppm", test::Bytes("P6\n4 4\n255\nabc")},
        {"sizeless.gif", test::Bytes("GIF89a\x01")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFileBytes(path(c.name), c.bytes);
        const auto result =
            test::RunProgram({FOLVANE_BINARY, "pdf", "-o", path("out.pdf"), path(c.name)});
        EXPECT_EQ(result.exitCode, 1);
        const std::string& said = result.output;
        const std::size_t first = said.find(path(c.name));
        ASSERT_NE(first, std::string::npos) << said;
        EXPECT_EQ(said.find(path(c.name), first + 1), std::string::npos) << said;
    }
}

// A warning libpng gives about a file Qt reads well used to reach the terminal as Qt's raw log
// line, once for each time the file was looked at.
TEST_F(HostileInput, LibraryWarningsComeOnceInTheProgramsOwnWords) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setText("Comment", "hello");
    ASSERT_TRUE(image.save(QString::fromStdString(path("noted.png"))));
    ByteBuffer png = test::ReadFileBytes(path("noted.png"));
    const std::string bytes(png.begin(), png.end());
    const std::size_t text = bytes.find("tEXt");
    ASSERT_NE(text, std::string::npos);
    const std::size_t length = std::size_t{png[text - 2]} << 8 | png[text - 1];
    png[text + 4 + length] ^= 0xFF; // the chunk's checksum no longer fits
    test::WriteFileBytes(path("noted.png"), png);

    const auto result =
        test::RunProgram({FOLVANE_BINARY, "pdf", "-o", path("out.pdf"), path("noted.png")});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "folvane: warning: libpng: tEXt: CRC error\n");
}

} // namespace
} // namespace folvane
