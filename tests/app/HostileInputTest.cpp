// Files made to mislead the readers: sizes their headers claim, and layouts the format allows
// but other tools rarely write.
#include "imagefiles/ImageFileReader.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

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

} // namespace
} // namespace folvane
