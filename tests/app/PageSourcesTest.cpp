// Pages from every kind of file, through the command and the window's loading.
#include "ScriptedPrompts.h"
#include "app/TFormScan.h"
#include "imagefiles/ImageFileReader.h"
#include "settings/SettingsValues.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <QImage>
#include <QImageWriter>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace folvane {
namespace {

// A 1-bit page written in each format a user may hand over, always with the same picture.
class PageSources : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.file(name).string(); }
    // The program and its subcommand go in front here, so callers pass just options and input
    // files. The vector is taken by value, which leaves the caller's list unchanged by the
    // insertion.
    test::ProgramResult pdf(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {FOLVANE_BINARY, "pdf"});
        return test::RunProgram(arguments);
    }

    // Ink as 1, as PBM and min-is-black-is-ink formats store it.
    ByteBuffer inkRows() const {
        // Works on a copy, because the fixture's page is const and also serves as the expected
        // picture. Whole bytes are flipped, so at 37 pixels a row the 3 unused bits in the fifth
        // byte flip too; comparisons must leave them out.
        ByteBuffer rows(page.pixels().begin(), page.pixels().end());
        for (std::uint8_t& byte : rows) {
            byte = static_cast<std::uint8_t>(~byte);
        }
        return rows;
    }
    // Both forms carry a comment line between the magic number and the sizes, so the reader has to
    // skip it before it can find the width.
    std::string pbm(bool plain) {
        std::string text = std::string(plain ? "P1" : "P4") + "\n# a comment\n" +
                           std::to_string(page.width()) + " " + std::to_string(page.height()) +
                           "\n";
        ByteBuffer bytes = test::Bytes(text);
        if (plain) {
            // The plain form spells one digit a pixel, 1 for ink. A line break follows columns 19,
            // 39 and so on; with 37 columns a row ends in a space and the next row starts on the
            // same text line, so line breaks must not be taken for row ends.
            for (std::int32_t y = 0; y < page.height(); ++y) {
                for (std::int32_t x = 0; x < page.width(); ++x) {
                    bytes.push_back(page.isPaper(x, y) ? '0' : '1');
                    bytes.push_back(x % 20 == 19 ? '\n' : ' ');
                }
            }
        } else {
            // Raw PBM rows are padded to whole bytes and to nothing wider, so the page's bytes can
            // be appended in one piece: 37 pixels take 5 bytes a row.
            const ByteBuffer ink = inkRows();
            bytes.insert(bytes.end(), ink.begin(), ink.end());
        }
        const std::string file = path(plain ? "plain.pbm" : "raw.pbm");
        test::WriteFileBytes(file, bytes);
        return file;
    }
    // A palette PNG whose entry `inkIndex` is black (or the given dark colour).
    std::string png(int inkIndex, QRgb ink = qRgb(0, 0, 0), QRgb paper = qRgb(255, 255, 255)) {
        QImage image(page.width(), page.height(), QImage::Format_Mono);
        // The two orders of the palette give the same picture from opposite pixel bits, so a
        // reader that goes by the bits and ignores the colours fails one of them.
        image.setColorTable(inkIndex == 0 ? QList<QRgb>{ink, paper} : QList<QRgb>{paper, ink});
        for (std::int32_t y = 0; y < page.height(); ++y) {
            for (std::int32_t x = 0; x < page.width(); ++x) {
                // With inkIndex 0, paper is stored as 1 and ink as 0; with inkIndex 1 it is the
                // other way round.
                image.setPixel(x, y, page.isPaper(x, y) ? 1 - inkIndex : inkIndex);
            }
        }
        // The name depends on inkIndex alone: a second call with the same index overwrites the
        // first file, so read each file before writing the next.
        const std::string file = path("ink" + std::to_string(inkIndex) + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(file)));
        return file;
    }
    // With xdpi left at 0, dotsPerInch stays unset. The file name holds just the photometric
    // value, so two compressions of the same kind share one file, the later replacing the earlier.
    std::string tiff(int photometric, int compression, float xdpi = 0, float ydpi = 0) {
        const std::string file = path("page" + std::to_string(photometric) + ".tif");
        test::TiffPage tiff;
        tiff.width = static_cast<std::uint32_t>(page.width());
        tiff.height = static_cast<std::uint32_t>(page.height());
        tiff.bitsPerSample = 1;
        tiff.samplesPerPixel = 1;
        tiff.photometric = static_cast<std::uint16_t>(photometric);
        tiff.compression = static_cast<std::uint16_t>(compression);
        // 23 rows in strips of 7 make four strips, the last with 2 rows, so the reader meets a
        // short final strip.
        tiff.rowsPerStrip = 7;
        if (xdpi > 0) {
            tiff.dotsPerInch = std::pair{xdpi, ydpi};
        }
        // Min-is-white stores ink as 1; min-is-black stores paper as 1, as our pages do.
        tiff.rows = photometric == PHOTOMETRIC_MINISWHITE
                        ? inkRows()
                        : ByteBuffer(page.pixels().begin(), page.pixels().end());
        test::WriteTiffFile(file, {tiff});
        return file;
    }
    // A bottom-up 1-bit Windows bitmap with the palette (0x00RRGGBB) given.
    std::string bmp(std::uint32_t colour0, std::uint32_t colour1, const std::string& name) {
        // Bitmap rows are padded to a multiple of four bytes: the page's 5 bytes become (5 + 3) /
        // 4 * 4 = 8.
        const std::size_t stride = (page.rowBytes() + 3) / 4 * 4;
        ByteBuffer out;
        // Writes the low byte first, as the bitmap format wants its numbers: put(40, 4) gives 28
        // 00 00 00 in hex.
        auto put = [&out](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
        };
        // The pixels start after the 14-byte file header, the 40-byte info header and two palette
        // entries of 4 bytes, at byte 62.
        const std::uint32_t dataAt = 14 + 40 + 8;
        out = {'B', 'M'};
        // The size of the whole file: 62 + 8 * 23 = 246 bytes for the fixture's page.
        put(dataAt + static_cast<std::uint32_t>(stride * page.height()), 4);
        put(0, 4);
        put(dataAt, 4);
        put(40, 4);
        put(static_cast<std::uint32_t>(page.width()), 4);
        // A positive height declares the rows bottom-up, which is why the loop below starts at the
        // last row. Change one and the other must follow, or the picture comes out upside down.
        put(static_cast<std::uint32_t>(page.height()), 4);
        // One colour plane, then one bit a pixel.
        put(1, 2);
        put(1, 2);
        // No compression; the size of the pixel data may then be given as 0.
        put(0, 4);
        put(0, 4);
        put(11811, 4); // 300 dpi
        put(11811, 4);
        // Two palette entries are in use, and 0 marks none as more important than the other.
        put(2, 4);
        put(0, 4);
        // Written low byte first, 0x00RRGGBB becomes blue, green, red, zero, the order of a
        // bitmap's palette entry.
        put(colour0, 4);
        put(colour1, 4);
        // Pixel value 1 means palette entry 1: store each pixel as the entry of its colour.
        const bool oneIsPaper = IsLightColour(static_cast<std::uint8_t>(colour1 >> 16),
                                              static_cast<std::uint8_t>(colour1 >> 8),
                                              static_cast<std::uint8_t>(colour1));
        for (std::int32_t y = page.height() - 1; y >= 0; --y) {
            for (std::size_t i = 0; i < stride; ++i) {
                // Bytes past the page's own row are filler beyond the width. They come out as 0x00
                // or, when the bits are inverted, 0xFF, and must not affect the result.
                const std::uint8_t bits = i < page.rowBytes() ? page.row(y)[i] : 0;
                out.push_back(oneIsPaper ? bits : static_cast<std::uint8_t>(~bits));
            }
        }
        const std::string file = path(name);
        test::WriteFileBytes(file, out);
        return file;
    }
    // The 1-bit page the PDF holds, decoded by pdfimages, in our layout.
    ByteBuffer pdfPageBits(const std::string& pdfFile) {
        // Checks size and coding before the pixels are looked at. at(0) throws when the PDF holds
        // no image, which fails the test without reading past the end.
        EXPECT_EQ(test::ListImages(pdfFile).at(0),
                  std::to_string(page.width()) + "x" + std::to_string(page.height()) + " ccitt");
        test::TempDir images;
        const auto files = test::ExtractImages(test::ReadFileBytes(pdfFile), images, "-j");
        // When nothing was extracted the result is empty, so the caller's comparison fails instead
        // of the helper.
        return files.empty() ? ByteBuffer() : test::OneBitFromNetpbm(files.at(0));
    }

    // The directory is declared before the environment setting because members are built in this
    // order and the setting takes its path from the directory. They are destroyed in reverse, so
    // the setting goes before the directory does.
    test::TempDir dir;
    test::FixedMoment moment;
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", dir.file("config").c_str()};
    // 37 is not a multiple of 8, so rows end inside a byte and mistakes with padding show up. 23
    // rows likewise do not fill a whole number of 7-row strips.
    const PageImage page = test::RandomOneBitPage(37, 23, 5, 30);
};

