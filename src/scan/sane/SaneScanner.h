#pragma once

#include "SaneTypes.h"

#include <QObject>
#include <QTimer>
#include <QVariant>
#include <atomic>
#include <memory>

namespace folvane::sane {

class ScannerWorker;
class ScannerThread;

// A client of the scanner thread. Requests return at once; the scanner thread carries them out
// one after the other and answers through the signals, which arrive on the thread this object
// lives on (normally the window thread), queued. Every client shares the program's one scanner
// thread, so every SANE call of the process is made there. Each client has its own open device.
class SaneScanner : public QObject {
    Q_OBJECT

public:
    explicit SaneScanner(QObject* parent = nullptr);
    ~SaneScanner() override; // cancels a running scan and closes the device

    // Requests.
    void listDevices();                   // -> devicesFound
    void open(const QString& deviceName); // -> opened, optionsChanged
    void close();                         // -> closed
    void readOptions();                   // -> optionsChanged
    // -> optionsChanged (taken or not), then optionSet; requestFailed before them when refused.
    void setOption(const QString& name, const QVariant& value);
    // Sets the request's remembered values, source, mode, resolution, area and options on the
    // open device without scanning, so that a dialog opened next shows them.
    void applySettings(const ScanRequest& request); // -> optionsChanged
    void scan(const ScanRequest& request); // -> pageStarted, progress, pageDone..., scanEnded
    // Stops a running or queued scan: the page being read is dropped and scanEnded comes with
    // Cancelled. Safe to call at any time.
    void cancel();

    // The device this client last opened successfully ("" before that); kept on the client's
    // side so that it can be read without asking the scanner thread.
    QString openDevice() const { return openDevice_; }
    bool scanning() const { return scansRunning_ > 0; }

    // Registers the value types of the signals; called by the constructor, harmless to repeat.
    static void RegisterTypes();

    // True once the scanner thread was found stuck inside a backend and left behind (the end of
    // the last client waits a few seconds at most). The process then ends at once when it exits,
    // without the exit handlers that could wait on a lock the thread holds.
    static bool ScannerThreadLeftBehind();

signals:
    void devicesFound(const QList<folvane::sane::DeviceInfo>& devices);
    // A failure of a request other than a scan (listing, opening, reading or setting options).
    void requestFailed(folvane::sane::ScanStatus status, const QString& message);
    void opened(const QString& deviceName);
    void closed();
    void optionsChanged(const QList<folvane::sane::OptionDescriptor>& options);
    // The end of a setOption request, after the options as the device has them now.
    void optionSet(const QString& name, bool taken);
    void pageStarted(int pageNumber, const folvane::sane::FrameParameters& parameters);
    void progress(int pageNumber, qint64 bytesRead, qint64 bytesExpected);
    void pageDone(int pageNumber, const folvane::sane::ScannedPage& page);
    void scanEnded(const folvane::sane::ScanOutcome& outcome);

private:
    void watch();

    std::shared_ptr<ScannerThread> thread_;
    ScannerWorker* worker_ = nullptr; // lives on the scanner thread
    QString openDevice_;
    int scansRunning_ = 0;
    // The watch over a running scan: a scanner that sends nothing past the request's timeout,
    // or that does not heed a cancel, is interrupted; one that does not return even then is
    // given up, and the scan ends without it.
    QTimer* watchdog_ = nullptr;
    int stallTimeoutMs_ = 30000;
    int pagesThisScan_ = 0;
    qint64 cancelAsked_ = -1; // steady milliseconds
    qint64 interrupted_ = -1; // steady milliseconds
    bool interruptedStalled_ = false;
    int abandonedScans_ = 0; // ends still to come from scans already given up
};

} // namespace folvane::sane
