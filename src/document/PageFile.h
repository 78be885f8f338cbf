#pragma once

#include "codecs/ByteBuffer.h"
#include "imaging/PageImage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace folvane {

// A stored page file that is cut short, fails its check or does not hold a page.
class PageFileError : public std::runtime_error {
public:
    explicit PageFileError(const std::string& what) : std::runtime_error(what) {}
};

// How the pixels of a stored page are packed; the byte is kept in each file, so files written
// with one choice stay readable after another is made.
enum class PageCodec : std::uint8_t {
    Raw = 0,
    Zstd = 1,
    // Each row as its difference from the row above, byte by byte, packed by zstd at a fast
    // setting: neighbouring rows of a colour page are much alike, and the differences pack
    // smaller and several times faster than the pixels themselves.
    RowsZstd = 2,
    // The JPEG file the page was loaded from, byte for byte: a fraction of the size of its
    // pixels, and decoded back to exactly them.
    Jpeg = 3,
    // The rows as for RowsZstd, in bands of a few hundred kilobytes of pixels, each band packed
    // on its own (its first row as it is) and with a checksum of its own in a table ahead of
    // them: the bands of one page are unpacked and checked on several threads at once, and the
    // rows are summed while the band is still in the cache. As small as RowsZstd.
    RowBands = 4,
    // Row bands as for RowBands, each difference in as few bits as the largest of its group of
    // eight needs in place of zstd: about a tenth larger, and unpacked several times faster, so
    // that reading a page back costs a fraction of coding it for a PDF.
    RowBits = 5,
};

// The codec the store writes pages of a layout with, chosen by bench/PageStoreBench.cpp: row
// bits for colour, plain zstd for 1-bit pages (whose dithered rows differ too much to gain).
constexpr PageCodec StoreCodec(PixelLayout layout) {
    return layout == PixelLayout::Bgr24 ? PageCodec::RowBits : PageCodec::Zstd;
}
constexpr int kStoreZstdLevel = 1;

// CRC-32 (the polynomial of zip and PNG) of a byte range, continuing from `crc`.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc = 0);

// A page image as the bytes of a stored page file: a header with the size, layout and codec and
// a checksum of the header and of the packed pixels, then the pixels packed without loss.
ByteBuffer EncodePageFile(const PageImage& image, PageCodec codec, int level = kStoreZstdLevel);
// The same with the store's codec for the image's layout.
ByteBuffer EncodePageFile(const PageImage& image);
// The length of a page file's header, and a check of it against the file's whole length, to tell
// a file cut short without reading its pixels; PageFileError when they do not agree.
constexpr std::size_t kPageFileHeaderSize = 48;
void CheckPageFileHeader(const std::uint8_t* header, std::size_t size, std::uint64_t fileSize);
// What a page file's header says of its pixels.
struct PageFileHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelLayout layout = PixelLayout::OneBit;
};
PageFileHeader ReadPageFileHeader(const std::uint8_t* header, std::size_t size,
                                  std::uint64_t fileSize);
// A page file that keeps `jpeg`, the JPEG file a page of this size and layout was decoded from,
// in place of its pixels: the header, which `jpeg` follows byte for byte, and the whole file.
ByteBuffer JpegPageFileHeader(const PageFileHeader& page, const ByteBuffer& jpeg);
ByteBuffer EncodeJpegPageFile(const PageFileHeader& page, const ByteBuffer& jpeg);

// A file of a session folder, open for reading. It is opened without following a link and
// without waiting (a FIFO or a device put in its place would block a reader for ever), and
// only a regular file is taken; PageFileError says what is there instead.
class StoredFile {
public:
    explicit StoredFile(const std::string& path);
    ~StoredFile();
    StoredFile(const StoredFile&) = delete;
    StoredFile& operator=(const StoredFile&) = delete;

    std::uint64_t size() const { return size_; }
    // Reads up to `count` bytes from where the last read ended; fewer only at the end.
    std::size_t read(std::uint8_t* into, std::size_t count);
    // Reads up to `count` bytes from `offset`, leaving where read() goes on; fewer only at the
    // end. Safe to call from several threads at once.
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const;
    // The whole file; PageFileError when it is larger than `largest`.
    ByteBuffer readAll(std::uint64_t largest);

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0; // where read() goes on
};

// The image back from a stored page file; PageFileError when it is cut short, fails a checksum
// or describes an image the program would not take.
PageImage DecodePageFile(const std::uint8_t* bytes, std::size_t size);

// The image back from an open page file, read and unpacked a piece at a time, so that only the
// image is held whole; PageFileError as for DecodePageFile. With `cover`, a page kept as its JPEG
// file may come back smaller, as ReadJpegToCover gives it for that box (for a thumbnail).
struct CoverBox {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
PageImage ReadPageFile(StoredFile& file, std::optional<CoverBox> cover = std::nullopt);

} // namespace folvane