// Each format goes through the command into a PDF, and the image taken back out must match the
// page bit for bit. Ink and paper swapped anywhere on the way would change every pixel.
TEST_F(PageSources, BlackStaysBlackThroughToThePdf) {
    struct Case {
        const char* what;
        std::function<std::string()> write;
    };
    // The files are written by functions called inside the loop and not up front, since several
    // cases use the same name, such as ink1.png for both palettes that start with white.
    const Case cases[] = {
        {"raw PBM", [&] { return pbm(false); }},
        {"plain PBM", [&] { return pbm(true); }},
        {"PNG, palette black then white", [&] { return png(0); }},
        {"PNG, palette white then black", [&] { return png(1); }},
        {"PNG, near black and near white",
         [&] { return png(1, qRgb(5, 5, 5), qRgb(250, 250, 250)); }},
        {"TIFF min-is-white, Group 4",
         [&] { return tiff(PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4); }},
        {"TIFF min-is-black, uncompressed",
         [&] { return tiff(PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE); }},
        {"TIFF min-is-black, PackBits",
         [&] { return tiff(PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS); }},
        {"bitmap, white then black", [&] { return bmp(0xFFFFFF, 0x000000, "wb.bmp"); }},
        {"bitmap, black then white", [&] { return bmp(0x000000, 0xFFFFFF, "bw.bmp"); }},
        {"bitmap, near white then near black", [&] { return bmp(0xFAFAFA, 0x050505, "near.bmp"); }},
        {"bitmap, cream then blue", [&] { return bmp(0xFFF8DC, 0x1010A0, "cream.bmp"); }},
    };
    const ByteBuffer expected = test::RowBitsWithoutPadding(page);
    for (const Case& c : cases) {
        const std::string input = c.write();
        const auto result = pdf({"-o", path("out.pdf"), input});
        // A failed run ends the test here: going on could compare the PDF left in out.pdf by the
        // case before.
        ASSERT_EQ(result.exitCode, 0) << c.what << ": " << result.output;
        EXPECT_EQ(pdfPageBits(path("out.pdf")), expected) << c.what;
    }
}

