/*
 * Feeds the messages of Qt and libtiff into one function that trims them, drops repeats and writes
 * the rest to standard error. The set of texts already seen is shared by all threads and lasts as
 * long as the process.
 */
#include "LibraryMessages.h"

#include "imaging/TiffReader.h"

#include <QSet>
#include <QString>
#include <cstdio>
#include <mutex>

namespace folvane {
namespace {

void Report(const QString& text) {
    static std::mutex mutex;
    static QSet<QString> seen; // a damaged file read twice (counted, then read) says it once
    QString line = text.trimmed();
    line.replace("libpng warning: ", "libpng: ");
    line.replace("libpng error: ", "libpng: ");
    // The lock covers the lookup and the printing together, so two threads cannot both find the
    // same text new.
    const std::lock_guard lock(mutex);
    if (line.isEmpty() || seen.contains(line)) {
        return;
    }
    seen.insert(line);
    std::fprintf(stderr, "folvane: warning: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void HandleQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg) {
        return;
    }
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "folvane: %s\n", text.toLocal8Bit().constData());
        return; // Qt ends the process after this
    }
    Report(text);
}

void HandleLibtiffLine(const std::string& line) {
    Report(QString::fromStdString(line));
}

} // namespace

void InstallLibraryMessageHandler() {
    qInstallMessageHandler(HandleQtMessage);
    ReportLibtiffMessages(HandleLibtiffLine);
}

} // namespace folvane
