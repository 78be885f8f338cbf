// Stored page files with bytes changed, cut or added anywhere: reading one back gives exactly the
// page that was stored, or a PageFileError, whichever way it is read.
#include "StoreTestSupport.h"
#include "document/PageFile.h"
#include "imagefiles/ImageFileReader.h"
#include "imaging/JpegReader.h"
#include "support/JpegReference.h"

#include <QSignalSpy>
#include <filesystem>
#include <random>

namespace folvane {
namespace {

QString QtPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// A colour page whose rows are much alike, with a stripe of noise, so that the groups of
// differences take every width; and a 1-bit page of dithered noise.
PageImage BandedColourPage(std::int32_t width, std::int32_t height) {
    PageImage page(width, height, PixelLayout::Bgr24);
    std::uint32_t noise = 99;
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = page.row(y);
        for (std::size_t i = 0; i < page.rowBytes(); ++i) {
            noise = noise * 1103515245u + 12345u;
            const bool noisy = i % 97 < 11;
            row[i] = noisy ? static_cast<std::uint8_t>(noise >> 24)
                           : static_cast<std::uint8_t>(i / 3 + static_cast<std::size_t>(y) / 7);
        }
    }
    return page;
}

// How one read of a damaged file ended.
struct ReadOutcome {
    bool refused = false; // a PageFileError
    bool same = false;    // gave the stored page
    std::string other;    // any other exception
};

template <typename Read> ReadOutcome Outcome(const PageImage& original, Read read) {
    ReadOutcome outcome;
    try {
        const PageImage back = read();
        outcome.same = back == original;
    } catch (const PageFileError&) {
        outcome.refused = true;
    } catch (const std::exception& error) {
        outcome.other = error.what();
    }
    return outcome;
}

// Reads `bytes` as a page file from memory and from a file on disk, and expects each read to give
// `original` or to refuse the file.
void ExpectPageOrRefusal(const ByteBuffer& bytes, const PageImage& original,
                         const std::filesystem::path& stored, const std::string& what) {
    SCOPED_TRACE(what);
    const ReadOutcome inMemory =
        Outcome(original, [&] { return DecodePageFile(bytes.data(), bytes.size()); });
    EXPECT_TRUE(inMemory.refused || inMemory.same) << inMemory.other;
    test::WriteFileBytes(stored, bytes);
    const ReadOutcome fromDisk = Outcome(original, [&] {
        StoredFile file(stored.string());
        return ReadPageFile(file);
    });
    EXPECT_TRUE(fromDisk.refused || fromDisk.same) << fromDisk.other;
    // Both ways of reading agree on what they take.
    EXPECT_EQ(inMemory.refused, fromDisk.refused);
}

struct StoredPage {
    const char* name;
    PageImage image;
    ByteBuffer file;
};

std::vector<StoredPage> StoredPages() {
    // Several bands each: 771 bytes a colour row, 1000 bytes a 1-bit row.
    const PageImage colour = BandedColourPage(257, 2100);
    const PageImage oneBit = test::RandomOneBitPage(8000, 1300, 7, 20);
    std::vector<StoredPage> pages;
    const std::pair<const char*, PageCodec> codecs[] = {
        {"raw", PageCodec::Raw},
        {"zstd", PageCodec::Zstd},
        {"rows+zstd", PageCodec::RowsZstd},
        {"row bands", PageCodec::RowBands},
        {"row bits", PageCodec::RowBits},
    };
    for (const auto& [name, codec] : codecs) {
        pages.push_back({name, colour, EncodePageFile(colour, codec)});
        if (codec != PageCodec::Raw) {
            pages.push_back({name, oneBit, EncodePageFile(oneBit, codec)});
        }
    }
    const ByteBuffer jpeg = test::RandomColourJpeg(160, 120, 9);
    const PageImage decoded = ReadJpeg(jpeg.data(), jpeg.size(), 300).image;
    pages.push_back(
        {"kept JPEG", decoded,
         EncodeJpegPageFile({decoded.width(), decoded.height(), decoded.layout()}, jpeg)});
    return pages;
}

// Where damage is most likely to slip through: every field of the header, the start of the
// packed bytes (a band table, or a zstd frame's header) and the ends of the file.
std::vector<std::size_t> FixedPositions(std::size_t size) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < kPageFileHeaderSize + 64 && i < size; ++i) {
        at.push_back(i);
    }
    for (std::size_t i = 1; i <= 16 && i <= size; ++i) {
        at.push_back(size - i);
    }
    return at;
}

