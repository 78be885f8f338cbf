/*
 * Prepares SANE's configuration through an environment variable and keeps what a scanner client
 * signals, so that a test can run the event loop until the recorded state meets its condition. The
 * configuration has to be in place before a client is made. The connections end with the scanner
 * and not with the recorder, so the recorder must stay alive, at the same address, while the
 * scanner can still signal.
 */
#include "SaneTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <fstream>

namespace folvane::test {

void UseProjectSaneConfig() {
    qputenv("SANE_CONFIG_DIR", FOLVANE_SANE_CONFIG_DIR);
}

void UseSlowedSaneConfig(const std::filesystem::path& folder, int delayMicroseconds) {
    std::filesystem::create_directories(folder);
    // Overwriting restores the project's test.conf when a folder is used again, so the lines
    // appended below do not pile up.
    std::filesystem::copy(FOLVANE_SANE_CONFIG_DIR, folder,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    std::ofstream conf(folder / "test.conf", std::ios::app);
    conf << "read-limit true\nread-limit-size 65536\nread-delay true\nread-delay-duration "
         << delayMicroseconds << "\n";
    qputenv("SANE_CONFIG_DIR", QByteArray::fromStdString(folder.string()));
}

ScannerRecorder::ScannerRecorder(sane::SaneScanner& scanner) {
    QObject::connect(&scanner, &sane::SaneScanner::devicesFound, &scanner,
                     [this](const QList<sane::DeviceInfo>& found) {
                         devices = found;
                         devicesListed = true;
                     });
    QObject::connect(&scanner, &sane::SaneScanner::optionsChanged, &scanner,
                     [this](const QList<sane::OptionDescriptor>& now) { options = now; });
    QObject::connect(&scanner, &sane::SaneScanner::opened, &scanner,
                     [this](const QString& name) { openedDevice = name; });
    QObject::connect(&scanner, &sane::SaneScanner::requestFailed, &scanner,
                     [this](sane::ScanStatus status, const QString& message) {
                         failures << qMakePair(status, message);
                     });
    QObject::connect(&scanner, &sane::SaneScanner::pageStarted, &scanner,
                     [this](int, const sane::FrameParameters& p) { pageStarts << p; });
    QObject::connect(&scanner, &sane::SaneScanner::progress, &scanner,
                     [this] { ++progressReports; });
    // Copies the page out of the shared pointer, so the recorder's page can be changed without
    // touching the scanner's.
    QObject::connect(&scanner, &sane::SaneScanner::pageDone, &scanner,
                     [this](int, const sane::ScannedPage& page) { pages << *page; });
    QObject::connect(&scanner, &sane::SaneScanner::scanEnded, &scanner,
                     [this](const sane::ScanOutcome& outcome) { outcomes << outcome; });
}

bool ScannerRecorder::WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition comes before the deadline, so one that holds already succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the pause keeps this loop from
        // taking a whole processor.
        QThread::msleep(1);
    }
    return true;
}

} // namespace folvane::test
