/*
 * Reads the pages of an image file into DecodedPage values. ReadImageFile looks at the first two
 * bytes: a file starting with BM goes to ReadBmpFile, and any other to Qt's image reader, whose
 * 1-bit images stay 1-bit while the rest become 24-bit blue-first pages. Failures on both paths
 * are thrown as ImagingError with the path in front.
 */
#include "ImageFileReader.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace folvane {
namespace {

[[noreturn]] void Refuse(const QString& path, const std::string& why) {
    throw ImagingError(path.toStdString() + ": " + why);
}

bool IsOneBit(const QImage& image) {
    return image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
}

PageImage FromOneBit(const QImage& source) {
    // Format_Mono keeps the leftmost pixel in the highest bit, so images stored lowest bit first
    // are brought to the same order here.
    const QImage image = source.convertToFormat(QImage::Format_Mono);
    // Each of the two palette entries is paper when it is light.
    const QList<QRgb> table = image.colorTable();
    auto isPaper = [&table](int index) {
        return index < table.size() && qGray(table[index]) >= 128;
    };
    const bool zeroIsPaper = isPaper(0);
    const bool oneIsPaper = isPaper(1);
    PageImage page(image.width(), image.height(), PixelLayout::OneBit);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* src = image.constScanLine(y);
        std::uint8_t* dst = page.row(y);
        for (std::size_t i = 0; i < page.rowBytes(); ++i) {
            const std::uint8_t bits = src[i];
            // Black then white keeps the bits and white then black inverts them; two light entries
            // give 0xFF throughout and two dark ones 0.
            dst[i] = static_cast<std::uint8_t>((oneIsPaper ? bits : 0) |
                                               (zeroIsPaper ? ~bits & 0xFF : 0));
        }
    }
    return page;
}

PageImage FromColour(const QImage& source) {
    QImage image = source;
    if (image.hasAlphaChannel()) {
        // Transparent parts show the paper.
        QImage flat(image.size(), QImage::Format_RGB888);
        // A new QImage starts with undefined pixels, so it must be filled before anything is drawn
        // over it.
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        // The painter has to let go of `flat` before the image is moved from.
        painter.end();
        image = std::move(flat);
    } else {
        image = image.convertToFormat(QImage::Format_RGB888);
    }
    PageImage page(image.width(), image.height(), PixelLayout::Bgr24);
    for (int y = 0; y < image.height(); ++y) {
        // Copied row by row, because QImage pads its scan lines to 4 bytes.
        CopySwappingRedAndBlue(image.constScanLine(y), page.row(y), image.width());
    }
    return page;
}

std::vector<DecodedPage> ReadWithQt(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // This limit is static in Qt, so it applies to every QImageReader in the process.
    QImageReader::setAllocationLimit(1024); // megabytes, as for our own pages
    if (!reader.canRead()) {
        Refuse(path, reader.errorString().toStdString());
    }
    std::vector<DecodedPage> pages;
    // Qt gives 0 when a format cannot tell its number of images, so at least one read is tried.
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToNextImage()) {
            break;
        }
        // The size is asked before `read`, so an oversized page can be refused without decoding
        // it.
        const QSize size = reader.size();
        if (size.width() > kMaxImageSide || size.height() > kMaxImageSide) {
            Refuse(path, "page " + std::to_string(i + 1) + " is " + std::to_string(size.width()) +
                             " x " + std::to_string(size.height()) +
                             " pixels, more than a page may have");
        }
        const QImage image = reader.read();
        if (image.isNull()) {
            Refuse(path,
                   "page " + std::to_string(i + 1) + ": " + reader.errorString().toStdString());
        }
        DecodedPage page{IsOneBit(image) ? FromOneBit(image) : FromColour(image),
                         DotsPerInchFromPixelsPerMetre(image.dotsPerMeterX()),
                         DotsPerInchFromPixelsPerMetre(image.dotsPerMeterY())};
        pages.push_back(std::move(page));
    }
    return pages;
}

} // namespace

std::vector<DecodedPage> ReadImageFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Refuse(path, file.errorString().toStdString());
    }
    // `peek` does not move the position, so `readAll` below still starts at the signature.
    const QByteArray start = file.peek(2);
    if (start == "BM") {
        if (file.size() > kMaxImageBytes + (1 << 20)) {
            Refuse(path, "the bitmap file is larger than any page may be");
        }
        const QByteArray bytes = file.readAll();
        try {
            std::vector<DecodedPage> pages;
            pages.push_back(ReadBmpFile(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size())));
            return pages;
        } catch (const ImagingError& error) {
            // Thrown again so that the message names the file, which ReadBmpFile is not told.
            Refuse(path, error.what());
        }
    }
    // QImageReader opens the path by itself, so this handle is no longer needed.
    file.close();
    return ReadWithQt(path);
}

} // namespace folvane
