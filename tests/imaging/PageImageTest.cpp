/*
 * Checks that quarter turns move pixels without altering them, and that a page image refuses sizes
 * out of range when it is made. Turns are checked pixel by pixel in both layouts, then by turning
 * back to the start.
 */
#include "imaging/PageImage.h"

#include "support/TestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace folvane {
namespace {

TEST(PageImage, QuarterTurnsMovePixelsExactly) {
    // 3 x 2 colour image with distinct pixels; check where each goes.
    PageImage colour = test::RandomColourPage(3, 2, 1);
    const PageImage left = RotateLeft(colour);
    const PageImage right = RotateRight(colour);
    ASSERT_EQ(left.width(), 2);
    ASSERT_EQ(left.height(), 3);
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 3; ++x) {
            const std::uint8_t* source = colour.row(y) + 3 * x;
            // A left turn sends (x, y) to (y, width - 1 - x), a right turn to (height - 1 - y, x).
            // The top-right pixel (2, 0) goes to (0, 0) or to (1, 2).
            EXPECT_EQ(std::memcmp(left.row(3 - 1 - x) + 3 * y, source, 3), 0);
            EXPECT_EQ(std::memcmp(right.row(x) + 3 * (2 - 1 - y), source, 3), 0);
        }
    }

    // Neither 13 nor 9 is a multiple of 8, so rows end inside a byte before and after the turn.
    const PageImage bits = test::RandomOneBitPage(13, 9, 2);
    const PageImage bitsLeft = RotateLeft(bits);
    const PageImage bitsRight = RotateRight(bits);
    for (std::int32_t y = 0; y < 9; ++y) {
        for (std::int32_t x = 0; x < 13; ++x) {
            EXPECT_EQ(bitsLeft.isPaper(y, 13 - 1 - x), bits.isPaper(x, y));
            EXPECT_EQ(bitsRight.isPaper(9 - 1 - y, x), bits.isPaper(x, y));
        }
    }
    EXPECT_TRUE(bitsLeft.isOneBit());
    EXPECT_EQ(RotateLeft(RotateRight(bits)), bits);
    EXPECT_EQ(RotateLeft(RotateLeft(RotateLeft(RotateLeft(colour)))), colour);
}

TEST(PageImage, RefusesAbsurdSizes) {
    EXPECT_THROW(PageImage(65537, 1, PixelLayout::OneBit), ImagingError);
    EXPECT_THROW(PageImage(-1, 1, PixelLayout::Bgr24), ImagingError);
    // Each side is allowed, but together they need 12 GiB.
    EXPECT_THROW(PageImage(65536, 65536, PixelLayout::Bgr24), ImagingError);
    EXPECT_NO_THROW(PageImage(65536, 8, PixelLayout::Bgr24));
}

} // namespace
} // namespace folvane
