#include "PageFile.h"

#include "imaging/JpegReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zstd.h>

namespace folvane {
namespace {

constexpr char kMagic[8] = {'F', 'V', 'P', 'A', 'G', 'E', '1', '\0'};
// magic, width, height, layout, codec, two spare bytes, raw size, packed size, pixel checksum
// (64 bits), header checksum.
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 1 + 1 + 2 + 8 + 8 + 8 + 4;
static_assert(kHeaderSize == kPageFileHeaderSize);

std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

void Put(ByteBuffer& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint64_t Get(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

std::uint64_t Rotl(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

// A 64-bit checksum of the packed pixels, four words at a time: a page is tens of megabytes, and
// a byte-wise CRC would take longer than unpacking it. Taken in pieces as they are read; every
// piece but the last is a whole number of 32-byte blocks.
class PixelChecksum {
public:
    void add(const std::uint8_t* bytes, std::size_t size) {
        std::size_t at = 0;
        for (; at + 32 <= size; at += 32) {
            for (int lane = 0; lane < 4; ++lane) {
                std::uint64_t word = 0;
                std::memcpy(&word, bytes + at + 8 * static_cast<std::size_t>(lane), 8);
                lanes_[lane] = Rotl(lanes_[lane] + word * kPrime2, 31) * kPrime1;
            }
        }
        size_ += size;
        tail_.assign(bytes + at, bytes + size);
    }
    std::uint64_t sum() const {
        std::uint64_t sum = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) +
                            Rotl(lanes_[3], 18) + size_;
        for (const std::uint8_t byte : tail_) {
            sum = Rotl(sum ^ (byte * kPrime1), 11) * kPrime2;
        }
        sum ^= sum >> 33;
        sum *= kPrime2;
        sum ^= sum >> 29;
        return sum;
    }
    static std::uint64_t Of(const std::uint8_t* bytes, std::size_t size) {
        PixelChecksum checksum;
        checksum.add(bytes, size);
        return checksum.sum();
    }

private:
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
    std::uint64_t lanes_[4] = {kPrime1, kPrime2, 0, ~kPrime1};
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> tail_;
};

// Packs the rows as their differences from the rows above, a band at a time, so that no copy
// of the whole page is made. Returns the packed size.
std::size_t PackRows(const PageImage& image, std::uint8_t* out, std::size_t capacity, int level) {
    const PixelBuffer& pixels = image.pixels();
    const std::size_t rowBytes = pixels.size() / static_cast<std::size_t>(image.height());
    const std::size_t bandRows = std::max<std::size_t>(1, (256u << 10) / rowBytes);
    std::vector<std::uint8_t> band(bandRows * rowBytes);
    const auto context =
        std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx* cctx = context.get();
    // A fast match finder: the differences hold few long repeats, so its time goes to the
    // entropy coder, where the gain is.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_strategy, ZSTD_fast);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_minMatch, 7);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 17);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_hashLog, 12);
    ZSTD_CCtx_setPledgedSrcSize(cctx, pixels.size());
    ZSTD_outBuffer to{out, capacity, 0};
    const auto rows = static_cast<std::size_t>(image.height());
    for (std::size_t first = 0; first < rows; first += bandRows) {
        const std::size_t count = std::min(bandRows, rows - first);
        for (std::size_t row = first; row < first + count; ++row) {
            const std::uint8_t* here = pixels.data() + row * rowBytes;
            std::uint8_t* delta = band.data() + (row - first) * rowBytes;
            if (row == 0) {
                std::memcpy(delta, here, rowBytes);
                continue;
            }
            const std::uint8_t* above = here - rowBytes;
            for (std::size_t i = 0; i < rowBytes; ++i) {
                delta[i] = static_cast<std::uint8_t>(here[i] - above[i]);
            }
        }
        ZSTD_inBuffer from{band.data(), count * rowBytes, 0};
        const bool last = first + count == rows;
        for (;;) {
            const std::size_t left =
                ZSTD_compressStream2(cctx, &to, &from, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) {
                throw PageFileError(std::string("cannot pack a page: ") + ZSTD_getErrorName(left));
            }
            if (last ? left == 0 : from.pos == from.size) {
                break;
            }
            if (to.pos == to.size) {
                throw PageFileError("cannot pack a page: no room left");
            }
        }
    }
    return to.pos;
}

// Adds each row back to the row above, top to bottom, in place. A piece of fixed length at a
// time, summed into a buffer of its own: the compiler then adds whole vectors, where a loop over
// the row byte by byte (two pointers into one buffer, of a length it cannot know) stays scalar.
void UnpackRows(PixelBuffer& pixels, std::int32_t height) {
    constexpr std::size_t kPiece = 64;
    const std::size_t rowBytes = pixels.size() / static_cast<std::size_t>(height);
    for (std::size_t row = 1; row < static_cast<std::size_t>(height); ++row) {
        std::uint8_t* here = pixels.data() + row * rowBytes;
        const std::uint8_t* above = here - rowBytes;
        std::size_t i = 0;
        for (; i + kPiece <= rowBytes; i += kPiece) {
            std::uint8_t sum[kPiece];
            for (std::size_t k = 0; k < kPiece; ++k) {
                sum[k] = static_cast<std::uint8_t>(here[i + k] + above[i + k]);
            }
            std::memcpy(here + i, sum, kPiece);
        }
        for (; i < rowBytes; ++i) {
            here[i] = static_cast<std::uint8_t>(here[i] + above[i]);
        }
    }
}

} // namespace

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < count; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

ByteBuffer EncodePageFile(const PageImage& image) {
    return EncodePageFile(image, StoreCodec(image.layout()));
}

namespace {

// The header of a page file of `page` packed with `codec`, with room for `packedCapacity` bytes
// after it; SealPageFile fills in what depends on the packed bytes.
ByteBuffer StartPageFile(const PageFileHeader& page, PageCodec codec, std::size_t packedCapacity) {
    ByteBuffer header(std::begin(kMagic), std::end(kMagic));
    Put(header, static_cast<std::uint32_t>(page.width), 4);
    Put(header, static_cast<std::uint32_t>(page.height), 4);
    Put(header, static_cast<std::uint8_t>(page.layout), 1);
    Put(header, static_cast<std::uint8_t>(codec), 1);
    Put(header, 0, 2);
    Put(header, RowBytesFor(page.layout, page.width) * static_cast<std::size_t>(page.height), 8);
    header.resize(kHeaderSize); // packed size and the checksums, filled in by SealPageFile
    ByteBuffer out;
    out.reserve(kHeaderSize + packedCapacity);
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

// Fills in the packed size and the checksums of a page file whose packed bytes follow its header,
// in it or, when given, in `packed`.
void SealPageFile(ByteBuffer& out, const ByteBuffer* packedApart = nullptr) {
    constexpr std::size_t kPackedSizeAt = 28;
    const std::uint8_t* packedBytes =
        packedApart != nullptr ? packedApart->data() : out.data() + kHeaderSize;
    const std::size_t packed =
        packedApart != nullptr ? packedApart->size() : out.size() - kHeaderSize;
    ByteBuffer fields;
    Put(fields, packed, 8);
    Put(fields, PixelChecksum::Of(packedBytes, packed), 8);
    std::memcpy(out.data() + kPackedSizeAt, fields.data(), fields.size());
    const std::uint32_t headerCrc = Crc32(out.data(), kHeaderSize - 4);
    fields.clear();
    Put(fields, headerCrc, 4);
    std::memcpy(out.data() + kHeaderSize - 4, fields.data(), 4);
}

// The pixels of a page file that keeps a JPEG file, which must decode to the page its header
// describes.
PageImage DecodeJpegPixels(const std::uint8_t* jpeg, std::size_t size, std::int32_t width,
                           std::int32_t height, PixelLayout layout) {
    PageImage image;
    try {
        image = std::move(ReadJpeg(jpeg, size, 300).image);
    } catch (const ImagingError&) {
        throw PageFileError("has pixels that cannot be unpacked");
    }
    if (image.width() != width || image.height() != height || image.layout() != layout) {
        throw PageFileError("holds more or fewer pixels than its page has");
    }
    return image;
}

} // namespace

ByteBuffer JpegPageFileHeader(const PageFileHeader& page, const ByteBuffer& jpeg) {
    ByteBuffer header = StartPageFile(page, PageCodec::Jpeg, 0);
    SealPageFile(header, &jpeg);
    return header;
}

ByteBuffer EncodeJpegPageFile(const PageFileHeader& page, const ByteBuffer& jpeg) {
    ByteBuffer out = JpegPageFileHeader(page, jpeg);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

ByteBuffer EncodePageFile(const PageImage& image, PageCodec codec, int level) {
    const PixelBuffer& pixels = image.pixels();
    if (codec == PageCodec::Jpeg) {
        throw PageFileError("a page is kept as JPEG only in the file it was decoded from");
    }
    ByteBuffer out =
        StartPageFile({image.width(), image.height(), image.layout()}, codec,
                      codec == PageCodec::Raw ? pixels.size() : ZSTD_compressBound(pixels.size()));
    if (codec == PageCodec::Raw || pixels.empty()) {
        codec = PageCodec::Raw;
        out[17] = static_cast<std::uint8_t>(codec);
        out.insert(out.end(), pixels.begin(), pixels.end());
    } else if (codec == PageCodec::RowsZstd) {
        out.resize(kHeaderSize + ZSTD_compressBound(pixels.size()));
        out.resize(kHeaderSize +
                   PackRows(image, out.data() + kHeaderSize, out.size() - kHeaderSize, level));
    } else {
        out.resize(kHeaderSize + ZSTD_compressBound(pixels.size()));
        const std::size_t packed = ZSTD_compress(out.data() + kHeaderSize, out.size() - kHeaderSize,
                                                 pixels.data(), pixels.size(), level);
        if (ZSTD_isError(packed)) {
            throw PageFileError(std::string("cannot pack a page: ") + ZSTD_getErrorName(packed));
        }
        out.resize(kHeaderSize + packed);
    }
    SealPageFile(out);
    return out;
}

void CheckPageFileHeader(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize) {
    ReadPageFileHeader(bytes, size, fileSize);
}

PageFileHeader ReadPageFileHeader(const std::uint8_t* bytes, std::size_t size,
                                  std::uint64_t fileSize) {
    if (size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        throw PageFileError("is not a stored page, or is cut short in its header");
    }
    if (Crc32(bytes, kHeaderSize - 4) != Get(bytes + kHeaderSize - 4, 4)) {
        throw PageFileError("has a header that fails its check");
    }
    if (Get(bytes + 28, 8) != fileSize - kHeaderSize) {
        throw PageFileError("is cut short or too long");
    }
    PageFileHeader header;
    const std::uint64_t width = Get(bytes + 8, 4);
    const std::uint64_t height = Get(bytes + 12, 4);
    const std::uint8_t layout = bytes[16];
    if (layout != static_cast<std::uint8_t>(PixelLayout::OneBit) &&
        layout != static_cast<std::uint8_t>(PixelLayout::Bgr24)) {
        throw PageFileError("has an unknown pixel layout");
    }
    header.layout = static_cast<PixelLayout>(layout);
    if (width != 0 && height != 0) {
        try {
            PageImage::CheckSize(static_cast<std::int64_t>(width),
                                 static_cast<std::int64_t>(height), header.layout);
        } catch (const ImagingError& error) {
            throw PageFileError(std::string("gives a size beyond any page (") + error.what() + ")");
        }
        header.width = static_cast<std::int32_t>(width);
        header.height = static_cast<std::int32_t>(height);
    }
    return header;
}

StoredFile::StoredFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw PageFileError(errno == ENOENT ? "is missing"
                            : errno == ELOOP
                                ? "is a link, not a stored file"
                                : std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw PageFileError("is not a regular file");
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

StoredFile::~StoredFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::size_t StoredFile::read(std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd_, into + got, count - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw PageFileError(std::string("cannot be read: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

ByteBuffer StoredFile::readAll(std::uint64_t largest) {
    if (size_ > largest) {
        throw PageFileError("is too large for a stored file");
    }
    ByteBuffer bytes(static_cast<std::size_t>(size_));
    bytes.resize(read(bytes.data(), bytes.size()));
    return bytes;
}

PageImage DecodePageFile(const std::uint8_t* bytes, std::size_t size) {
    if (size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        throw PageFileError("is not a stored page, or is cut short in its header");
    }
    if (Crc32(bytes, kHeaderSize - 4) != Get(bytes + kHeaderSize - 4, 4)) {
        throw PageFileError("has a header that fails its check");
    }
    const auto width = static_cast<std::int64_t>(Get(bytes + 8, 4));
    const auto height = static_cast<std::int64_t>(Get(bytes + 12, 4));
    const std::uint8_t layoutByte = bytes[16];
    const std::uint8_t codecByte = bytes[17];
    const std::uint64_t rawSize = Get(bytes + 20, 8);
    const std::uint64_t packed = Get(bytes + 28, 8);
    if (layoutByte != static_cast<std::uint8_t>(PixelLayout::OneBit) &&
        layoutByte != static_cast<std::uint8_t>(PixelLayout::Bgr24)) {
        throw PageFileError("has an unknown pixel layout");
    }
    const auto layout = static_cast<PixelLayout>(layoutByte);
    if (width == 0 || height == 0) {
        if (rawSize != 0) {
            throw PageFileError("holds an empty page with pixels");
        }
        return PageImage();
    }
    try {
        PageImage::CheckSize(width, height, layout);
    } catch (const ImagingError& error) {
        throw PageFileError(std::string("gives a size beyond any page (") + error.what() + ")");
    }
    if (packed != size - kHeaderSize) {
        throw PageFileError("is cut short or too long");
    }
    if (PixelChecksum::Of(bytes + kHeaderSize, packed) != Get(bytes + 36, 8)) {
        throw PageFileError("has pixels that fail their check");
    }
    const std::uint8_t* data = bytes + kHeaderSize;
    if (codecByte == static_cast<std::uint8_t>(PageCodec::Jpeg)) {
        PageImage image = DecodeJpegPixels(data, packed, static_cast<std::int32_t>(width),
                                           static_cast<std::int32_t>(height), layout);
        if (rawSize != image.pixels().size()) {
            throw PageFileError("holds more or fewer pixels than its page has");
        }
        return image;
    }
    PageImage image(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), layout);
    PixelBuffer& pixels = image.pixels();
    if (rawSize != pixels.size()) {
        throw PageFileError("holds more or fewer pixels than its page has");
    }
    if (codecByte == static_cast<std::uint8_t>(PageCodec::Raw)) {
        if (packed != rawSize) {
            throw PageFileError("holds more or fewer pixels than its page has");
        }
        std::memcpy(pixels.data(), data, pixels.size());
    } else if (codecByte == static_cast<std::uint8_t>(PageCodec::Zstd) ||
               codecByte == static_cast<std::uint8_t>(PageCodec::RowsZstd)) {
        const std::size_t unpacked = ZSTD_decompress(pixels.data(), pixels.size(), data, packed);
        if (ZSTD_isError(unpacked) || unpacked != pixels.size()) {
            throw PageFileError("has pixels that cannot be unpacked");
        }
        if (codecByte == static_cast<std::uint8_t>(PageCodec::RowsZstd)) {
            UnpackRows(pixels, image.height());
        }
    } else {
        throw PageFileError("is packed with an unknown codec");
    }
    return image;
}

PageImage ReadPageFile(StoredFile& file, std::optional<CoverBox> cover) {
    std::uint8_t header[kHeaderSize] = {};
    const PageFileHeader page =
        ReadPageFileHeader(header, file.read(header, sizeof header), file.size());
    const std::uint8_t codec = header[17];
    const std::uint64_t rawSize = Get(header + 20, 8);
    const std::uint64_t packed = Get(header + 28, 8);
    if (page.width == 0 || page.height == 0) {
        if (rawSize != 0) {
            throw PageFileError("holds an empty page with pixels");
        }
        return PageImage();
    }
    if (codec == static_cast<std::uint8_t>(PageCodec::Jpeg)) {
        // A JPEG file is a fraction of its pixels: read whole, checked, then decoded.
        const std::uint64_t pixelBytes =
            RowBytesFor(page.layout, page.width) * static_cast<std::uint64_t>(page.height);
        if (rawSize != pixelBytes || packed > pixelBytes) {
            throw PageFileError("holds more or fewer pixels than its page has");
        }
        ByteBuffer jpeg(static_cast<std::size_t>(packed));
        if (file.read(jpeg.data(), jpeg.size()) != jpeg.size()) {
            throw PageFileError("is cut short");
        }
        if (PixelChecksum::Of(jpeg.data(), jpeg.size()) != Get(header + 36, 8)) {
            throw PageFileError("has pixels that fail their check");
        }
        if (cover) {
            try {
                return ReadJpegToCover(jpeg.data(), jpeg.size(), cover->width, cover->height);
            } catch (const ImagingError&) {
                throw PageFileError("has pixels that cannot be unpacked");
            }
        }
        return DecodeJpegPixels(jpeg.data(), jpeg.size(), page.width, page.height, page.layout);
    }
    PageImage image = PageImage::ForOverwrite(page.width, page.height, page.layout);
    PixelBuffer& pixels = image.pixels();
    if (rawSize != pixels.size() || (codec == 0 && packed != rawSize)) {
        throw PageFileError("holds more or fewer pixels than its page has");
    }
    if (codec > static_cast<std::uint8_t>(PageCodec::RowsZstd)) {
        throw PageFileError("is packed with an unknown codec");
    }
    PixelChecksum checksum;
    if (codec == static_cast<std::uint8_t>(PageCodec::Raw)) {
        if (file.read(pixels.data(), pixels.size()) != pixels.size()) {
            throw PageFileError("is cut short");
        }
        checksum.add(pixels.data(), pixels.size());
    } else {
        // Unpacked as it is read, a piece at a time, so that the packed file is never held whole.
        const auto stream = std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)>(
            ZSTD_createDStream(), ZSTD_freeDStream);
        std::vector<std::uint8_t> piece(1u << 20);
        ZSTD_outBuffer to{pixels.data(), pixels.size(), 0};
        std::uint64_t left = packed;
        std::size_t ended = 1;
        while (left > 0) {
            const std::size_t got =
                file.read(piece.data(),
                          static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())));
            if (got == 0) {
                throw PageFileError("is cut short");
            }
            left -= got;
            checksum.add(piece.data(), got);
            ZSTD_inBuffer from{piece.data(), got, 0};
            while (from.pos < from.size) {
                const std::size_t in = from.pos;
                const std::size_t out = to.pos;
                ended = ZSTD_decompressStream(stream.get(), &to, &from);
                if (ZSTD_isError(ended) || (from.pos == in && to.pos == out)) {
                    throw PageFileError("has pixels that cannot be unpacked");
                }
            }
        }
        if (ended != 0 || to.pos != pixels.size()) {
            throw PageFileError("has pixels that cannot be unpacked");
        }
    }
    if (checksum.sum() != Get(header + 36, 8)) {
        throw PageFileError("has pixels that fail their check");
    }
    if (codec == static_cast<std::uint8_t>(PageCodec::RowsZstd)) {
        UnpackRows(pixels, image.height());
    }
    return image;
}

} // namespace folvane
