/*
 * Writes one twelve-page PDF that pairs a 1-bit page and a colour page with each compression value
 * from 0 to 5, then looks at it from several sides. The fixture writes the PDF anew for each test.
 * The written text shows which keys and filters were chosen, and the parameter records show what
 * the writer put back into them. Poppler and mutool decode the images for comparison with the
 * source pixels. The expectations lean on the page order: index 2 * value is the 1-bit page, and
 * the next index is the colour page.
 */
#include "pdf/PdfWriter.h"
#include "support/JpegReference.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace folvane {
namespace {

using test::FixedMoment;

// The keys of the dictionary of object `number`, in order, from the written file.
std::vector<std::string> ImageKeys(const std::string& pdf, int number) {
    // The leading newline keeps a search for object 3 from stopping inside "13 0 obj".
    const std::string header = "\n" + std::to_string(number) + " 0 obj\n<< ";
    const auto start = pdf.find(header);
    EXPECT_NE(start, std::string::npos) << number;
    const auto end = pdf.find("\nstream\n", start);
    std::vector<std::string> keys;
    std::size_t line = start + header.size() - 3; // the first line of the body
    int depth = 0;
    while (line < end) {
        const auto next = pdf.find('\n', line);
        std::string text = pdf.substr(line, next - line);
        if (text.starts_with("<< ")) {
            text = text.substr(3);
        }
        // This is tested before the depth goes up, so the line that opens a nested dictionary
        // still gives its own key: DecodeParms is listed, while K and Columns inside it are not.
        // It relies on the writer putting one entry on each line.
        if (depth == 0 && text.starts_with("/")) {
            keys.push_back(text.substr(1, text.find(' ') - 1));
        }
        if (text.find("<< ") != std::string::npos) {
            ++depth;
        }
        if (text == ">>" && depth > 0) {
            --depth;
        }
        line = next + 1;
    }
    return keys;
}

// Clears the bits past the width in each row of packed 1-bit rows.
ByteBuffer ClearPadding(ByteBuffer rows, std::int32_t width) {
    // The rows are packed, so the height follows by division: 37 pixels take 5 bytes, and 115
    // bytes make 23 rows.
    PageImage image(width, static_cast<std::int32_t>(rows.size() / ((width + 7) / 8)),
                    PixelLayout::OneBit);
    image.pixels().assign(rows.begin(), rows.end());
    return test::RowBitsWithoutPadding(image);
}

// A page holds blue first and the PDF stores DeviceRGB, so the outer bytes of each triple change
// places. Colour rows have no padding, which lets the whole buffer be walked as one run of
// triples.
ByteBuffer RgbRows(const PageImage& bgr) {
    ByteBuffer rgb(bgr.pixels().begin(), bgr.pixels().end());
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        std::swap(rgb[i], rgb[i + 2]);
    }
    return rgb;
}

class PdfCodings : public ::testing::Test {
protected:
    void SetUp() override {
        for (int value = 0; value <= 5; ++value) {
            pages.push_back(&oneBit);
            pages.push_back(&colour);
            for (int i = 0; i < 2; ++i) {
                PageParams p;
                p.PageCompression = static_cast<TPageCompression>(value);
                p.JpegQuality = 90;
                params.push_back(p);
            }
        }
        // The writer changes params in place, so after this call they tell what was written, not
        // what was asked.
        pdf = test::WritePdf(pages, params);
    }
    // Objects 1 and 2 are the catalog and the shared resources, and each page then adds an image,
    // its contents and the page itself. Page 0 has its image in object 3, page 1 in object 6.
    static int ImageObject(std::size_t page) { return 3 * static_cast<int>(page + 1); }

    FixedMoment moment;
    const PageImage oneBit = test::RandomOneBitPage(37, 23, 21, 30);
    const PageImage colour = test::RandomColourPage(29, 17, 22);
    std::vector<const PageImage*> pages;
    std::vector<PageParams> params;
    std::string pdf;
};

