#include "TransferFile.h"

#include "TTwainControl.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>

#ifndef _WIN32
#include <cerrno>
#include <sys/file.h>
#endif

namespace folvane {
namespace {

void Put16(QByteArray& out, int at, std::uint32_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(QByteArray& out, int at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

} // namespace

namespace {

// The headers of a page's bitmap file, and the shape of its pixel rows.
struct BitmapLayout {
    QByteArray headers;
    std::size_t rowBytes = 0; // of the page
    std::size_t stride = 0;   // of the file: padded to four bytes
};

BitmapLayout LayoutOf(const DecodedPage& page) {
    const PageImage& image = page.image;
    const bool oneBit = image.isOneBit();
    BitmapLayout layout;
    layout.rowBytes = image.rowBytes();
    layout.stride = (layout.rowBytes + 3) & ~std::size_t{3};
    const int paletteBytes = oneBit ? 8 : 0;
    const int headerBytes = 14 + 40 + paletteBytes;
    const std::size_t pixelBytes = layout.stride * static_cast<std::size_t>(image.height());
    QByteArray& out = layout.headers;
    out = QByteArray(headerBytes, '\0');
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(headerBytes + pixelBytes));
    Put32(out, 10, static_cast<std::uint32_t>(headerBytes));
    Put32(out, 14, 40);
    Put32(out, 18, static_cast<std::uint32_t>(image.width()));
    Put32(out, 22, static_cast<std::uint32_t>(image.height())); // positive: bottom row first
    Put16(out, 26, 1);
    Put16(out, 28, oneBit ? 1 : 24);
    Put32(out, 34, static_cast<std::uint32_t>(pixelBytes));
    Put32(out, 38, static_cast<std::uint32_t>(std::lround(page.resolutionX / 0.0254)));
    Put32(out, 42, static_cast<std::uint32_t>(std::lround(page.resolutionY / 0.0254)));
    if (oneBit) {
        Put32(out, 46, 2);
        Put32(out, 54, 0x00000000); // index 0 black
        Put32(out, 58, 0x00FFFFFF); // index 1 white
    }
    return layout;
}

// Hands the file's pixel rows, bottom row first and each padded, to `put` in pieces of about
// `pieceBytes`, so that no page-sized buffer is needed on the way.
template <typename Put>
bool PutRows(const PageImage& image, const BitmapLayout& layout, std::size_t pieceBytes, Put put) {
    const std::size_t rowsAPiece = std::max<std::size_t>(1, pieceBytes / layout.stride);
    QByteArray piece;
    for (std::int32_t y = image.height() - 1; y >= 0;) {
        const std::size_t rows = std::min<std::size_t>(rowsAPiece, static_cast<std::size_t>(y) + 1);
        piece.fill('\0', static_cast<qsizetype>(rows * layout.stride));
        for (std::size_t k = 0; k < rows; ++k, --y) {
            std::memcpy(piece.data() + k * layout.stride, image.row(y), layout.rowBytes);
        }
        if (!put(piece)) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray BitmapFileBytes(const DecodedPage& page) {
    const BitmapLayout layout = LayoutOf(page);
    QByteArray out = layout.headers;
    out.reserve(out.size() +
                static_cast<qsizetype>(layout.stride) * std::max(page.image.height(), 0));
    PutRows(page.image, layout, std::size_t{1} << 20, [&out](const QByteArray& rows) {
        out += rows;
        return true;
    });
    return out;
}

void WriteBitmapFile(const QString& path, const DecodedPage& page) {
    const BitmapLayout layout = LayoutOf(page);
    // The file is written over in place and then cut to its new length: the pages it had are
    // used again, rather than a new file's taken and the old one's given back, which costs more
    // than the writing itself for a page of 25 MB. Every read of it follows the write on the
    // transfer lane, so none sees it half written. It is not forced to the disk: a transfer file
    // is read back at once and never needed after a crash. The rows go in pieces of a megabyte,
    // straight from the page.
    QFile file(path);
    const auto put = [&file](const QByteArray& bytes) { return file.write(bytes) == bytes.size(); };
    const bool opened = file.open(QIODevice::ReadWrite);
    if (opened) {
        LockTransferFile(file, true);
    }
    if (!opened || !put(layout.headers) ||
        !PutRows(page.image, layout, std::size_t{1} << 20, put) || !file.flush() ||
        !file.resize(file.pos())) {
        const QString why = file.errorString();
        file.close();
        // What is left of it must not be taken for the page.
        QFile::remove(path);
        throw TwainError(
            ("the transfer file " + path + " could not be written: " + why).toStdString());
    }
}

void LockTransferFile(QFile& file, bool toWrite) {
#ifndef _WIN32
    // Advisory, and only among the program's own windows; a lock that cannot be had (a file
    // system without locks) leaves the file as it was without one.
    while (::flock(file.handle(), toWrite ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
#else
    (void)file;
    (void)toWrite;
#endif
}

} // namespace folvane
