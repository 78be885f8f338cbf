#pragma once

#include "TTwainControl.h"
#include "scan/sane/SaneScanner.h"

#include <QHash>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace folvane {

// The scanner control over SANE. Sources are the SANE devices; the chosen one is remembered in
// the settings. Every SANE call runs on the scanner thread: methods here only send requests and
// keep what the thread reports (devices, the open device's options), so none of them waits on a
// scanner, and OnPostScan comes from the thread's notifications on the window thread.
class SaneTwainControl final : public TTwainControl {
    Q_OBJECT

public:
    explicit SaneTwainControl(QWidget* dialogOwner = nullptr, QObject* parent = nullptr);

    void write(TwainProperty property, const QVariant& value) override;
    QVariant read(TwainProperty property) const override;
    void startDevice() override;
    void selectSource() override;
    QString getSourceName(int index) override;
    void acquire() override;
    void saveImage(int index, const QString& fileName) override;
    void openDataSource() override;
    void closeDataSource() override;
    void setImageLayout(float left, float top, float right, float bottom) override;
    bool searchingSources() const override { return !listed_; }
    void searchOnlyWithoutSource() override { searchOnlyWithoutSource_ = true; }
    bool sourceReady() const override;
    void cancelAcquire() override { cancel(); }
    // The source stays the one named, even when the search does not find it.
    void useSource(const QString& name) override;
    void setSourceOption(const QString& name, const QVariant& value) override;
    std::shared_ptr<const DecodedPage> takeImage(int index) override;
    void limitImagesHeld(std::uint64_t bytes) override { heldPixelBytes_ = bytes; }

    sane::SaneScanner& scanner() { return scanner_; }
    const QList<sane::DeviceInfo>& devices() const { return devices_; }
    const QList<sane::OptionDescriptor>& options() const { return options_; }
    bool scanning() const { return scanner_.scanning(); }
    // Stops the running acquisition; the page being read is dropped.
    void cancel() { scanner_.cancel(); }

    // The source list and the scanner's own dialog; tests put their own answers here.
    std::function<std::optional<QString>(const QList<sane::DeviceInfo>& known,
                                         const QString& current)>
        chooseSource;
    // True when the user asked to scan.
    std::function<bool(const QList<sane::OptionDescriptor>& options, const QString& title)>
        runScannerDialog;

private:
    // The request the program's own settings make, without a dialog.
    sane::ScanRequest settingsRequest() const;
    void applyBeforeDialog(const sane::ScanRequest& request);
    QString currentDescription() const;
    void receivePage(const sane::ScannedPage& page);
    void scanEnded(const sane::ScanOutcome& outcome);
    // Announces the pages that wait, in order, each once its file is written; then the scan's
    // end when it has come.
    void announceWaiting();
    void tellScanEnd(const sane::ScanOutcome& outcome);
    bool deviceHasFeeder() const;
    bool currentSourceIsFeeder() const;
    void remember(const QString& device);
    void openInBackground(); // so that the source's options are known before a scan

    sane::SaneScanner scanner_;
    QWidget* dialogOwner_;
    QHash<TwainProperty, QVariant> properties_;
    QList<sane::DeviceInfo> devices_;
    bool listed_ = false;
    QString current_;          // the current source's device name
    bool fixedSource_ = false; // named by the caller: kept even when the search misses it
    bool searchOnlyWithoutSource_ = false;
    bool searchSkipped_ = false; // the known source was opened without a search
    bool openFailed_ = false;    // the current source could not be opened
    bool released_ = false;      // closed for another client; a command opens it again
    QList<QPair<QString, QVariant>> sourceOptions_; // set by name for every acquisition
    QString backgroundOpen_;  // the device asked to be opened, so that its options are known
    bool sourceOpen_ = false; // the data source as the session sees it
    QList<sane::OptionDescriptor> options_;
    std::optional<sane::ScanArea> layout_;
    std::vector<sane::ScannedPage> images_; // kept until saveImage, with transferMode 0
    std::uint64_t heldPixelBytes_ = 0;
    // Pages from the scanner not announced yet: with file transfer each one is written on the
    // transfer lane, and the next only after the client has taken the one before.
    std::deque<sane::ScannedPage> waiting_;
    bool writing_ = false;
    std::optional<sane::ScanOutcome> endWaiting_; // the scan's end, told after its last page
    int errorCode_ = 0;
    QString errorText_;
    QString lastRequestFailure_;
};

} // namespace folvane
