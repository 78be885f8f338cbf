/*
 * Writes TIFF files for tests from page descriptions, mostly through libtiff and in one case byte
 * by byte. A page image is first turned into the sample order and polarity the file stores; its
 * tags are then set, its rows are checked against its size, and they are written as strips or
 * tiles before the directory is closed. The tags have to come before the pixel data, because
 * libtiff lays out and codes the data by them. The handwritten variant borrows a strip coded by
 * libtiff and chains many directories to it.
 */
#include "TiffFiles.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace folvane::test {

namespace {

// Rows are padded to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2 bytes. The width is
// widened first so that the product is not cut to 32 bits.
std::size_t RowBytes(const TiffPage& page, std::uint32_t width) {
    return (std::size_t{width} * static_cast<std::size_t>(page.bitsPerSample) *
                static_cast<std::size_t>(page.samplesPerPixel) +
            7) /
           8;
}

// Piece i of `count` in the order the page asks the pieces to be written.
std::uint32_t PieceAt(const TiffPage& page, std::uint32_t i, std::uint32_t count) {
    // With three pieces, backwards gives 2, 1, 0. Only the order of writing changes; each piece
    // keeps its own number and content.
    return page.stripsBackwards ? count - 1 - i : i;
}

void WriteStrips(TIFF* tiff, const TiffPage& page, const std::string& path) {
    std::uint32_t rowsPerStrip = page.rowsPerStrip;
    if (rowsPerStrip == TiffPage::kAllRowsUntagged) {
        // The tag stays unset here, but the loop still needs a real row count, and at least 1 so
        // that the division below holds for a page without rows.
        rowsPerStrip = std::max<std::uint32_t>(page.height, 1);
    } else {
        if (rowsPerStrip == 0) {
            // libtiff bases its choice on the size of a row, so the width and sample tags must
            // already be set.
            rowsPerStrip = TIFFDefaultStripSize(tiff, 0);
        }
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    }
    const std::size_t rowBytes = RowBytes(page, page.width);
    // Rounded up, so a short last strip counts: 100 rows at 32 a strip make 4 strips, the last
    // with 4 rows.
    const std::uint32_t strips = (page.height + rowsPerStrip - 1) / rowsPerStrip;
    for (std::uint32_t i = 0; i < strips; ++i) {
        const std::uint32_t strip = PieceAt(page, i, strips);
        const std::uint32_t first = strip * rowsPerStrip;
        const std::uint32_t rows = std::min(rowsPerStrip, page.height - first);
        // The cast is there because libtiff's signature takes a pointer to non-const data.
        if (TIFFWriteEncodedStrip(tiff, strip,
                                  const_cast<std::uint8_t*>(page.rows.data()) + rowBytes * first,
                                  static_cast<tmsize_t>(rowBytes * rows)) < 0) {
            throw std::runtime_error("libtiff refused a strip of " + path);
        }
    }
}

// Each tile is cut from the rows; where it reaches past the page, it holds zeros.
void WriteTiles(TIFF* tiff, const TiffPage& page, const std::string& path) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tileWidth);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tileHeight);
    const std::size_t rowBytes = RowBytes(page, page.width);
    const std::size_t tileRowBytes = RowBytes(page, page.tileWidth);
    // Both counts round up, so a page 40 wide with tiles of 16 has 3 tiles across, the last partly
    // outside the page.
    const std::uint32_t across = (page.width + page.tileWidth - 1) / page.tileWidth;
    const std::uint32_t down = (page.height + page.tileHeight - 1) / page.tileHeight;
    ByteBuffer tile(tileRowBytes * page.tileHeight);
    for (std::uint32_t i = 0; i < across * down; ++i) {
        const std::uint32_t index = PieceAt(page, i, across * down);
        // Tiles are numbered left to right, then down: with 3 across, tile 4 is column 1 of row 1.
        // The offset is in bytes, which works for 1-bit pages because a tile width that is a
        // multiple of 16 fills whole bytes.
        const std::size_t from = tileRowBytes * (index % across);
        const std::uint32_t top = page.tileHeight * (index / across);
        // The buffer is reused for each tile, so without this an edge tile would carry pixels of
        // the one before.
        std::fill(tile.begin(), tile.end(), std::uint8_t{0});
        for (std::uint32_t y = top; y < std::min(page.height, top + page.tileHeight); ++y) {
            const std::uint8_t* row = page.rows.data() + rowBytes * y + from;
            // The right-hand tile takes only what is left of the row: 40 one-bit pixels are 5
            // bytes, so the third tile, starting at byte 4, copies 1 byte of its 2.
            std::copy_n(row, std::min(tileRowBytes, rowBytes - from),
                        tile.data() + tileRowBytes * (y - top));
        }
        if (TIFFWriteEncodedTile(tiff, index, tile.data(), static_cast<tmsize_t>(tile.size())) <
            0) {
            throw std::runtime_error("libtiff refused a tile of " + path);
        }
    }
}

} // namespace

