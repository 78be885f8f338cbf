#include "SaneTwainControl.h"

#include "TransferFile.h"
#include "scan/common/SaneOptionsDialog.h"
#include "scan/common/ScannerDialogMemory.h"
#include "scan/common/SourceListDialog.h"
#include "scan/sane/SaneNames.h"
#include "settings/SettingsStore.h"

#include <QEventLoop>

namespace folvane {
namespace {

// Writes the bitmap file; the failure's text, or none. Run on the transfer lane, whose answer
// carries it back.
QString BitmapFileWritten(const QString& path, const DecodedPage& page) {
    try {
        WriteBitmapFile(path, page);
        return QString();
    } catch (const TwainError& error) {
        return QString::fromStdString(error.what()); // no file is left behind
    }
}

const QString kSourceSetting = "twainsource";
const QString kSourceNameSetting = "twainsourcename";

} // namespace

SaneTwainControl::SaneTwainControl(QWidget* dialogOwner, QObject* parent)
    : TTwainControl(parent), dialogOwner_(dialogOwner) {
    chooseSource = [this](const QList<sane::DeviceInfo>& known, const QString& current) {
        SourceListDialog dialog(scanner_, known, current, dialogOwner_);
        dialog.exec();
        return dialog.chosen();
    };
    runScannerDialog = [this](const QList<sane::OptionDescriptor>& options, const QString& title) {
        SaneOptionsDialog dialog(scanner_, options, title, current_, dialogOwner_);
        return dialog.exec() == QDialog::Accepted;
    };
    connect(&scanner_, &sane::SaneScanner::devicesFound, this,
            [this](const QList<sane::DeviceInfo>& devices) {
                devices_ = devices;
                listed_ = true;
                bool known = fixedSource_;
                for (const auto& device : devices_) {
                    known = known || device.name == current_;
                }
                if (!known) {
                    current_ = devices_.isEmpty() ? QString() : devices_.front().name;
                }
                if (!current_.isEmpty() && backgroundOpen_ != current_ && !released_) {
                    openInBackground();
                }
                emit sourcesFound();
                if (sourceReady()) {
                    emit sourceReadyChanged();
                }
            });
    connect(&scanner_, &sane::SaneScanner::optionsChanged, this,
            [this](const QList<sane::OptionDescriptor>& options) {
                const bool wasReady = sourceReady();
                options_ = options;
                if (!wasReady && sourceReady()) {
                    emit sourceReadyChanged();
                }
            });
    connect(&scanner_, &sane::SaneScanner::requestFailed, this,
            [this](sane::ScanStatus, const QString& message) {
                lastRequestFailure_ = message;
                if (searchSkipped_ && !fixedSource_ && options_.isEmpty()) {
                    // The remembered scanner is not there (any more): the search is made after
                    // all, and the scanners it finds are offered instead.
                    searchSkipped_ = false;
                    listed_ = false;
                    scanner_.listDevices();
                    return;
                }
                if (options_.isEmpty() && !openFailed_) {
                    openFailed_ = true; // the source cannot be opened: nothing more will come
                    emit sourceReadyChanged();
                }
            });
    connect(&scanner_, &sane::SaneScanner::progress, this,
            [this](int page, qint64 bytesRead, qint64 bytesExpected) {
                emit OnProgress(page, bytesExpected > 0 ? static_cast<int>(std::min<qint64>(
                                                              100, 100 * bytesRead / bytesExpected))
                                                        : -1);
            });
    connect(&scanner_, &sane::SaneScanner::pageDone, this,
            [this](int, const sane::ScannedPage& page) { receivePage(page); });
    connect(&scanner_, &sane::SaneScanner::scanEnded, this, &SaneTwainControl::scanEnded);
}

void SaneTwainControl::write(TwainProperty property, const QVariant& value) {
    properties_[property] = value;
}

QVariant SaneTwainControl::read(TwainProperty property) const {
    switch (property) {
    case TwainProperty::sourceIndex:
        for (int i = 0; i < devices_.size(); ++i) {
            if (devices_[i].name == current_) {
                return i;
            }
        }
        return -1;
    case TwainProperty::errorCode:
        return errorCode_;
    case TwainProperty::errorText:
        return errorText_;
    case TwainProperty::feederReady:
        return deviceHasFeeder() ? 1 : 0;
    case TwainProperty::dataSourceOpen:
        return sourceOpen_ ? 1 : 0;
    default:
        return properties_.value(property, 0);
    }
}

void SaneTwainControl::startDevice() {
    if (!fixedSource_) {
        current_ = ReadSetting(kSourceSetting);
    }
    if (searchOnlyWithoutSource_ && !current_.isEmpty()) {
        // Looking for every scanner takes seconds (network scanners answer slowly); the one
        // wanted is known, so it is opened straight away.
        listed_ = true;
        searchSkipped_ = true;
        openInBackground();
        return;
    }
    scanner_.listDevices();
}

void SaneTwainControl::useSource(const QString& name) {
    fixedSource_ = true;
    current_ = name;
    if (listed_) {
        openInBackground();
    }
}

void SaneTwainControl::setSourceOption(const QString& name, const QVariant& value) {
    sourceOptions_ << qMakePair(name, value);
}

bool SaneTwainControl::sourceReady() const {
    return listed_ && (current_.isEmpty() || !options_.isEmpty() || openFailed_);
}

void SaneTwainControl::openInBackground() {
    released_ = false;
    backgroundOpen_ = current_;
    options_.clear();
    openFailed_ = false;
    scanner_.open(current_);
}

void SaneTwainControl::remember(const QString& device) {
    current_ = device;
    WriteSetting(kSourceSetting, device);
    WriteSetting(kSourceNameSetting, currentDescription());
}

void SaneTwainControl::selectSource() {
    const std::optional<QString> chosen = chooseSource(devices_, current_);
    if (!chosen) {
        return;
    }
    remember(*chosen);
    openInBackground();
}

QString SaneTwainControl::currentDescription() const {
    for (const auto& device : devices_) {
        if (device.name == current_) {
            return device.description();
        }
    }
    return {};
}

QString SaneTwainControl::getSourceName(int index) {
    if (!listed_) {
        // The search is still running (network scanners take their time): the source chosen
        // before stands in until the list comes.
        return current_.isEmpty() ? QString() : ReadSetting(kSourceNameSetting);
    }
    if (index >= 0 && index < devices_.size()) {
        return devices_[index].description();
    }
    if (searchSkipped_) {
        const QString remembered = ReadSetting(kSourceNameSetting);
        return fixedSource_ || remembered.isEmpty() ? current_ : remembered;
    }
    return fixedSource_ ? current_ : QString(); // a source named by the caller, not listed
}

void SaneTwainControl::openDataSource() {
    released_ = false;
    if (current_.isEmpty()) {
        if (listed_) {
            throw TwainError("no scanner is selected");
        }
        sourceOpen_ = true; // the first source found is opened when the search ends
        return;
    }
    if (backgroundOpen_ != current_ || scanner_.openDevice() != current_) {
        openInBackground();
    }
    sourceOpen_ = true;
}

void SaneTwainControl::closeDataSource() {
    released_ = true; // not opened again in the background until a command needs it
    sourceOpen_ = false;
    backgroundOpen_.clear();
    options_.clear();
    scanner_.close();
}

void SaneTwainControl::setImageLayout(float left, float top, float right, float bottom) {
    layout_ = sane::ScanArea{left * 25.4, top * 25.4, right * 25.4, bottom * 25.4};
}

bool SaneTwainControl::deviceHasFeeder() const {
    const sane::OptionDescriptor* source = sane::FindOption(options_, "source");
    if (source == nullptr || !source->active) {
        return false;
    }
    for (const QString& name : source->strings) {
        if (sane::IsFeederSource(name)) {
            return true;
        }
    }
    return false;
}

bool SaneTwainControl::currentSourceIsFeeder() const {
    const sane::OptionDescriptor* source = sane::FindOption(options_, "source");
    return source != nullptr && source->active && sane::IsFeederSource(source->value.toString());
}

void SaneTwainControl::acquire() {
    if (!sourceOpen_ || current_.isEmpty()) {
        throw TwainError("the scanner is not open");
    }
    if (scanner_.scanning() || writing_ || !waiting_.empty() || endWaiting_) {
        throw TwainError("the scanner is busy with the last scan");
    }
    errorCode_ = 0;
    errorText_.clear();
    lastRequestFailure_.clear();
    sane::ScanRequest request = settingsRequest();
    if (properties_.value(TwainProperty::showUI).toInt() == 1) {
        // The values the dialog kept for this device the last time it scanned go to the device
        // first, then the program's resolution, mode, paper and source on top of them, so that
        // the dialog opens with them rather than with whatever the device starts with.
        request.remembered = RecallScannerDialog(current_).values;
        applyBeforeDialog(request);
        if (!runScannerDialog(options_, currentDescription())) {
            emit acquisitionEnded(true); // the dialog was cancelled: no scan
            return;
        }
        // The dialog set everything; the feeder is emptied when it is the chosen source.
        request = sane::ScanRequest{};
        request.pageLimit = currentSourceIsFeeder() ? -1 : 1;
    }
    scanner_.scan(request);
}

sane::ScanRequest SaneTwainControl::settingsRequest() const {
    sane::ScanRequest request;
    request.resolution = properties_.value(TwainProperty::resolution, 200).toDouble();
    switch (properties_.value(TwainProperty::pixelType).toInt()) {
    case 0:
        request.mode = sane::ColourMode::Lineart;
        break;
    case 1:
        request.mode = sane::ColourMode::Grey;
        break;
    case 2:
        request.mode = sane::ColourMode::Colour;
        break;
    default:
        break;
    }
    request.area = layout_;
    const bool feeder =
        properties_.value(TwainProperty::feederEnabled).toInt() == 1 && deviceHasFeeder();
    if (feeder) {
        request.source = sane::PaperSource::Feeder;
    } else if (properties_.value(TwainProperty::feederEnabled, 1).toInt() == 0) {
        request.source = sane::PaperSource::Flatbed; // the feeder was switched off
    }
    request.options = sourceOptions_;
    request.heldPixelBytes = heldPixelBytes_;
    // Every page the feeder holds; a flatbed gives one page.
    request.pageLimit =
        feeder && properties_.value(TwainProperty::xferCount).toInt() == -1 ? -1 : 1;
    return request;
}

void SaneTwainControl::applyBeforeDialog(const sane::ScanRequest& request) {
    QEventLoop wait;
    const auto done = [&wait] { wait.quit(); };
    const QMetaObject::Connection changed =
        connect(&scanner_, &sane::SaneScanner::optionsChanged, &wait, done);
    const QMetaObject::Connection failed =
        connect(&scanner_, &sane::SaneScanner::requestFailed, &wait, done);
    scanner_.applySettings(request);
    wait.exec(); // the device's answer is in options_ before the dialog reads them
    disconnect(changed);
    disconnect(failed);
}

void SaneTwainControl::receivePage(const sane::ScannedPage& page) {
    waiting_.push_back(page);
    announceWaiting();
}

void SaneTwainControl::announceWaiting() {
    while (!writing_ && !waiting_.empty()) {
        sane::ScannedPage page = std::move(waiting_.front());
        waiting_.pop_front();
        if (properties_.value(TwainProperty::transferMode).toInt() != 2) {
            images_ = {std::move(page)}; // one image at a time: maxImages and autoCleanBuffer are 1
            emit OnPostScan(this, 0);
            continue;
        }
        // The file is complete before the page is announced; it is written away from the
        // window thread, and the pages behind it wait for their turn.
        writing_ = true;
        const QString path = properties_.value(TwainProperty::fileName).toString();
        transferLane().post(
            this, [page = std::move(page), path] { return BitmapFileWritten(path, *page); },
            [this](const QString& failure) {
                writing_ = false;
                if (failure.isEmpty()) {
                    emit OnPostScan(this, 0);
                } else {
                    errorCode_ = 1;
                    errorText_ = failure;
                    emit OnPostScan(this, 1);
                }
                announceWaiting();
            });
        return;
    }
    if (!writing_ && endWaiting_) {
        const sane::ScanOutcome outcome = *endWaiting_;
        endWaiting_.reset();
        tellScanEnd(outcome);
    }
}

void SaneTwainControl::scanEnded(const sane::ScanOutcome& outcome) {
    endWaiting_ = outcome;
    announceWaiting();
}

void SaneTwainControl::tellScanEnd(const sane::ScanOutcome& outcome) {
    const bool cancelled = outcome.status == sane::ScanStatus::Cancelled;
    if (outcome.isFailure() && !cancelled) {
        errorCode_ = static_cast<int>(outcome.status);
        errorText_ = outcome.status == sane::ScanStatus::NoDevice && !lastRequestFailure_.isEmpty()
                         ? lastRequestFailure_
                         : outcome.message;
        emit OnPostScan(this, 1);
    }
    emit acquisitionEnded(cancelled);
}

std::shared_ptr<const DecodedPage> SaneTwainControl::takeImage(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= images_.size()) {
        return nullptr;
    }
    sane::ScannedPage page = std::move(images_[static_cast<std::size_t>(index)]);
    images_.clear();
    return page;
}

void SaneTwainControl::saveImage(int index, const QString& fileName) {
    if (index < 0 || static_cast<std::size_t>(index) >= images_.size()) {
        throw TwainError("the scanner holds no image " + std::to_string(index));
    }
    transferLane().post(
        this,
        // On a failure no file is left, so no earlier image is read in this one's place.
        [page = images_[static_cast<std::size_t>(index)], fileName] {
            return BitmapFileWritten(fileName, *page);
        },
        [this](const QString& failure) {
            if (!failure.isEmpty()) {
                errorCode_ = 1;
                errorText_ = failure;
            }
        });
    if (heldPixelBytes_ > 0) {
        // The scanner may be waiting for this image to be let go; the file stands for it now.
        images_.clear();
    }
}

} // namespace folvane
