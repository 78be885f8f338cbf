#include "TransferFile.h"

#include "TTwainControl.h"

#include <QFile>
#include <QTemporaryFile>
#include <cmath>
#include <cstring>
#include <filesystem>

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

QByteArray BitmapFileBytes(const DecodedPage& page) {
    const PageImage& image = page.image;
    const bool oneBit = image.isOneBit();
    const std::size_t rowBytes = image.rowBytes();
    const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
    const int paletteBytes = oneBit ? 8 : 0;
    const int headerBytes = 14 + 40 + paletteBytes;
    const std::size_t pixelBytes = stride * static_cast<std::size_t>(image.height());
    QByteArray out(headerBytes + static_cast<qsizetype>(pixelBytes), '\0');
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(out.size()));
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
    char* pixels = out.data() + headerBytes;
    for (std::int32_t y = 0; y < image.height(); ++y) {
        std::memcpy(pixels + stride * static_cast<std::size_t>(image.height() - 1 - y),
                    image.row(y), rowBytes);
    }
    return out;
}

void WriteBitmapFile(const QString& path, const DecodedPage& page) {
    const QByteArray bytes = BitmapFileBytes(page);
    // A temporary file beside the target, renamed over it once complete. It is not forced to the
    // disk: a transfer file is read back at once and never needed after a crash, and waiting for
    // the disk would hold up the window.
    QTemporaryFile file(path + ".XXXXXX");
    file.setAutoRemove(true);
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        throw TwainError(("the transfer file " + path + " could not be written").toStdString());
    }
    file.close();
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(file.fileName()).toStdString(),
                            QFile::encodeName(path).toStdString(), error);
    if (error) {
        throw TwainError(("the transfer file " + path +
                          " could not be written: " + QString::fromStdString(error.message()))
                             .toStdString());
    }
    file.setAutoRemove(false); // it is the target now
}

} // namespace folvane
