#include "ImageFileReader.h"

#include "imaging/JpegReader.h"
#include "imaging/NetpbmReader.h"
#include "imaging/SquarePixels.h"
#include "imaging/TiffReader.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <cstring>
#include <mutex>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace folvane {
namespace {

// Files from this size on are mapped rather than read, where the options allow it.
constexpr qint64 kMapFilesFrom = qint64{16} << 20;

[[noreturn]] void Refuse(const QString& name, const std::string& why) {
    throw ImagingError(name.toStdString() + ": " + why);
}

// Touches every memory page of a fresh buffer before the kernel reads into it. A page first
// touched from here takes a lock of its own; one first touched while the kernel copies file bytes
// into it takes the lock of the whole address space, which every allocation of every thread,
// the window's among them, must then wait for while the pages of a large file come in.
void TouchPages(char* data, qint64 size) {
#ifdef __linux__
    const long pageSize = sysconf(_SC_PAGESIZE);
    const qint64 step = pageSize > 0 ? pageSize : 4096;
#else
    const qint64 step = 4096;
#endif
    for (qint64 at = 0; at < size; at += step) {
        data[at] = 0;
    }
}

// The whole file, read through one open: a pipe or a named pipe gives its bytes only once. The
// bytes land in a pixel block: one of the size kept from the file before is taken again, already
// mapped, and a fresh one comes in huge pages, so that neither its faults nor its unmapping hold
// the process's memory map for long.
PixelBuffer ReadOnce(QFile& file, std::int64_t streamBytes) {
    const QString path = file.fileName();
    const auto tooLarge = [&path] {
        Refuse(path, "the file is larger than " + std::to_string(kMaxImageFileBytes >> 30) +
                         " GiB, more than any page may need");
    };
    PixelBuffer bytes;
    if (!file.isSequential()) {
        const qint64 size = file.size();
        if (size > kMaxImageFileBytes) {
            tooLarge();
        }
        // Rounded up, so that files of about the same size take the same kept block again.
        constexpr qint64 kRound = qint64{1} << 20;
        if (size >= kRound) {
            bytes.reserve(static_cast<std::size_t>((size + kRound - 1) / kRound * kRound));
        }
        bytes.resize(static_cast<std::size_t>(size)); // not zero-filled; read over at once
        TouchPages(reinterpret_cast<char*>(bytes.data()), size);
        qint64 done = 0;
        while (done < size) {
            const qint64 got = file.read(reinterpret_cast<char*>(bytes.data()) + done, size - done);
            if (got < 0) {
                Refuse(path, "the file could not be read to its end: " +
                                 file.errorString().toStdString());
            }
            if (got == 0) {
                // Its end came early: the file was cut while it was read, or tells a size it
                // does not have.
                Refuse(path, "the file ends after " + std::to_string(done) + " of its " +
                                 std::to_string(size) + " bytes: it was cut short as it was read");
            }
            done += got;
        }
        return bytes;
    }
    // A stream comes in pieces, put together once it has ended: held in one growing buffer it
    // would need its size twice over whenever the buffer moves.
    constexpr qint64 kChunk = 1 << 20;
    std::vector<PixelBuffer> pieces;
    std::int64_t total = 0;
    for (;;) {
        if (total > streamBytes) {
            Refuse(path, "the stream goes on past " + std::to_string(streamBytes >> 20) +
                             " MiB without an end, more than its pages may hold; give it as "
                             "a file");
        }
        PixelBuffer piece(static_cast<std::size_t>(kChunk));
        qint64 filled = 0;
        while (filled < kChunk) {
            const qint64 got =
                file.read(reinterpret_cast<char*>(piece.data()) + filled, kChunk - filled);
            if (got < 0) {
                Refuse(path, file.errorString().toStdString());
            }
            if (got == 0) {
                break;
            }
            filled += got;
        }
        piece.resize(static_cast<std::size_t>(filled));
        total += filled;
        if (filled > 0) {
            pieces.push_back(std::move(piece));
        }
        if (filled < kChunk) {
            break;
        }
    }
    bytes.resize(static_cast<std::size_t>(total));
    std::size_t at = 0;
    for (PixelBuffer& piece : pieces) {
        std::memcpy(bytes.data() + at, piece.data(), piece.size());
        at += piece.size();
        PixelBuffer().swap(piece); // each piece goes as soon as it is copied
    }
    return bytes;
}

bool StartsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t n) {
    return size >= n && std::memcmp(data, magic, n) == 0;
}