TiffPage TiffPageOf(const PageImage& page) {
    TiffPage tiff;
    tiff.width = static_cast<std::uint32_t>(page.width());
    tiff.height = static_cast<std::uint32_t>(page.height());
    tiff.dotsPerInch = std::pair{300.0f, 300.0f};
    const std::size_t rowBytes = page.rowBytes();
    tiff.rows.resize(rowBytes * tiff.height);
    for (std::int32_t y = 0; y < page.height(); ++y) {
        std::uint8_t* to = tiff.rows.data() + rowBytes * static_cast<std::size_t>(y);
        if (page.isOneBit()) {
            // A page stores paper as 1 while min-is-white stores ink as 1, so every bit is
            // inverted, the padding bits included.
            std::transform(page.row(y), page.row(y) + rowBytes, to,
                           [](std::uint8_t bits) { return static_cast<std::uint8_t>(~bits); });
        } else {
            CopySwappingRedAndBlue(page.row(y), to, page.width());
        }
    }
    // Colour pages need nothing here, since the defaults of the structure already say three 8-bit
    // RGB samples.
    if (page.isOneBit()) {
        tiff.bitsPerSample = 1;
        tiff.samplesPerPixel = 1;
        tiff.photometric = PHOTOMETRIC_MINISWHITE;
    }
    return tiff;
}

namespace {

void WriteDirectory(TIFF* tiff, const TiffPage& page, const std::string& path) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
    if (!page.colourMap.empty()) {
        // The map is three runs of equal length: 8 bits give 256 entries a colour, 768 values in
        // all, and libtiff takes a pointer to the start of each run.
        const std::size_t entries = std::size_t{1} << page.bitsPerSample;
        if (page.colourMap.size() != 3 * entries) {
            throw std::runtime_error("the colour map does not fit the page's samples");
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, page.colourMap.data(), page.colourMap.data() + entries,
                     page.colourMap.data() + 2 * entries);
    }
    if (page.orientation != ORIENTATION_TOPLEFT) {
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, page.orientation);
    }
    if (page.dotsPerInch) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.dotsPerInch->first);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.dotsPerInch->second);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    // The strip and tile writers step through the rows by pointer without checking bounds, so the
    // size has to be right before either runs.
    if (page.rows.size() != RowBytes(page, page.width) * page.height) {
        throw std::runtime_error("the rows do not fit the page's size");
    }
    if (page.tileWidth > 0) {
        WriteTiles(tiff, page, path);
    } else {
        WriteStrips(tiff, page, path);
    }
    // Finishes this directory and leaves the handle ready for the tags of the next page.
    TIFFWriteDirectory(tiff);
}

TIFF* OpenForWriting(const std::string& path, const char* mode = "w") {
    TIFF* tiff = TIFFOpen(path.c_str(), mode);
    if (tiff == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    return tiff;
}

} // namespace

void WriteTiffFile(const std::string& path, const std::vector<TiffPage>& pages, const char* mode) {
    TIFF* tiff = OpenForWriting(path, mode);
    for (const TiffPage& page : pages) {
        WriteDirectory(tiff, page, path);
    }
    TIFFClose(tiff);
}

