/*
 * Checks the whole-page operations on small images made in memory: greyscale, negative, the cut
 * from legal to letter length, conversion to colour and scaling to a thumbnail. The first three
 * change the image they are given, so the tests keep a copy from before to compare with; the other
 * two return a new image. Where an operation does not apply to a layout or shape, the image must
 * come back unchanged.
 */
#include "imaging/ImageOps.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

PageImage Pixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    PageImage image(1, 1, PixelLayout::Bgr24);
    // The page stores blue first, so the arguments are turned round here.
    image.pixels() = {blue, green, red};
    return image;
}

TEST(ImageOps, GreyscaleWeights) {
    struct Case {
        std::uint8_t r, g, b, grey;
    };
    // The values fit weights of 0.21, 0.71 and 0.08 with the fraction dropped: 10, 20, 30 gives
    // 2.1 + 14.2 + 2.4 = 18.7, so 18. White must stay 255.
    const Case cases[] = {{255, 0, 0, 53},      {0, 255, 0, 181}, {0, 0, 255, 20},
                          {255, 255, 255, 255}, {0, 0, 0, 0},     {10, 20, 30, 18}};
    for (const Case& c : cases) {
        PageImage image = Pixel(c.r, c.g, c.b);
        Greyscale(image);
        EXPECT_EQ(image.pixels(), (ByteBuffer{c.grey, c.grey, c.grey}))
            << int(c.r) << " " << int(c.g) << " " << int(c.b);
    }
    PageImage oneBit = test::RandomOneBitPage(9, 3, 1);
    const PageImage before = oneBit;
    Greyscale(oneBit);
    EXPECT_EQ(oneBit, before);
}

TEST(ImageOps, NegativeFlipsOnlyOneBitImages) {
    PageImage page = test::RandomOneBitPage(10, 4, 2);
    const PageImage before = page;
    Negative(page);
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 10; ++x) {
            EXPECT_NE(page.isPaper(x, y), before.isPaper(x, y));
        }
    }
    PageImage colour = Pixel(1, 2, 3);
    Negative(colour);
    EXPECT_EQ(colour, Pixel(1, 2, 3));
}

TEST(ImageOps, LegalToLetterCut) {
    struct Case {
        std::int32_t w, h, expectedHeight;
    };
    // The new height is 11 times a whole fourteenth of the old: 1600 / 14 is 114, giving 1254, not
    // 1257. A ratio of 1.6 is cut, while 1.55 is not.
    const Case cases[] = {
        {1700, 2800, 2200}, {1000, 1600, 1254}, {1700, 2805, 2200}, {2550, 3300, 3300}, // letter
        {3300, 5100, 5100}, // ledger, ratio about 1.55
        {8, 13, 13},        // under 14 rows: nothing would be left
        {8, 14, 11},
    };
    for (const Case& c : cases) {
        PageImage image = test::RandomOneBitPage(c.w, c.h, 3, 1);
        const PageImage before = image;
        CutLegalToLetter(image);
        EXPECT_EQ(image.width(), c.w);
        EXPECT_EQ(image.height(), c.expectedHeight) << c.w << " x " << c.h;
        // The kept rows must be the top ones, byte for byte; the cut comes off the bottom.
        EXPECT_TRUE(
            std::equal(image.pixels().begin(), image.pixels().end(), before.pixels().begin()));
    }
}

TEST(ImageOps, ToColourAndThumbnails) {
    PageImage page(16, 2, PixelLayout::OneBit);
    page.row(0)[0] = 0x7F; // first pixel ink
    const PageImage colour = ToColour(page);
    EXPECT_EQ(colour.layout(), PixelLayout::Bgr24);
    EXPECT_EQ(colour.row(0)[0], 0);
    EXPECT_EQ(colour.row(0)[3], 255);

    const PageImage text = test::ReadPbm(test::TestDataPath("text-1.pbm"));
    const PageImage thumbnail = ScaleToFit(text, 160, 180);
    EXPECT_EQ(thumbnail.height(), 180);
    // Height fills the box and width follows the page's shape, staying below the 160 allowed.
    EXPECT_EQ(thumbnail.width(), 139);
    // Text thins to grey rather than vanishing: some pixels are neither white nor black.
    const auto grey = std::count_if(thumbnail.pixels().begin(), thumbnail.pixels().end(),
                                    [](std::uint8_t v) { return v > 20 && v < 235; });
    EXPECT_GT(grey, 100);
}

} // namespace
} // namespace folvane