bool LooksLikeNetpbm(const std::uint8_t* data, std::size_t size) {
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
           (data[2] == ' ' || data[2] == '\t' || data[2] == '\n' || data[2] == '\r' ||
            data[2] == '#');
}

// Dots per inch from a PNG's physical size (its pHYs chunk, in pixels per metre), or 0 when the
// file records none: Qt invents one otherwise.
std::pair<std::int32_t, std::int32_t> PngResolution(const std::uint8_t* data, std::size_t size) {
    auto u32 = [data](std::size_t at) {
        return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
               std::uint32_t{data[at + 2]} << 8 | data[at + 3];
    };
    for (std::size_t at = 8; at + 8 <= size;) {
        const std::uint32_t length = u32(at);
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0 || length > size - at - 8) {
            break;
        }
        if (std::memcmp(data + at + 4, "pHYs", 4) == 0 && length >= 9 && data[at + 16] == 1) {
            const auto dpi = [](std::uint32_t perMetre) {
                return perMetre > 0x7FFFFFFF
                           ? 0
                           : DotsPerInchFromPixelsPerMetre(static_cast<std::int32_t>(perMetre));
            };
            return {dpi(u32(at + 8)), dpi(u32(at + 12))};
        }
        at += 12 + std::size_t{length};
    }
    return {0, 0};
}

// 1-bit Qt images with their two palette entries read as paper or ink by their lightness.
PageImage FromOneBit(const QImage& source) {
    const QImage image = source.format() == QImage::Format_Mono
                             ? source
                             : source.convertToFormat(QImage::Format_Mono);
    const QList<QRgb> table = image.colorTable();
    auto isPaper = [&table](int index) {
        return index < table.size() &&
               IsLightColour(static_cast<std::uint8_t>(qRed(table[index])),
                             static_cast<std::uint8_t>(qGreen(table[index])),
                             static_cast<std::uint8_t>(qBlue(table[index])));
    };
    const bool zeroIsPaper = isPaper(0);
    const bool oneIsPaper = isPaper(1);
    PageImage page = PageImage::ForOverwrite(image.width(), image.height(), PixelLayout::OneBit);
    const std::size_t rowBytes = page.rowBytes();
    const std::uint8_t keep = oneIsPaper ? 0xFF : 0x00;
    const std::uint8_t flip = zeroIsPaper ? 0xFF : 0x00;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* src = image.constScanLine(y);
        std::uint8_t* dst = page.row(y);
        MapBits(src, dst, rowBytes, keep, flip);
    }
    return page;
}

// A colour channel of a pixel with opacity `alpha` shown on white paper.
inline std::uint8_t OnPaper(std::uint32_t channel, std::uint32_t alpha, bool premultiplied) {
    const std::uint32_t shown = premultiplied ? channel * 255 : channel * alpha;
    return static_cast<std::uint8_t>((shown + 255 * (255 - alpha) + 127) / 255);
}

