// JPEG files damaged anywhere, of every kind the reader takes: a file left undecoded is taken
// exactly where a whole decode takes it, so that a page taken is never one whose pixels cannot
// be had later.
#include "imagefiles/ImageFileReader.h"
#include "imaging/JpegReader.h"
#include "support/TestSupport.h"

#include <csetjmp>
#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <random>

namespace folvane {
namespace {

enum class Kind { Baseline, Progressive, Grey, Cmyk, Restarts };

// A page of `kind` coded by libjpeg: smooth colour with a patch of noise, so that the scan holds
// long and short codes alike.
ByteBuffer CodedJpeg(Kind kind, int width, int height) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    // With a null pointer given, libjpeg allocates the buffer itself and may replace it as it
    // grows. Pointer and size are final only after jpeg_finish_compress, and the buffer is then
    // the caller's to free.
    jpeg_mem_dest(&cinfo, &memory, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    const int components = kind == Kind::Grey ? 1 : kind == Kind::Cmyk ? 4 : 3;
    cinfo.input_components = components;
    cinfo.in_color_space = kind == Kind::Grey   ? JCS_GRAYSCALE
                           : kind == Kind::Cmyk ? JCS_CMYK
                                                : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (kind == Kind::Progressive) {
        jpeg_simple_progression(&cinfo);
    }
    if (kind == Kind::Restarts) {
        // Puts a restart marker after every row of coded blocks, places where a decoder can pick
        // up again after damage.
        cinfo.restart_in_rows = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width * components));
    std::uint32_t noise = 7;
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // A fixed seed gives the same file on every run. The top byte is the one used below,
            // as the low bits of such a generator repeat quickly.
            noise = noise * 1103515245u + 12345u;
            // At a height of 150 these are rows 51 to 74; elsewhere the values rise smoothly and
            // wrap at 256.
            const bool noisy = y > height / 3 && y < height / 2;
            row[i] = noisy ? static_cast<JSAMPLE>(noise >> 24)
                           : static_cast<JSAMPLE>(i / 4 + static_cast<std::size_t>(y) * 2);
        }
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&cinfo, &rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    ByteBuffer result(memory, memory + size);
    std::free(memory);
    return result;
}

// Where the first scan's coded data starts: just after its header.
std::size_t ScanStart(const ByteBuffer& jpeg) {
    // Steps from segment to segment, starting after the two bytes of the start marker. The length
    // is big-endian and counts its own two bytes but not the marker: a segment at 2 with length 16
    // puts the next at 2 + 2 + 16 = 20. 0xDA opens a scan. Without one the file's size is
    // returned, which the test rejects.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xDA) {
            return at + 2 + length;
        }
        at += 2 + length;
    }
    return jpeg.size();
}

struct Outcome {
    std::string error;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool undecoded = false;
    std::string laterError; // decoding the pixels of a page left undecoded
};

Outcome Read(const std::string& path, const ByteBuffer& bytes, bool leaveUndecoded) {
    // Both ways of reading use the same path, so that error texts can be compared word for word
    // even if they name the file.
    test::WriteFileBytes(path, bytes);
    ImageReadOptions options;
    options.keepJpegBytes = leaveUndecoded;
    options.leaveJpegUndecoded = leaveUndecoded;
    Outcome outcome;
    try {
        const std::vector<DecodedPage> pages = ReadImageFile(QString::fromStdString(path), options);
        if (pages.size() != 1) {
            outcome.error = std::to_string(pages.size()) + " pages";
            return outcome;
        }
        const DecodedPage& page = pages.front();
        outcome.undecoded = page.undecoded();
        outcome.width = page.undecoded() ? page.undecodedWidth : page.image.width();
        outcome.height = page.undecoded() ? page.undecodedHeight : page.image.height();
        if (page.undecoded()) {
            // Has its own handler, so that a page taken and then found undecodable is not mistaken
            // for one refused at once.
            try {
                const PageImage image = ReadJpeg(page.jpeg->data(), page.jpeg->size(), 300).image;
                if (image.width() != outcome.width || image.height() != outcome.height) {
                    outcome.laterError = "decoded to another size";
                }
            } catch (const ImagingError& error) {
                outcome.laterError = error.what();
            }
        }
    } catch (const ImagingError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

TEST(DamagedJpeg, IsTakenUndecodedExactlyWhereAWholeDecodeTakesIt) {
    const test::TempDir dir;
    const std::string path = dir.file("page.jpg").string();
    // The fixed seed repeats the same damage, so a failure can be found again by the index and
    // position in its trace.
    std::mt19937 random(1221);
    const std::pair<const char*, Kind> kinds[] = {
        {"baseline", Kind::Baseline}, {"progressive", Kind::Progressive},  {"grey", Kind::Grey},
        {"CMYK", Kind::Cmyk},         {"restart markers", Kind::Restarts},
    };
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        const ByteBuffer jpeg = CodedJpeg(kind, 203, 150);
        const std::size_t scan = ScanStart(jpeg);
        ASSERT_LT(scan, jpeg.size());
        // The undamaged file must really be left undecoded, or the comparisons below would set two
        // whole decodes against each other.
        const Outcome sound = Read(path, jpeg, true);
        EXPECT_EQ(sound.error, "");
        EXPECT_TRUE(sound.undecoded);
        // Starts at the first scan and stops before the two bytes of the end marker. In a
        // progressive file this range also takes in the headers of later scans.
        std::uniform_int_distribution<std::size_t> inScan(scan, jpeg.size() - 3);
        std::uniform_int_distribution<std::size_t> anywhere(2, jpeg.size() - 1);
        for (int i = 0; i < 60; ++i) {
            // A third of the damage may fall on headers and tables as well. As 3 and 4 share no
            // factor, each of the four kinds comes 15 times, 5 of them anywhere and 10 in the
            // scan.
            const std::size_t at = i % 3 == 0 ? anywhere(random) : inScan(random);
            ByteBuffer damaged = jpeg;
            switch (i % 4) {
            case 0:
                damaged[at] ^= static_cast<std::uint8_t>(1u << (i % 8));
                break;
            case 1:
                damaged[at] = 0xFF; // a marker where the scan goes on
                // Here i % 8 is 1 or 5, so the marker is 0xD1 or 0xD5, both restart markers, which
                // most of these files never use.
                damaged[at + 1] = static_cast<std::uint8_t>(0xD0 + i % 8);
                break;
            case 2:
                damaged.resize(at); // cut short
                break;
            default:
                damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(at),
                              damaged.begin() + static_cast<std::ptrdiff_t>(at) + 2);
            }
            SCOPED_TRACE(std::to_string(i) + " at " + std::to_string(at));
            const Outcome whole = Read(path, damaged, false);
            const Outcome undecoded = Read(path, damaged, true);
            // Equal texts mean that both ways take or refuse the file together, and for the same
            // reason.
            EXPECT_EQ(undecoded.error, whole.error);
            // Stays empty for a refused file as well; for a taken one it means that the pixels
            // could be had later, at the size announced.
            EXPECT_EQ(undecoded.laterError, "");
            if (whole.error.empty()) {
                EXPECT_EQ(undecoded.width, whole.width);
                EXPECT_EQ(undecoded.height, whole.height);
            }
        }
    }
}

} // namespace
} // namespace folvane