void WriteTiffFile(const std::string& path, const TiffPage& page, std::size_t times) {
    TIFF* tiff = OpenForWriting(path);
    // The page is coded afresh on each turn, so every directory gets strips of its own and the
    // file grows with the count.
    for (std::size_t i = 0; i < times; ++i) {
        WriteDirectory(tiff, page, path);
    }
    TIFFClose(tiff);
}

} // namespace folvane::test

namespace folvane::test {

namespace {

// Lowest byte first: 300 in two bytes is 44, then 1.
void PutLittleEndian(ByteBuffer& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

} // namespace

// Goes through a temporary file beside the target: libtiff writes the page there, the coded strip
// is read back raw, and the final file is built in memory as header, strip and directories.
void WriteTiffSharingOneStrip(const std::string& path, const PageImage& page,
                              std::size_t directories) {
    // libtiff codes the strip; the directories are then written by hand, since libtiff gives
    // every directory strips of its own.
    const std::string single = path + ".one";
    TiffPage one = TiffPageOf(page);
    one.compression = COMPRESSION_CCITTFAX4;
    one.rowsPerStrip = one.height;
    one.dotsPerInch.reset();
    WriteTiffFile(single, {one});
    ByteBuffer strip;
    {
        TIFF* tiff = TIFFOpen(single.c_str(), "r");
        if (tiff == nullptr) {
            throw std::runtime_error("cannot read back " + single);
        }
        // This is the coded size, not the size of the decoded rows, so the raw read below fits
        // exactly.
        strip.resize(static_cast<std::size_t>(TIFFGetStrileByteCount(tiff, 0)));
        const tmsize_t got =
            TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
        TIFFClose(tiff);
        // Removed before the result is checked, so that a failed read does not leave the temporary
        // file behind.
        std::remove(single.c_str());
        if (got != static_cast<tmsize_t>(strip.size())) {
            throw std::runtime_error("cannot read back the strip of " + single);
        }
    }
    if (strip.size() % 2 != 0) {
        strip.push_back(0); // directories start on a word
    }
    ByteBuffer file = {'I', 'I', 42, 0};
    // The first directory follows the 8-byte header and the strip: a strip of 101 bytes is padded
    // to 102, and the directory starts at 110.
    PutLittleEndian(file, static_cast<std::uint32_t>(8 + strip.size()), 4);
    file.insert(file.end(), strip.begin(), strip.end());
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // TIFF wants the entries in ascending order of tag, so a new one has to go in its place. The
    // strip offset is 8 because the strip comes straight after the header.
    const Entry entries[] = {
        {TIFFTAG_IMAGEWIDTH, TIFF_LONG, one.width},
        {TIFFTAG_IMAGELENGTH, TIFF_LONG, one.height},
        {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1},
        {TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_CCITTFAX4},
        {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISWHITE},
        {TIFFTAG_STRIPOFFSETS, TIFF_LONG, 8},
        {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1},
        {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, one.height},
        {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, static_cast<std::uint32_t>(strip.size())},
    };
    constexpr std::size_t kEntries = std::size(entries);
    for (std::size_t d = 0; d < directories; ++d) {
        PutLittleEndian(file, kEntries, 2);
        for (const Entry& entry : entries) {
            PutLittleEndian(file, entry.tag, 2);
            PutLittleEndian(file, entry.type, 2);
            // Each entry holds a single value, small enough to stand in the entry itself instead
            // of behind an offset.
            PutLittleEndian(file, 1, 4);
            PutLittleEndian(file, entry.value, entry.type == TIFF_SHORT ? 2 : 4);
            // The value field is always four bytes with a short at its start, so two zero bytes
            // fill it up.
            if (entry.type == TIFF_SHORT) {
                PutLittleEndian(file, 0, 2);
            }
        }
        const bool last = d + 1 == directories;
        // The link names the byte just after itself, or 0 to end the chain. A directory takes 2 +
        // 9 * 12 + 4 = 114 bytes, so one at 110 has its link at 220 and the next starts at 224,
        // still on a word.
        PutLittleEndian(file, last ? 0 : static_cast<std::uint32_t>(file.size() + 4), 4);
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    // Closing is checked as well, because buffered bytes may fail to reach the disk only then.
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace folvane::test