// Any other Qt image, converted row by row from Qt's buffer into blue-green-red.
PageImage FromColour(const QImage& source) {
    QImage converted;
    const QImage* image = &source;
    switch (source.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_Grayscale8:
    case QImage::Format_Indexed8:
        break;
    default:
        converted = source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                    : QImage::Format_RGB32);
        image = &converted;
    }
    const int width = image->width();
    PageImage page = PageImage::ForOverwrite(width, image->height(), PixelLayout::Bgr24);
    const QImage::Format format = image->format();
    const QList<QRgb> table = image->colorTable();
    std::vector<std::uint8_t> palette(3 * 256, 255);
    for (int i = 0; i < table.size() && i < 256; ++i) {
        const std::uint32_t a = static_cast<std::uint32_t>(qAlpha(table[i]));
        palette[3 * i] = OnPaper(static_cast<std::uint32_t>(qBlue(table[i])), a, false);
        palette[3 * i + 1] = OnPaper(static_cast<std::uint32_t>(qGreen(table[i])), a, false);
        palette[3 * i + 2] = OnPaper(static_cast<std::uint32_t>(qRed(table[i])), a, false);
    }
    for (int y = 0; y < image->height(); ++y) {
        const uchar* line = image->constScanLine(y);
        std::uint8_t* dst = page.row(y);
        switch (format) {
        case QImage::Format_RGB888:
            CopySwappingRedAndBlue(line, dst, width);
            break;
        case QImage::Format_BGR888:
            std::memcpy(dst, line, 3 * static_cast<std::size_t>(width));
            break;
        case QImage::Format_Grayscale8:
            for (int x = 0; x < width; ++x, dst += 3) {
                dst[0] = dst[1] = dst[2] = line[x];
            }
            break;
        case QImage::Format_Indexed8:
            for (int x = 0; x < width; ++x, dst += 3) {
                std::memcpy(dst, palette.data() + 3 * line[x], 3);
            }
            break;
        case QImage::Format_RGB32:
            for (int x = 0; x < width; ++x, dst += 3) {
                const QRgb p = reinterpret_cast<const QRgb*>(line)[x];
                dst[0] = static_cast<std::uint8_t>(qBlue(p));
                dst[1] = static_cast<std::uint8_t>(qGreen(p));
                dst[2] = static_cast<std::uint8_t>(qRed(p));
            }
            break;
        default: { // ARGB32, plain or premultiplied
            const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
            for (int x = 0; x < width; ++x, dst += 3) {
                const QRgb p = reinterpret_cast<const QRgb*>(line)[x];
                const auto a = static_cast<std::uint32_t>(qAlpha(p));
                dst[0] = OnPaper(static_cast<std::uint32_t>(qBlue(p)), a, premultiplied);
                dst[1] = OnPaper(static_cast<std::uint32_t>(qGreen(p)), a, premultiplied);
                dst[2] = OnPaper(static_cast<std::uint32_t>(qRed(p)), a, premultiplied);
            }
        }
        }
    }
    return page;
}

void ReadWithQt(const std::uint8_t* data, std::size_t size, const QString& name,
                const ImageReadOptions& options, const std::function<void(DecodedPage)>& deliver) {
    // Qt's own limit counts four bytes a pixel whatever the image, which refuses 1-bit pages
    // well inside ours; every page is checked against ours before it is read instead.
    static std::once_flag noQtLimit;
    std::call_once(noQtLimit, [] { QImageReader::setAllocationLimit(0); });

    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        Refuse(name,
               "not an image this program can read (" + reader.errorString().toStdString() + ")");
    }
    const bool png = StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8);
    const auto [pngX, pngY] = png ? PngResolution(data, size) : std::pair{0, 0};
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToNextImage()) {
            break;
        }
        const std::string page = count > 1 ? "page " + std::to_string(i + 1) + ": " : "";
        const QSize pageSize = reader.size();
        if (!pageSize.isValid()) {
            Refuse(name, page + "the image does not tell its size");
        }
        const bool mono = reader.imageFormat() == QImage::Format_Mono ||
                          reader.imageFormat() == QImage::Format_MonoLSB;
        try {
            PageImage::CheckSize(pageSize.width(), pageSize.height(),
                                 mono ? PixelLayout::OneBit : PixelLayout::Bgr24);
        } catch (const ImagingError& error) {
            Refuse(name, page + error.what());
        }
        QImage image;
        if (!reader.read(&image) || image.isNull()) {
            Refuse(name, page + "the image is damaged or cut short (" +
                             reader.errorString().toStdString() + ")");
        }
        const bool oneBit =
            image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
        DecodedPage decoded;
        try {
            decoded.image = oneBit ? FromOneBit(image) : FromColour(image);
        } catch (const ImagingError& error) {
            Refuse(name, page + error.what());
        }
        image = QImage(); // Qt's copy goes before the next page is read
        decoded.resolutionX = pngX > 0 && pngY > 0 ? pngX : options.dpiWhenNone;
        decoded.resolutionY = pngX > 0 && pngY > 0 ? pngY : options.dpiWhenNone;
        deliver(std::move(decoded));
    }
}

