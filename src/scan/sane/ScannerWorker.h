#pragma once

// The scanner thread's side of a SaneScanner; only SaneScanner.cpp uses it.

#include "SaneDevice.h"
#include "SaneTypes.h"

#include <QMutex>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

namespace folvane::sane {

// The program's one scanner thread, shared by every SaneScanner; libsane is started on it and
// ended on it when the last client goes.
// The program's end never waits on a backend for long: a thread stuck inside one is left behind
// (see ScannerThreadLeftBehind).
class ScannerThread {
public:
    ScannerThread();
    ~ScannerThread();
    ScannerThread(const ScannerThread&) = delete;
    ScannerThread& operator=(const ScannerThread&) = delete;

    QThread* thread() { return thread_.get(); }
    // A plain object living on the scanner thread, the context for work posted there.
    QObject* context() { return context_; }

    static std::shared_ptr<ScannerThread> Shared();

private:
    std::unique_ptr<QThread> thread_;
    QObject* context_;
};

// Carries out one client's requests on the scanner thread, holding its open device.
class ScannerWorker : public QObject {
    Q_OBJECT

public:
    ScannerWorker();
    ~ScannerWorker() override;

    void listDevices();
    void open(const QString& name);
    void close();
    void readOptions();
    void setOption(const QString& name, const QVariant& value);
    void applySettings(const ScanRequest& request);
    void scan(const ScanRequest& request, int scanId);

    // From any thread: every scan numbered up to `scanId` stops.
    void cancelUpTo(int scanId) { cancelledUpTo_.store(scanId); }
    // From any thread: milliseconds since the running scan last heard from the scanner, or -1
    // when no scan runs.
    qint64 idleMs() const;
    // From any thread: has the backend stop the running scan at once, even inside a call that
    // does not return (SANE allows sane_cancel from any thread). `stalled` ends the scan as a
    // scanner that stopped answering rather than as cancelled.
    void interrupt(bool stalled);
    // Interrupts the scans of every worker; for the program's end.
    static void InterruptAll();

signals:
    void devicesFound(const QList<folvane::sane::DeviceInfo>& devices);
    void requestFailed(folvane::sane::ScanStatus status, const QString& message);
    void opened(const QString& deviceName);
    void closed();
    void optionsChanged(const QList<folvane::sane::OptionDescriptor>& options);
    void optionSet(const QString& name, bool taken);
    void pageStarted(int pageNumber, const folvane::sane::FrameParameters& parameters);
    void progress(int pageNumber, qint64 bytesRead, qint64 bytesExpected);
    void pageDone(int pageNumber, const folvane::sane::ScannedPage& page);
    void scanEnded(const folvane::sane::ScanOutcome& outcome);

private:
    using Setting = QPair<QString, QVariant>;
    bool cancelled(int scanId) const { return cancelledUpTo_.load() >= scanId; }
    SaneDevice& device();
    void set(const QString& name, const QVariant& value, QList<Setting>& applied);
    QList<Setting> apply(const ScanRequest& request);
    ScanStatus start(int scanId, int pagesDone, bool& reopened, const QList<Setting>& applied);
    ScanStatus readPage(int scanId, int pageNumber, std::int32_t resolution);
    // Waits until the pages given out that are still held leave room for the next one under
    // `heldPixelBytes` (see ScanRequest). False when the scan was cancelled meanwhile.
    bool waitForRoom(int scanId, std::uint64_t heldPixelBytes);
    std::int32_t currentResolution() const;

    void setActive(SaneDevice* device);
    void heard();
    void reopen();

    std::unique_ptr<SaneDevice> device_;
    std::atomic<int> cancelledUpTo_{0};
    // The device of the running scan, for interrupt() from other threads; it is closed only
    // after it is taken out of here. Shared with the threads that interrupt it, which may
    // outlive the worker when the backend's cancel does not return either.
    struct Active {
        QMutex mutex;
        SaneDevice* device = nullptr;
        std::atomic<bool> interrupting{false};
    };
    std::shared_ptr<Active> active_ = std::make_shared<Active>();
    std::atomic<qint64> lastHeard_{-1}; // on a steady clock, in milliseconds
    std::atomic<bool> stalled_{false};
    int stallTimeoutMs_ = 30000;
    bool oneBitOutput_ = false;
    // The pages of the running scan given out, to see which are still held, and their bytes.
    std::vector<std::pair<std::weak_ptr<const DecodedPage>, std::uint64_t>> givenPages_;
};

} // namespace folvane::sane