// Colour pages read into blue-green-red, whatever the file's own order of channels.
TEST_F(PageSources, ColourChannelsLandInTheirPlaces) {
    // Three pixels: red, green, blue, in that order.
    const std::uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // The same three pixels with blue first: red is 0, 0, 255. Nine bytes for the row also means
    // that colour rows carry no padding.
    const ByteBuffer bgr = {0, 0, 255, 0, 255, 0, 255, 0, 0};
    // Makes a 3 x 1 TIFF in one of three kinds. With palette set, `bits` is ignored and the file
    // has one 8-bit sample a pixel.
    auto tiffFile = [&](const std::string& name, int bits, bool palette) {
        const std::string file = path(name);
        test::TiffPage tiff;
        tiff.width = 3;
        tiff.height = 1;
        tiff.bitsPerSample = palette ? 8 : bits;
        tiff.samplesPerPixel = palette ? 1 : 3;
        tiff.photometric = palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB;
        tiff.compression = COMPRESSION_LZW;
        tiff.rowsPerStrip = test::TiffPage::kAllRowsUntagged;
        if (palette) {
            tiff.colourMap.assign(3 * 256, 0);
            // A TIFF colour map holds 256 reds, then 256 greens, then 256 blues, each 16 bits
            // wide. This makes entry 7 red, entry 8 green and entry 9 blue, so the samples 7, 8, 9
            // give the expected pixels.
            tiff.colourMap[7] = tiff.colourMap[256 + 8] = tiff.colourMap[512 + 9] = 0xFFFF;
            tiff.rows = {7, 8, 9};
        } else if (bits == 16) {
            for (std::uint8_t v : rgb) { // big values, native byte order as libtiff expects
                // Multiplying by 257 stretches 8 bits over 16: 255 becomes 65535 and 0 stays 0, so
                // the reader should arrive back at the same 8-bit values.
                const std::uint16_t wide = static_cast<std::uint16_t>(v * 257);
                tiff.rows.insert(tiff.rows.end(), reinterpret_cast<const std::uint8_t*>(&wide),
                                 reinterpret_cast<const std::uint8_t*>(&wide) + 2);
            }
        } else {
            tiff.rows.assign(std::begin(rgb), std::end(rgb));
        }
        test::WriteTiffFile(file, {tiff});
        return file;
    };
    // Returns the path so that the table below can write a file and name it in one expression.
    auto write = [&](const std::string& name, const ByteBuffer& bytes) {
        test::WriteFileBytes(path(name), bytes);
        return path(name);
    };
    QImage picture(3, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(1, 0, qRgb(0, 255, 0));
    picture.setPixel(2, 0, qRgb(0, 0, 255));
    picture.save(QString::fromStdString(path("rgb.png")));
    // The first picture is already saved, so just alpha.png gets the transparent pixel. Its colour
    // is still blue, but white is expected in its place.
    picture.setPixel(2, 0, qRgba(0, 0, 255, 0)); // transparent: the paper shows
    picture.save(QString::fromStdString(path("alpha.png")));
    ByteBuffer ppm = test::Bytes("P6 3 1 255\n");
    ppm.insert(ppm.end(), std::begin(rgb), std::end(rgb));
    // The samples have different maxima, so the reader has to scale: 15 of 15 in plain.ppm becomes
    // 255. Grey pages are expected as three equal channels.
    const struct {
        std::string file;
        ByteBuffer expected;
    } cases[] = {
        {write("raw.ppm", ppm), bgr},
        {write("plain.ppm", test::Bytes("P3\n3 1\n15\n15 0 0  0 15 0\n0 0 15\n")), bgr},
        {write("wide.pgm",
               [] {
                   ByteBuffer pgm = test::Bytes("P5 3 1 65535\n");
                   // Two bytes a sample, high byte first. 0x8080 is 32896, and 32896 / 257 = 128,
                   // the middle grey expected.
                   pgm.insert(pgm.end(), {0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00});
                   return pgm;
               }()),
         {255, 255, 255, 128, 128, 128, 0, 0, 0}},
        {tiffFile("rgb.tif", 8, false), bgr},
        {tiffFile("rgb16.tif", 16, false), bgr},
        {tiffFile("palette.tif", 8, true), bgr},
        {path("rgb.png"), bgr},
        {path("alpha.png"), {0, 0, 255, 0, 255, 0, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        const std::vector<DecodedPage> pages = ReadImageFile(QString::fromStdString(c.file));
        ASSERT_EQ(pages.size(), 1u) << c.file;
        // Pages of a few pure colours or greys must not be taken for black and white.
        EXPECT_FALSE(pages[0].image.isOneBit()) << c.file;
        EXPECT_EQ(pages[0].image.pixels(), c.expected) << c.file;
    }

    // JPEG is lossy: red stays mostly red, and a photo that records a quarter turn is turned.
    QImage photo(16, 8, QImage::Format_RGB32);
    photo.fill(qRgb(255, 0, 0));
    QImageWriter writer(QString::fromStdString(path("turned.jpg")));
    writer.setQuality(95);
    // The turn is stored as a note beside pixels that remain 16 x 8. A reader that ignores the
    // note returns 16 x 8 instead of 8 x 16.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(photo));
    const std::vector<DecodedPage> jpeg = ReadImageFile(QString::fromStdString(path("turned.jpg")));
    ASSERT_EQ(jpeg.size(), 1u);
    EXPECT_EQ(jpeg[0].image.width(), 8);
    EXPECT_EQ(jpeg[0].image.height(), 16);
    EXPECT_LT(jpeg[0].image.row(0)[0], 60);  // blue
    EXPECT_GT(jpeg[0].image.row(0)[2], 200); // red
}

TEST_F(PageSources, ResolutionIsTheSameEverywhereAndSquare) {
    // Files that record no resolution read as 300 dpi, in the window and the command alike.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString(path("plain.png"))));
    { // Qt always writes a physical size: take it out.
        ByteBuffer bytes = test::ReadFileBytes(path("plain.png"));
        const auto at = std::search(bytes.begin(), bytes.end(), "pHYs", "pHYs" + 4);
        ASSERT_NE(at, bytes.end());
        // A PNG chunk is a 4-byte length, a 4-byte type, its data and a 4-byte checksum. `at`
        // points to the type, so 4 bytes before it and 4 + 9 + 4 from it on are removed, 21 in
        // all. Other chunks have their own checksums and stay valid.
        bytes.erase(at - 4, at + 4 + 9 + 4);
        test::WriteFileBytes(path("plain.png"), bytes);
    }
    // 7874 * 0.0254 is 199.9996, so the reader has to round; cutting off the fraction would give
    // 199.
    picture.setDotsPerMeterX(7874); // 200 dpi
    picture.setDotsPerMeterY(7874);
    ASSERT_TRUE(picture.save(QString::fromStdString(path("dpi200.png"))));
    test::WriteFileBytes(path("grey.pgm"), test::Bytes("P5 2 1 255\n\x10\x20"));
    const struct {
        std::string file;
        std::int32_t dpi;
    } cases[] = {
        {pbm(false), 300},
        {path("grey.pgm"), 300},
        {path("plain.png"), 300},
        {test::TestDataPath("colour.jpg").string(), 300}, // JFIF without a unit
        {path("dpi200.png"), 200},
    };
    for (const auto& c : cases) {
        const std::vector<DecodedPage> pages = ReadImageFile(QString::fromStdString(c.file));
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].resolutionX, c.dpi) << c.file;
        EXPECT_EQ(pages[0].resolutionY, c.dpi) << c.file;
        // The option is a fallback for files that record no resolution: those expected at 300 now
        // read as 150, while dpi200.png keeps its own 200.
        const std::vector<DecodedPage> chosen =
            ReadImageFile(QString::fromStdString(c.file), ImageReadOptions{150});
        EXPECT_EQ(chosen[0].resolutionX, c.dpi == 300 ? 150 : c.dpi) << c.file;
    }
    // The command writes the resolution into colour pages: --dpi changes them, 300 is the default.
    const std::string grey = path("grey.pgm");
    // Comparing whole files works only while nothing else differs between runs, such as a creation
    // time. The option is given both as one argument with an equals sign and as two arguments.
    ASSERT_EQ(pdf({"-o", path("a.pdf"), grey}).exitCode, 0);
    ASSERT_EQ(pdf({"--dpi=300", "-o", path("b.pdf"), grey}).exitCode, 0);
    ASSERT_EQ(pdf({"--dpi", "150", "-o", path("c.pdf"), grey}).exitCode, 0);
    EXPECT_EQ(test::ReadFileBytes(path("a.pdf")), test::ReadFileBytes(path("b.pdf")));
    EXPECT_NE(test::ReadFileBytes(path("a.pdf")), test::ReadFileBytes(path("c.pdf")));

    // A fax page at 204 x 98 dpi comes out with square pixels: rows repeated, bits exact.
    const std::string fax = tiff(PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 204, 98);
    ASSERT_EQ(pdf({"-o", path("fax.pdf"), fax}).exitCode, 0);
    // Adding 49, half of 98, rounds to the nearest row: 23 * 204 = 4692, and (4692 + 49) / 98 =
    // 48. The width stays at 37, since only the coarser direction is stretched.
    const std::int32_t height = (page.height() * 204 + 49) / 98;
    EXPECT_EQ(test::ListImages(path("fax.pdf")).at(0),
              std::to_string(page.width()) + "x" + std::to_string(height) + " ccitt");
    test::TempDir images;
    const auto files = test::ExtractImages(test::ReadFileBytes(path("fax.pdf")), images, "-j");
    const ByteBuffer bits = test::OneBitFromNetpbm(files.at(0));
    const ByteBuffer source = test::RowBitsWithoutPadding(page);
    for (std::int32_t y = 0; y < height; ++y) {
        // Maps an output row back to its source. With 48 rows from 23, rows 0 to 2 come from row
        // 0, rows 3 and 4 from row 1, and row 47 from row 22, so a source row appears two or three
        // times.
        const std::int32_t from = y * page.height() / height;
        EXPECT_EQ(0, std::memcmp(bits.data() + y * page.rowBytes(),
                                 source.data() + from * page.rowBytes(), page.rowBytes()))
            << "row " << y;
    }
}

TEST_F(PageSources, DamagedFilesAreRefusedNamingTheFile) {
    const ByteBuffer jpeg = test::ReadFileBytes(test::TestDataPath("colour.jpg"));
    // Each whole file is cut so that its start still shows its format; the reader gets going and
    // then runs out of data.
    test::WriteFileBytes(path("cut.jpg"), ByteBuffer(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    const ByteBuffer tif = test::ReadFileBytes(tiff(PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE));
    // The uncompressed pixels alone need 23 * 5 = 115 bytes, so 60 bytes cannot hold the page.
    test::WriteFileBytes(path("cut.tif"), ByteBuffer(tif.begin(), tif.begin() + 60));
    const ByteBuffer raw = test::ReadFileBytes(pbm(false));
    // Takes away the last two rows of 5 bytes and leaves the header whole, so the sizes promise
    // more than follows.
    test::WriteFileBytes(path("cut.pbm"), ByteBuffer(raw.begin(), raw.end() - 10));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    picture.save(QString::fromStdString(path("whole.png")));
    const ByteBuffer pngBytes = test::ReadFileBytes(path("whole.png"));
    // The closing IEND chunk takes 12 of the 30 bytes, so the cut also reaches into the chunk
    // before it.
    test::WriteFileBytes(path("cut.png"),
                         ByteBuffer(pngBytes.begin(), pngBytes.begin() + pngBytes.size() - 30));
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"cut.jpg", "Premature end of JPEG file"},
        {"cut.tif", "TIFF"},
        {"cut.pbm", "ends inside the pixels"},
        {"cut.png", "damaged or cut short"},
    };
    for (const auto& c : cases) {
        const auto result = pdf({"-o", path("out.pdf"), path(c.file)});
        EXPECT_EQ(result.exitCode, 1) << c.file << ": " << result.output;
        EXPECT_NE(result.output.find(path(c.file) + ": "), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.why), std::string::npos) << result.output;
        // No case here succeeds, so the name must stay unused throughout; a half-written PDF left
        // behind would show.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
    }
}