std::uint32_t LittleEndian(const std::uint8_t* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | at[i];
    }
    return value;
}

std::uint64_t PixelBytes(std::uint64_t width, std::uint64_t height, bool oneBit) {
    return (oneBit ? (width + 7) / 8 : 3 * width) * height;
}

// A bitmap's size from its information header (the small old one or any later one).
ImageOutline OutlineBmp(const std::uint8_t* data, std::size_t size) {
    ImageOutline outline;
    if (size < 30) {
        return outline;
    }
    const std::uint32_t headerSize = LittleEndian(data + 14, 4);
    if (headerSize == 12) {
        outline.pixelBytes = PixelBytes(LittleEndian(data + 18, 2), LittleEndian(data + 20, 2),
                                        LittleEndian(data + 24, 2) == 1);
    } else {
        const auto width = static_cast<std::int32_t>(LittleEndian(data + 18, 4));
        const auto height = static_cast<std::int32_t>(LittleEndian(data + 22, 4));
        const auto magnitude = [](std::int32_t v) {
            return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{v})
                         : static_cast<std::uint64_t>(v);
        };
        // The page is made square at the resolutions its reader gives it.
        const auto dpi = [&](std::size_t at) -> std::int64_t {
            if (size < at + 4) {
                return 300;
            }
            const auto perMetre = static_cast<std::int32_t>(LittleEndian(data + at, 4));
            const std::int32_t value = DotsPerInchFromPixelsPerMetre(perMetre);
            return perMetre > 0 && value > 0 ? value : 300;
        };
        const std::int64_t squareHeight = SquareHeight(
            static_cast<std::int64_t>(std::min<std::uint64_t>(magnitude(height), 1u << 31)),
            dpi(38), dpi(42));
        outline.pixelBytes = PixelBytes(magnitude(width), static_cast<std::uint64_t>(squareHeight),
                                        LittleEndian(data + 28, 2) == 1);
    }
    return outline;
}

// A JPEG file's size from its frame header, found by walking the markers before it, turned
// upright and made square as its reader gives it (by its JFIF density and EXIF orientation).
ImageOutline OutlineJpeg(const std::uint8_t* data, std::size_t size) {
    ImageOutline outline;
    std::int64_t dpiX = 300;
    std::int64_t dpiY = 300;
    int orientation = 0;
    for (std::size_t at = 2; at + 4 <= size;) {
        if (data[at] != 0xFF) {
            break;
        }
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        const std::size_t length = std::size_t{data[at + 2]} << 8 | data[at + 3];
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (marker == 0xE0 && length >= 16 && at + 18 <= size &&
            std::memcmp(data + at + 4, "JFIF\0", 5) == 0) {
            const std::uint8_t unit = data[at + 11];
            const unsigned x = unsigned{data[at + 12]} << 8 | data[at + 13];
            const unsigned y = unsigned{data[at + 14]} << 8 | data[at + 15];
            if ((unit == 1 || unit == 2) && x > 0 && y > 0) {
                dpiX = JfifDotsPerInch(x, unit);
                dpiY = JfifDotsPerInch(y, unit);
            }
        }
        if (marker == 0xE1 && orientation == 0 && length >= 2 && at + 2 + length <= size) {
            orientation = ExifOrientationIn(data + at + 4, length - 2);
        }
        if (frame && length >= 7 && at + 9 <= size) {
            std::int64_t height = std::int64_t{data[at + 5]} << 8 | data[at + 6];
            std::int64_t width = std::int64_t{data[at + 7]} << 8 | data[at + 8];
            if (orientation >= 5) {
                std::swap(width, height);
                std::swap(dpiX, dpiY);
            }
            outline.pixelBytes =
                PixelBytes(static_cast<std::uint64_t>(width),
                           static_cast<std::uint64_t>(SquareHeight(height, dpiX, dpiY)), false);
            break;
        }
        if (marker == 0xDA || length < 2) {
            break;
        }
        at += 2 + length;
    }
    return outline;
}

