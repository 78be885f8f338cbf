#pragma once

// The scanner thread's side of a SaneScanner; only SaneScanner.cpp uses it.

#include "SaneDevice.h"
#include "SaneTypes.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

namespace folvane::sane {

// The program's one scanner thread, shared by every SaneScanner; libsane is started on it and
// ended on it when the last client goes.
class ScannerThread {
public:
    ScannerThread();
    ~ScannerThread();
    ScannerThread(const ScannerThread&) = delete;
    ScannerThread& operator=(const ScannerThread&) = delete;

    QThread* thread() { return &thread_; }
    // A plain object living on the scanner thread, the context for work posted there.
    QObject* context() { return context_; }

    static std::shared_ptr<ScannerThread> Shared();

private:
    QThread thread_;
    QObject* context_;
};

// Carries out one client's requests on the scanner thread, holding its open device.
class ScannerWorker : public QObject {
    Q_OBJECT

public:
    ScannerWorker() = default;
    ~ScannerWorker() override;

    void listDevices();
    void open(const QString& name);
    void close();
    void readOptions();
    void setOption(const QString& name, const QVariant& value);
    void scan(const ScanRequest& request, int scanId);

    // From any thread: every scan numbered up to `scanId` stops.
    void cancelUpTo(int scanId) { cancelledUpTo_.store(scanId); }

signals:
    void devicesFound(const QList<folvane::sane::DeviceInfo>& devices);
    void requestFailed(folvane::sane::ScanStatus status, const QString& message);
    void opened(const QString& deviceName);
    void closed();
    void optionsChanged(const QList<folvane::sane::OptionDescriptor>& options);
    void optionSet(const QString& name);
    void pageStarted(int pageNumber, const folvane::sane::FrameParameters& parameters);
    void progress(int pageNumber, qint64 bytesRead, qint64 bytesExpected);
    void pageDone(int pageNumber, const folvane::DecodedPage& page);
    void scanEnded(const folvane::sane::ScanOutcome& outcome);

private:
    using Setting = QPair<QString, QVariant>;
    bool cancelled(int scanId) const { return cancelledUpTo_.load() >= scanId; }
    SaneDevice& device();
    void set(const QString& name, const QVariant& value, QList<Setting>& applied);
    QList<Setting> apply(const ScanRequest& request);
    ScanStatus start(int scanId, int pagesDone, bool& reopened, const QList<Setting>& applied);
    ScanStatus readPage(int scanId, int pageNumber);
    std::int32_t currentResolution() const;

    std::unique_ptr<SaneDevice> device_;
    std::atomic<int> cancelledUpTo_{0};
};

} // namespace folvane::sane
