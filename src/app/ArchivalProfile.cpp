#include "ArchivalProfile.h"

#include <QFile>
#include <stdexcept>

namespace folvane {

ArchivalDocument SystemArchivalDocument() {
    const QString path = "/usr/share/color/icc/sRGB.icc";
    QFile file(path);
    // A profile is a few kilobytes; anything past a megabyte is not the one meant.
    constexpr qint64 kLargestProfile = 1 << 20;
    if (!file.open(QIODevice::ReadOnly) || file.size() < 128 || file.size() > kLargestProfile) {
        throw std::runtime_error("an archival PDF needs the sRGB profile " + path.toStdString() +
                                 "; install the package icc-profiles-free");
    }
    const QByteArray bytes = file.readAll();
    // Bytes 36 to 39 of every ICC profile read "acsp", and 16 to 19 the colour space.
    if (bytes.size() < 128 || bytes.mid(36, 4) != "acsp" || bytes.mid(16, 4) != "RGB ") {
        throw std::runtime_error(path.toStdString() + " is not an RGB colour profile");
    }
    ArchivalDocument document;
    document.outputProfile.assign(bytes.begin(), bytes.end());
    return document;
}

} // namespace folvane