// Files Qt reads: as many pages as its reader counts, the size of the first.
ImageOutline OutlineWithQt(const std::uint8_t* data, std::size_t size) {
    ImageOutline outline;
    QBuffer buffer;
    buffer.setData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead()) {
        return outline;
    }
    outline.pages = static_cast<std::size_t>(std::max(reader.imageCount(), 1));
    const QSize pageSize = reader.size();
    if (pageSize.isValid()) {
        const bool oneBit = reader.imageFormat() == QImage::Format_Mono ||
                            reader.imageFormat() == QImage::Format_MonoLSB;
        // A PNG page is made square at the resolutions it records.
        const bool png = StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8);
        const auto [pngX, pngY] = png ? PngResolution(data, size) : std::pair{0, 0};
        const std::int64_t squareHeight =
            pngX > 0 && pngY > 0 ? SquareHeight(pageSize.height(), pngX, pngY) : pageSize.height();
        outline.pixelBytes = PixelBytes(static_cast<std::uint64_t>(pageSize.width()),
                                        static_cast<std::uint64_t>(squareHeight), oneBit) *
                             outline.pages;
    }
    return outline;
}

} // namespace

ImageOutline OutlineImageBytes(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {};
    }
    if (StartsWith(data, size, "BM", 2)) {
        return OutlineBmp(data, size);
    }
    if (LooksLikeTiff(data, size)) {
        return OutlineTiff(data, size);
    }
    if (LooksLikeNetpbm(data, size)) {
        return OutlineNetpbm(data, size);
    }
    if (StartsWith(data, size, "\xFF\xD8\xFF", 3)) {
        return OutlineJpeg(data, size);
    }
    return OutlineWithQt(data, size);
}

namespace {

// The file's bytes read where a reader asks, through the open file.
ByteSource ReadThrough(QFile& file) {
    return ByteSource(static_cast<std::uint64_t>(file.size()),
                      [&file](std::uint64_t at, std::uint8_t* into, std::size_t count) {
                          if (!file.seek(static_cast<qint64>(at))) {
                              return std::size_t{0};
                          }
                          const qint64 got =
                              file.read(reinterpret_cast<char*>(into), static_cast<qint64>(count));
                          return got > 0 ? static_cast<std::size_t>(got) : std::size_t{0};
                      });
}

} // namespace

ImageOutline OutlineImageFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.isSequential() ||
        file.size() <= 0) {
        return {};
    }
    std::uint8_t magic[4] = {};
    if (file.read(reinterpret_cast<char*>(magic), sizeof magic) != sizeof magic) {
        return {};
    }
    const ByteSource source = ReadThrough(file);
    if (LooksLikeTiff(magic, sizeof magic)) {
        return OutlineTiff(source);
    }
    if (LooksLikeNetpbm(magic, sizeof magic)) {
        return OutlineNetpbm(source);
    }
    // The other formats tell their size near the start. The look is kept for the thread's next
    // file: a fresh megabyte for every file would be mapped and unmapped each time.
    constexpr qint64 kHead = 1 << 20;
    thread_local std::vector<std::uint8_t> head;
    head.resize(static_cast<std::size_t>(std::min(file.size(), kHead)));
    const std::size_t got = source.read(0, head.data(), head.size());
    return OutlineImageBytes(head.data(), got);
}

DecodedPage ReadImageFilePage(const QString& path, const ImageReadOptions& options,
                              const ImageOutline& outline, std::size_t index) {
    if (index >= outline.pageList.size()) {
        Refuse(path, "page " + std::to_string(index + 1) + " is not in the file");
    }
    // Read, not mapped: a map of the whole file for every page read at once would count the
    // file's bytes once per page in the process's memory.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        Refuse(path, file.errorString().toStdString());
    }
    const ByteSource source = ReadThrough(file);
    std::uint8_t magic[4] = {};
    source.read(0, magic, sizeof magic);
    const PageOutline& page = outline.pageList[index];
    try {
        DecodedPage decoded;
        if (LooksLikeTiff(magic, sizeof magic)) {
            decoded = ReadTiffPage(source, page, index + 1, options.dpiWhenNone);
        } else if (LooksLikeNetpbm(magic, sizeof magic)) {
            decoded = ReadNetpbmPage(source, page, index + 1, options.dpiWhenNone);
        } else {
            Refuse(path, "the file is no longer the one whose pages were counted");
        }
        MakePixelsSquare(decoded);
        return decoded;
    } catch (const ImagingError& error) {
        const std::string what = error.what();
        if (what.rfind(path.toStdString() + ": ", 0) == 0) {
            throw;
        }
        Refuse(path, what);
    }
}

