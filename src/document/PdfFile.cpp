#include "PdfFile.h"

#include "DocumentError.h"

#include <QSaveFile>

namespace folvane {
namespace {

class SaveFileStream final : public OutputStream {
public:
    explicit SaveFileStream(QSaveFile& file) : file_(file) {}

protected:
    void writeBytes(const std::uint8_t* bytes, std::size_t count) override {
        const char* data = reinterpret_cast<const char*>(bytes);
        while (count > 0) {
            const qint64 written = file_.write(data, static_cast<qint64>(count));
            if (written <= 0) {
                throw DocumentError("cannot write " + file_.fileName().toStdString() + ": " +
                                    file_.errorString().toStdString());
            }
            data += written;
            count -= static_cast<std::size_t>(written);
        }
    }

private:
    QSaveFile& file_;
};

} // namespace

void WriteFileAtomically(const QString& path, const std::function<void(OutputStream&)>& write) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw DocumentError("cannot create " + path.toStdString() + ": " +
                            file.errorString().toStdString());
    }
    SaveFileStream stream(file);
    write(stream); // an exception leaves the QSaveFile uncommitted, which discards it
    if (!file.commit()) {
        throw DocumentError("cannot write " + path.toStdString() + ": " +
                            file.errorString().toStdString());
    }
}

} // namespace folvane
