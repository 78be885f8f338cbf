#pragma once

#include "TTwainControl.h"
#include "imaging/BmpReader.h"
#include "scan/common/ScanPath.h"

#include <QString>
#include <optional>

namespace folvane {

class PageDocument;
class SettingsValues;

// The TWAIN path of scanning: Select, the scanner initialisation, Scan and the receipt of each
// image, with the corrections and the append that follow. It drives its control and the page
// document and tells the window what to show through the signals of its path; the window's
// handlers only call it. It runs on the window thread and waits on nothing: each transfer file is
// read, decoded and corrected on the control's transfer lane, and the finished page enters the
// document on the window thread, in the order the images came.
class TwainSession final : public ScanPath {
    Q_OBJECT

public:
    TwainSession(TTwainControl& control, SettingsValues& values, PageDocument& document,
                 QString workingFolder, QObject* parent = nullptr);

    // The control's start at the window's creation.
    void start() override;
    void chosen() override;     // "Use Native WIA Transfer" switched off
    void select() override;     // "Select"
    void initialise() override; // the initialisation timer, once it has stopped itself
    void scan() override;       // "Scan"
    void cancel() override;
    void release() override; // closes the data source
    void whenReady(std::function<void()> then) override;
    std::optional<QString> runHeadless(const ScanOverrides& overrides) override;

    void postScan(int flag);

    // The transfer files in the working folder.
    QString fileTransferPath() const { return workingFolder_ + "/twain"; }
    QString memoryTransferPath() const { return workingFolder_ + "/twain.bmp"; }

private:
    template <typename Steps> std::optional<QString> guarded(Steps steps);
    void selectSteps();
    void scanSteps();
    void postScanSteps(int flag);
    void receive(const QString& path);
    void received(std::optional<DecodedPage> page, const QString& failure);
    // A headless run's image as the control holds it, when no correction is to change it: it
    // enters the document as it is, without a transfer file or a copy.
    bool receiveInMemory();
    void pageEntered();
    void acquireAndSave(bool withScannerDialog);
    void acquisitionEnded(bool cancelled);

    TTwainControl& control_;
    SettingsValues& values_;
    PageDocument& document_;
    QString workingFolder_;
    bool scanQueued_ = false; // a Scan waits for the search to end
    QString failure_;         // the last failure the control told during this scan
};

} // namespace folvane
