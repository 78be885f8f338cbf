// JPEG files whose pixels are left undecoded until wanted: checked as a whole decode checks them,
// and decoded small for a thumbnail.
#include "document/PageDocument.h"
#include "document/PageFile.h"
#include "imagefiles/ImageFileReader.h"
#include "imaging/JpegReader.h"
#include "support/JpegReference.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

ImageReadOptions LeftUndecoded() {
    ImageReadOptions options;
    options.keepJpegBytes = true;
    options.leaveJpegUndecoded = true;
    return options;
}

// What reading gives, or the error it throws.
struct Outcome {
    std::vector<DecodedPage> pages;
    std::string error;
};

Outcome Read(const test::TempDir& dir, const ByteBuffer& bytes, const ImageReadOptions& options) {
    const QString file = QString::fromStdString(dir.file("page.jpg").string());
    test::WriteFileBytes(file.toStdString(), bytes);
    Outcome outcome;
    try {
        outcome.pages = ReadImageFile(file, options);
    } catch (const ImagingError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

TEST(UndecodedJpeg, IsRefusedWhereAWholeDecodeRefusesIt) {
    const ByteBuffer jpeg = test::RandomColourJpeg(320, 240, 3);
    ByteBuffer cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    // A restart marker in the middle of the coded data, where none is due.
    ByteBuffer marker = jpeg;
    marker[jpeg.size() / 2] = 0xFF;
    marker[jpeg.size() / 2 + 1] = 0xD3;
    ByteBuffer headerOnly(jpeg.begin(), jpeg.begin() + 200);
    const struct {
        const char* name;
        const ByteBuffer& bytes;
    } cases[] = {{"cut in half", cut}, {"a stray marker", marker}, {"headers only", headerOnly}};
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome whole = Read(dir, c.bytes, {});
        const Outcome undecoded = Read(dir, c.bytes, LeftUndecoded());
        EXPECT_NE(whole.error, "");
        EXPECT_EQ(undecoded.error, whole.error);
    }
}

TEST(UndecodedJpeg, KeepsTheFileAndItsSizeOnlyWhereThePixelsWouldBeItsOwn) {
    const PageImage page = test::RandomColourPage(64, 48, 5);
    const auto jpegAt = [&page](std::int32_t dpiX, std::int32_t dpiY) {
        PageParams params;
        params.ResolutionX = dpiX;
        params.ResolutionY = dpiY;
        return test::LibjpegDirect(page.view(), params);
    };
    const struct {
        const char* name;
        ByteBuffer bytes;
        bool undecoded;
    } cases[] = {
        {"square pixels", jpegAt(200, 200), true},
        // Made square, the pixels are no longer those the file decodes to.
        {"200 x 100 dpi", jpegAt(200, 100), false},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedPage whole = Read(dir, c.bytes, {}).pages.at(0);
        const DecodedPage kept = Read(dir, c.bytes, LeftUndecoded()).pages.at(0);
        EXPECT_EQ(kept.resolutionX, whole.resolutionX);
        EXPECT_EQ(kept.resolutionY, whole.resolutionY);
        ASSERT_EQ(kept.undecoded(), c.undecoded);
        if (c.undecoded) {
            EXPECT_EQ(*kept.jpeg, c.bytes);
            EXPECT_EQ(kept.undecodedWidth, whole.image.width());
            EXPECT_EQ(kept.undecodedHeight, whole.image.height());
        } else {
            EXPECT_EQ(kept.jpeg, nullptr);
            EXPECT_EQ(kept.image, whole.image);
        }
    }
}

TEST(UndecodedJpeg, IsDecodedForAThumbnailAtTheSmallestScaleThatCoversIt) {
    const ByteBuffer jpeg = test::RandomColourJpeg(320, 240, 7);
    const PageImage whole = ReadJpeg(jpeg.data(), jpeg.size(), 300).image;
    const struct {
        std::int32_t width, height; // the box
        int turns;
        std::int32_t expectWidth, expectHeight;
    } cases[] = {
        {40, 30, 0, 40, 30},     // an eighth
        {41, 31, 0, 80, 60},     // a little more wants the next scale
        {40, 100, 0, 40, 30},    // the narrow side decides
        {160, 120, 0, 160, 120}, // a half
        {300, 240, 0, 320, 240}, // nearly whole: whole
        {900, 900, 0, 320, 240}, // never larger than the file
        {30, 40, 1, 30, 40},     // turned a quarter: the box stands for the turned page
    };
    // The JPEG file in memory, and kept in a stored page file.
    test::TempDir dir;
    const std::string stored = dir.file("page.fvp").string();
    test::WriteFileBytes(stored,
                         EncodeJpegPageFile({whole.width(), whole.height(), whole.layout()}, jpeg));
    for (const bool onDisk : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", turns " +
                         std::to_string(c.turns) + (onDisk ? ", stored" : ", in memory"));
            PageSource source;
            if (onDisk) {
                source.path = QString::fromStdString(stored);
            } else {
                source.jpeg = std::make_shared<const ByteBuffer>(jpeg);
            }
            source.turns = c.turns;
            const SharedPageImage image = source.loadToCover(c.width, c.height);
            EXPECT_EQ(image->width(), c.expectWidth);
            EXPECT_EQ(image->height(), c.expectHeight);
            if (c.expectWidth == whole.width() && c.turns == 0) {
                EXPECT_EQ(*image, whole);
            }
        }
    }
}

} // namespace
} // namespace folvane