TEST(DamagedPageFile, GivesThePageOrIsRefused) {
    const test::TempDir dir;
    const std::filesystem::path stored = dir.file("page.fvp");
    std::mt19937 random(20261221);
    for (const StoredPage& page : StoredPages()) {
        SCOPED_TRACE(std::string(page.name) + (page.image.isOneBit() ? " 1-bit" : " colour"));
        const ByteBuffer& file = page.file;
        ExpectPageOrRefusal(file, page.image, stored, "as written");
        std::vector<std::size_t> positions = FixedPositions(file.size());
        std::uniform_int_distribution<std::size_t> anywhere(0, file.size() - 1);
        for (int i = 0; i < 24; ++i) {
            positions.push_back(anywhere(random));
        }
        for (const std::size_t at : positions) {
            const std::string where = " at " + std::to_string(at);
            ByteBuffer flipped = file;
            flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
            ExpectPageOrRefusal(flipped, page.image, stored, "a bit flipped" + where);
            ByteBuffer cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
            ExpectPageOrRefusal(cut, page.image, stored, "cut" + where);
        }
        // Bytes added at the end, and the whole file doubled.
        for (const std::size_t extra : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            ByteBuffer longer = file;
            longer.resize(file.size() + extra, 0x5A);
            ExpectPageOrRefusal(longer, page.image, stored, std::to_string(extra) + " added");
        }
        ByteBuffer doubled = file;
        doubled.insert(doubled.end(), file.begin(), file.end());
        ExpectPageOrRefusal(doubled, page.image, stored, "doubled");
    }
}

// A page kept as its JPEG file comes back from disk however small the page: the JPEG file of a
// small page is larger than its pixels, which is no damage.
TEST(DamagedPageFile, AKeptJpegLargerThanItsPixelsIsReadBack) {
    const test::TempDir dir;
    const std::filesystem::path stored = dir.file("page.fvp");
    for (const std::int32_t side : {1, 8, 16}) {
        SCOPED_TRACE(side);
        const ByteBuffer jpeg = test::RandomColourJpeg(side, side, 3);
        const PageImage page = ReadJpeg(jpeg.data(), jpeg.size(), 300).image;
        ASSERT_GT(jpeg.size(), page.pixels().size());
        const ByteBuffer file =
            EncodeJpegPageFile({page.width(), page.height(), page.layout()}, jpeg);
        EXPECT_EQ(DecodePageFile(file.data(), file.size()), page);
        test::WriteFileBytes(stored, file);
        StoredFile opened(stored.string());
        EXPECT_EQ(ReadPageFile(opened), page);
    }
}

// A page without pixels is a header alone: bytes after it are refused from memory as they are
// from disk.
TEST(DamagedPageFile, AnEmptyPageWithBytesAfterItsHeaderIsRefused) {
    ByteBuffer file = EncodePageFile(PageImage());
    ASSERT_EQ(file.size(), kPageFileHeaderSize);
    file.resize(file.size() + 100, 0);
    EXPECT_THROW(DecodePageFile(file.data(), file.size()), PageFileError);
    const test::TempDir dir;
    test::WriteFileBytes(dir.file("page.fvp"), file);
    StoredFile opened(dir.file("page.fvp").string());
    EXPECT_THROW(ReadPageFile(opened), PageFileError);
}

// A page loaded from a small JPEG file, left undecoded, is still there once the store has its
// file.
TEST(DamagedPageFile, ASmallJpegPageIsThereOnceStored) {
    const test::TempDir dir;
    for (const std::int32_t side : {1, 8, 16, 64}) {
        SCOPED_TRACE(side);
        const ByteBuffer jpeg = test::RandomColourJpeg(side, side, 3);
        const PageImage pixels = ReadJpeg(jpeg.data(), jpeg.size(), 300).image;
        PageDocument document;
        document.attachStore(std::make_shared<PageStore>(QtPath(dir.file("sessions"))));
        DecodedPage page;
        page.resolutionX = page.resolutionY = 300;
        page.jpeg = std::make_shared<const ByteBuffer>(jpeg);
        page.undecodedWidth = side;
        page.undecodedHeight = side;
        ASSERT_TRUE(page.undecoded());
        document.deliverPage(std::move(page), PagePlace::End);
        document.waitForStoredWrites();
        const SharedPageImage back = document.sharedPageImage(0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(*back, pixels);
    }
}

} // namespace
} // namespace folvane
