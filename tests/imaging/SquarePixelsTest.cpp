#include "imaging/SquarePixels.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

// One column of pixels, a row each, top first: 0 ink, 1 paper.
DecodedPage Column(const std::vector<int>& rows, std::int32_t dpiX, std::int32_t dpiY) {
    PageImage image(1, static_cast<std::int32_t>(rows.size()), PixelLayout::OneBit);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        image.row(static_cast<std::int32_t>(y))[0] = rows[y] ? 0xFF : 0x7F;
    }
    return DecodedPage{std::move(image), dpiX, dpiY};
}

std::vector<int> Rows(const DecodedPage& page) {
    std::vector<int> rows;
    for (std::int32_t y = 0; y < page.image.height(); ++y) {
        rows.push_back(page.image.isPaper(0, y) ? 1 : 0);
    }
    return rows;
}

TEST(SquarePixels, RowsAreRepeatedOrMergedWithInkWinning) {
    const struct {
        std::vector<int> rows;
        std::int32_t dpiX, dpiY;
        std::vector<int> expected;
    } cases[] = {
        {{0, 1, 1}, 200, 100, {0, 0, 1, 1, 1, 1}}, // stretched: each row twice
        {{0, 1, 1, 1}, 100, 200, {0, 1}},          // shrunk: ink in either row stays
        {{1, 1, 1, 0}, 100, 200, {1, 0}},
        {{0, 1}, 204, 98, {0, 0, 1, 1}},  // 2 x 204 / 98 = 4.2: four rows
        {{0, 1, 0}, 300, 300, {0, 1, 0}}, // square already: untouched
    };
    for (const auto& c : cases) {
        DecodedPage page = Column(c.rows, c.dpiX, c.dpiY);
        page.jpeg = std::make_shared<const ByteBuffer>(ByteBuffer{0xFF, 0xD8});
        MakePixelsSquare(page);
        EXPECT_EQ(Rows(page), c.expected) << c.dpiX << " x " << c.dpiY;
        // The file the page came from no longer gives its pixels once they are changed.
        EXPECT_EQ(page.jpeg != nullptr, c.dpiX == c.dpiY) << c.dpiX << " x " << c.dpiY;
        EXPECT_EQ(page.resolutionY, c.dpiX);
        EXPECT_TRUE(page.image.isOneBit());
    }
    // Colour rows are averaged when merged.
    PageImage colour(1, 2, PixelLayout::Bgr24);
    colour.pixels().assign({0, 0, 0, 255, 255, 255});
    DecodedPage merged{std::move(colour), 150, 300};
    MakePixelsSquare(merged);
    EXPECT_EQ(merged.image.pixels(), (std::vector<std::uint8_t>{128, 128, 128}));
}

} // namespace
} // namespace folvane