TEST_F(PageSources, EachInputIsOpenedOnce) {
    // A named pipe gives its bytes once: a reader that looked at the start and opened the file
    // again would wait for ever or see nothing.
    const std::string input = pbm(false);
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The shell sees the program as $0, the input as $1, the pipe as $2 and the PDF as $3. cat
    // runs in the background because opening a pipe for writing waits for a reader. timeout turns
    // a program that hangs into a nonzero exit code.
    const auto result = test::RunProgram(
        {"sh", "-c", "cat \"$1\" > \"$2\" & exec timeout 20 \"$0\" pdf -o \"$3\" \"$2\"",
         FOLVANE_BINARY, input, fifo, path("out.pdf")});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(pdfPageBits(path("out.pdf")), test::RowBitsWithoutPadding(page));
}

TEST_F(PageSources, LargeOneBitPagesReadInEveryFormat) {
    // Tabloid at 1200 dpi: 34 MB as 1-bit, past Qt's own limit (four bytes a pixel), inside ours.
    const std::int32_t width = 13200;
    const std::int32_t height = 20400;
    PageImage large(width, height, PixelLayout::OneBit);
    // In our layout paper is 1 and ink is 0, so 0x7F clears the leftmost pixel. This relies on a
    // new 1-bit page starting out as all paper.
    large.row(7)[0] = 0x7F; // one ink pixel at (0, 7)

    QImage image(width, height, QImage::Format_Mono);
    // Entry 0 is white, so fill(0) makes paper and a 1 is ink. That is the reverse of our layout,
    // and the reader must invert the bits.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    image.setPixel(0, 7, 1);
    ASSERT_TRUE(image.save(QString::fromStdString(path("large.png"))));
    // Frees the picture's pixels, about 34 MB, before the next copies are made.
    image = QImage();

    ByteBuffer pbmBytes = test::Bytes("P4 13200 20400\n");
    const std::size_t header = pbmBytes.size();
    // The buffer must reach its full size first, since MapBits is handed a bare pointer into it.
    // PBM stores ink as 1 and the page stores it as 0, so the bits have to be inverted on the way.
    pbmBytes.resize(header + large.pixels().size());
    MapBits(large.pixels().data(), pbmBytes.data() + header, large.pixels().size(), 0x00, 0xFF);
    test::WriteFileBytes(path("large.pbm"), pbmBytes);

    const std::string tif = path("large.tif");
    test::TiffPage tiff;
    tiff.width = static_cast<std::uint32_t>(width);
    tiff.height = static_cast<std::uint32_t>(height);
    tiff.bitsPerSample = 1;
    tiff.samplesPerPixel = 1;
    tiff.photometric = PHOTOMETRIC_MINISBLACK;
    tiff.compression = COMPRESSION_CCITTFAX4;
    // One strip holds all 20400 rows, so the reader cannot rely on strips being small.
    tiff.rowsPerStrip = static_cast<std::uint32_t>(height);
    tiff.rows.assign(large.pixels().begin(), large.pixels().end());
    test::WriteTiffFile(tif, {tiff});
    tiff = {};

    for (const std::string file : {"large.png", "large.pbm", "large.tif"}) {
        const std::vector<DecodedPage> pages = ReadImageFile(QString::fromStdString(path(file)));
        ASSERT_EQ(pages.size(), 1u) << file;
        EXPECT_TRUE(pages[0].image.isOneBit()) << file;
        EXPECT_EQ(pages[0].image.pixels(), ByteBuffer(large.pixels().begin(), large.pixels().end()))
            << file;
    }
}