void ReadImageBytes(const std::uint8_t* data, std::size_t size, const QString& name,
                    const ImageReadOptions& options,
                    const std::function<void(DecodedPage)>& deliver) {
    const auto square = [&deliver](DecodedPage page) {
        MakePixelsSquare(page);
        deliver(std::move(page));
    };
    if (size == 0) {
        Refuse(name, "the file is empty");
    }
    try {
        if (StartsWith(data, size, "BM", 2)) {
            square(ReadBmpFile(data, size, options.dpiWhenNone));
        } else if (LooksLikeTiff(data, size)) {
            ReadTiff(data, size, options.dpiWhenNone, square);
        } else if (LooksLikeNetpbm(data, size)) {
            ReadNetpbm(data, size, options.dpiWhenNone, square);
        } else if (StartsWith(data, size, "\xFF\xD8\xFF", 3)) {
            if (options.keepJpegBytes && options.leaveJpegUndecoded) {
                const JpegFacts facts = CheckJpeg(data, size, options.dpiWhenNone);
                // Pixels made square would not be those the file decodes to.
                if (facts.resolutionX == facts.resolutionY) {
                    DecodedPage page;
                    page.resolutionX = facts.resolutionX;
                    page.resolutionY = facts.resolutionY;
                    page.jpeg = std::make_shared<const ByteBuffer>(data, data + size);
                    page.undecodedWidth = facts.width;
                    page.undecodedHeight = facts.height;
                    deliver(std::move(page));
                    return;
                }
            }
            DecodedPage page = ReadJpeg(data, size, options.dpiWhenNone);
            if (options.keepJpegBytes) {
                page.jpeg = std::make_shared<const ByteBuffer>(data, data + size);
            }
            square(std::move(page));
        } else {
            ReadWithQt(data, size, name, options, square);
        }
    } catch (const ImagingError& error) {
        const std::string what = error.what();
        const std::string prefix = name.toStdString() + ": ";
        if (what.rfind(prefix, 0) == 0) {
            throw;
        }
        Refuse(name, what);
    }
}

void ReadImageFilePages(const QString& path, const ImageReadOptions& options,
                        const std::function<void(DecodedPage)>& deliver) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Refuse(path, file.errorString().toStdString());
    }
    // A large file on disk may be read through a map of it: its bytes come straight from the
    // system's cache, with no fresh buffer for the kernel to zero-fill and copy into. A smaller
    // one is read into a kept block: mapping and unmapping it for every file costs more, each
    // unmapping stopping every thread of the process to forget the map. Pipes, and files that
    // cannot be mapped, are read.
    if (options.mapRegularFiles && !file.isSequential() && file.size() >= kMapFilesFrom &&
        file.size() <= kMaxImageFileBytes) {
        if (const uchar* mapped = file.map(0, file.size())) {
#ifdef MADV_POPULATE_READ
            // All of it is read at once anyway: one call maps it instead of a fault every 64 KiB.
            madvise(const_cast<uchar*>(mapped), static_cast<std::size_t>(file.size()),
                    MADV_POPULATE_READ);
#endif
            ReadImageBytes(mapped, static_cast<std::size_t>(file.size()), path, options, deliver);
            return;
        }
    }
    const PixelBuffer bytes = ReadOnce(file, options.streamBytes);
    ReadImageBytes(bytes.data(), bytes.size(), path, options, deliver);
}

std::vector<DecodedPage> ReadImageFile(const QString& path, const ImageReadOptions& options) {
    std::vector<DecodedPage> pages;
    ReadImageFilePages(path, options,
                       [&pages](DecodedPage page) { pages.push_back(std::move(page)); });
    return pages;
}

} // namespace folvane
