#pragma once

#include "scan/sane/SaneScanner.h"

#include <QList>
#include <QString>
#include <filesystem>
#include <functional>

namespace folvane::test {

// Points SANE at the project's own configuration folder alone, so that tests see SANE's test
// scanner and never a real one. Call before the first scanner client is made.
void UseProjectSaneConfig();
// The same configuration copied into `folder`, with the test scanner made to hand over its data
// 64 KB at a time, each piece held back `delayMicroseconds`: pages that take long enough for a
// test to act while they come, on a loaded machine too.
void UseSlowedSaneConfig(const std::filesystem::path& folder, int delayMicroseconds);

// The name of the test scanner with the project's configuration.
inline const QString kTestDevice = "test:0";

// Collects what a scanner client reports, and waits for it on the event loop.
class ScannerRecorder {
public:
    explicit ScannerRecorder(sane::SaneScanner& scanner);

    QList<sane::DeviceInfo> devices;
    bool devicesListed = false;
    QList<sane::OptionDescriptor> options;
    QString openedDevice;
    QList<QPair<sane::ScanStatus, QString>> failures;
    QList<DecodedPage> pages;
    QList<sane::FrameParameters> pageStarts;
    int progressReports = 0;
    QList<sane::ScanOutcome> outcomes;

    // Runs the event loop until `done` holds or `timeoutMs` pass; returns whether it held.
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000);
    bool waitForScanEnd(int endsSeen = 1) {
        return WaitFor([&] { return outcomes.size() >= endsSeen; });
    }
    bool waitForOpen() {
        return WaitFor([&] { return !options.isEmpty() || !failures.isEmpty(); });
    }
};

using sane::FindOption;

} // namespace folvane::test