// Where the window puts pages loaded from files: in front of the selected page, in order.

TEST_F(PageSources, LoadedPagesGoInFrontOfTheSelectionInOrder) {
    SettingsValues values;
    test::ScriptedPrompts prompts;
    TFormScan window(values, prompts);
    PageDocument& document = window.document();
    // The pages at positions 0, 1 and 2 are 1, 2 and 3 pixels wide; the one selected below is 2
    // wide.
    for (std::int32_t width : {1, 2, 3}) { // pages told apart by their widths
        document.deliverPage(DecodedPage{PageImage(width, 1, PixelLayout::OneBit)}, PagePlace::End);
    }
    document.selectPage(1);
    // A two-page file (widths 10 and 20), then a one-page file (width 30).
    const std::string two = path("two.pbm");
    // 10 pixels take 2 bytes and 20 take 3. The second image's P4 follows the first one's last
    // byte directly, so the reader must work out where the pixels end from the sizes.
    test::WriteFileBytes(two, test::Bytes("P4 10 1\n\xFF\xC0P4 20 1\n\xFF\xFF\xF0"));
    const std::string one = path("one.pbm");
    test::WriteFileBytes(one, test::Bytes("P4 30 1\n\xFF\xFF\xFF\xFC"));
    // Empty means that the callback has not run yet, which an empty list of messages could not
    // tell apart from success.
    std::optional<QStringList> failures;
    window.loadImageFiles({QString::fromStdString(two), QString::fromStdString(one)},
                          [&](const QStringList& messages) { failures = messages; });
    // Loading finishes through the callback, so the event loop has to run meanwhile, for up to 60
    // seconds. The assertion guards the next line, which must not look into an empty optional.
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures.has_value(); }, 60000));
    EXPECT_TRUE(failures->isEmpty());
    std::vector<std::int32_t> widths;
    for (int i = 0; i < document.count(); ++i) {
        widths.push_back(document.pageImage(i)->width());
    }
    // The three new pages go in at position 1, in the order of the files and of the images within
    // them. The selection stays with the page 2 pixels wide, which moves from position 1 to 1 + 3
    // = 4.
    EXPECT_EQ(widths, (std::vector<std::int32_t>{1, 10, 20, 30, 2, 3}));
    EXPECT_EQ(document.selectedIndex(), 4);
}

} // namespace
} // namespace folvane