TEST_F(PdfCodings, EachCodingHasItsKeysInOrder) {
    using Keys = std::vector<std::string>;
    const Keys raw = {"Type",  "Subtype", "Length", "ColorSpace", "BitsPerComponent",
                      "Width", "Height"};
    const Keys filtered = {"Type",       "Subtype",          "Length", "Filter",
                           "ColorSpace", "BitsPerComponent", "Width",  "Height"};
    const Keys fax = {"Type",       "Subtype",          "Length", "Filter", "DecodeParms",
                      "ColorSpace", "BitsPerComponent", "Width",  "Height"};
    // Two entries for each compression value, 1-bit then colour. Values 1 to 3 leave the colour
    // page raw, and value 4 gives the 1-bit page fax keys because it falls back from JPEG.
    const Keys expected[12] = {raw, raw, filtered, raw,      fax,      raw,
                               fax, raw, fax,      filtered, filtered, filtered};
    for (std::size_t page = 0; page < 12; ++page) {
        EXPECT_EQ(ImageKeys(pdf, ImageObject(page)), expected[page]) << "page " << page;
    }
    EXPECT_NE(pdf.find("/Filter [/RunLengthDecode ]"), std::string::npos);
    EXPECT_NE(pdf.find("/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 37\n/Rows 23\n"
                       "/EndOfLine false\n/Uncompressed true\n/EncodedByteAlign false\n"
                       "/EndOfBlock false\n>>\n/ColorSpace /DeviceGray"),
              std::string::npos);
    EXPECT_NE(pdf.find("/DecodeParms << /K 1\n"), std::string::npos);
}

TEST_F(PdfCodings, RecordsShowWhatWasWritten) {
    EXPECT_EQ(params[8].PageCompression, CompressG3TwoD); // 1-bit page asked for JPEG
    EXPECT_EQ(params[9].PageCompression, CompressJpeg);
    EXPECT_EQ(params[0].BitsPerSample, 1);
    EXPECT_EQ(params[0].SamplesPerPixel, 1);
    EXPECT_EQ(params[1].BitsPerSample, 8);
    EXPECT_EQ(params[1].SamplesPerPixel, 3);
    // A colour page asked for Group 4 is raw RGB, 3 x width x height bytes.
    const std::string header = "\n" + std::to_string(ImageObject(5)) + " 0 obj\n";
    EXPECT_NE(pdf.find(header + "<< /Type /XObject\n/Subtype /Image\n/Length " +
                       std::to_string(3 * 29 * 17) + "\n/ColorSpace /DeviceRGB\n"),
              std::string::npos);
}

TEST_F(PdfCodings, PopplerGivesBackEveryLosslessPage) {
    test::TempDir dir;
    const auto images = test::ExtractImages(test::Bytes(pdf), dir, "-j");
    ASSERT_EQ(images.size(), 12u);
    const ByteBuffer oneBitRows = test::RowBitsWithoutPadding(oneBit);
    for (std::size_t page = 0; page < 12; ++page) {
        if (page % 2 == 0) {
            EXPECT_EQ(test::OneBitFromNetpbm(images[page]), oneBitRows) << "page " << page;
        } else if (page == 9) {
            EXPECT_EQ(images[page].extension(), ".jpg");
            // JPEG loses detail, so only the size is compared, not the pixels.
            const test::DecodedJpeg jpeg = test::DecodeJpeg(test::ReadFileBytes(images[page]));
            EXPECT_EQ(jpeg.width, 29);
            EXPECT_EQ(jpeg.height, 17);
        } else {
            EXPECT_EQ(test::BgrFromNetpbm(images[page]), colour.pixels()) << "page " << page;
        }
    }
}

TEST_F(PdfCodings, MutoolGivesBackEveryLosslessPage) {
    test::TempDir dir;
    const ByteBuffer oneBitRows = test::RowBitsWithoutPadding(oneBit);
    const ByteBuffer rgb = RgbRows(colour);
    for (std::size_t page = 0; page < 12; ++page) {
        if (page == 9) {
            continue; // JPEG
        }
        // mutool undoes the filter and gives the stored bytes, so colour is still red first and
        // the 1-bit rows still carry padding bits, which are cleared before the comparison.
        const ByteBuffer decoded =
            test::MutoolDecodedStream(test::Bytes(pdf), dir, ImageObject(page));
        if (page % 2 == 0) {
            EXPECT_EQ(ClearPadding(decoded, 37), oneBitRows) << "page " << page;
        } else {
            EXPECT_EQ(decoded, rgb) << "page " << page;
        }
    }
}

} // namespace
} // namespace folvane
