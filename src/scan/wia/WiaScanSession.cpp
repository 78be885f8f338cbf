/*
 * Drives a scan from the stored settings or from headless overrides: it picks and connects a
 * device, writes the scan properties, starts the acquisition and reports how it ended. Pages come
 * back through handlers installed on the acquisition object, which select, correct, count and
 * announce them. Pages without pixels are noted by id and removed later, by a short timer or, in a
 * headless run, at the end of the transfer. A cancel sets the acquisition's abort flag, and the
 * end of the transfer then reports it.
 */
#include "WiaScanSession.h"

#include "scan/common/ScanTexts.h"
#include "scan/common/ScannedPageCorrections.h"

#include <cmath>
#include <stdexcept>

namespace folvane {

// An index outside 0 to 2 gives no value, and the property writer then leaves the device's data
// type alone.
std::optional<std::int32_t> WiaDataType(int colourIndex) {
    switch (colourIndex) {
    case 0:
        return kWiaDataThreshold;
    case 1:
        return kWiaDataGrayscale;
    case 2:
        return kWiaDataColor;
    default:
        return std::nullopt;
    }
}

// Turns inches into pixels: "8.5" at 300 dpi gives 2550. The text is read with a decimal point
// whatever the locale, so "8,5" throws, as does an empty text.
std::int32_t WiaExtent(const QString& inches, int dotsPerInch) {
    bool ok = false;
    const double number = inches.trimmed().toDouble(&ok);
    if (!ok) {
        throw std::invalid_argument("not a number of inches: " + inches.toStdString());
    }
    const auto product = static_cast<float>(number * dotsPerInch);
    // Written as a negated comparison so that NaN is refused too. The limit is 2 to the power 31,
    // the first value too large for the result type.
    if (!(std::fabs(product) < 2147483648.0f)) {
        throw std::invalid_argument("a scan extent out of range");
    }
    // 0.25 inch at 50 dpi is 12.5 and gives 12; at 150 dpi it is 37.5 and gives 38.
    return static_cast<std::int32_t>(std::nearbyint(product)); // ties go to the even integer
}

// Answers whether both resolutions were taken; refusals of the other properties go unreported.
// Extents count pixels at the resolution written before them. A bad width or height throws after
// the data type and resolution have been written.
bool WriteScanProperties(TWiaEngine& engine, std::optional<std::int32_t> dataType, int dotsPerInch,
                         const QString& widthInches, const QString& heightInches) {
    if (dataType) {
        engine.SetItemProperty(kWiaIpaDatatype, *dataType);
    }
    const bool across = engine.SetItemProperty(kWiaIpsXres, dotsPerInch);
    const bool down = engine.SetItemProperty(kWiaIpsYres, dotsPerInch);
    const std::int32_t width = WiaExtent(widthInches, dotsPerInch);
    const std::int32_t height = WiaExtent(heightInches, dotsPerInch);
    engine.SetItemProperty(kWiaIpsXpos, 0);
    engine.SetItemProperty(kWiaIpsYpos, 0);
    engine.SetItemProperty(kWiaIpsXextent, width);
    engine.SetItemProperty(kWiaIpsYextent, height);
    // The second write replaces the first where the driver takes it.
    engine.SetDeviceProperty(kWiaDpsDocumentHandlingSelect, kDocumentHandlingFeeder);
    engine.SetDeviceProperty(kWiaDpsDocumentHandlingSelect, kDocumentHandlingAutoAdvance);
    return across && down;
}

WiaScanSession::WiaScanSession(WiaAcquisition& io, PageDocument& document, SettingsValues& values,
                               QObject* parent)
    : ScanPath(parent), io_(io), document_(document), values_(values) {
    // The handlers capture this session, so it must outlive any transfer that can still call them.
    io_.OnAcquireBitmap = [this](DecodedPage& bitmap, bool& handled) {
        IO1AcquireBitmap(bitmap, handled);
    };
    io_.OnAfterAcquireBitmap = [this](int index) { IO1AfterAcquireBitmap(index); };
    io_.OnProgress = [this](int percent) {
        if (scanning()) {
            // The page under way is one more than those counted: after 2 counted pages, progress
            // is for page 3.
            emit progress(pagesThisScan() + 1, percent);
        }
    };
    Timer3.setSingleShot(true);
    Timer3.setInterval(100);
    connect(&Timer3, &QTimer::timeout, this, &WiaScanSession::Timer3Timer);
}

void WiaScanSession::ConnectStoredDevice() {
    io_.WiaEngine().ConnectDevice(values_.wiaconnected);
}

void WiaScanSession::Initialisation() {
    TWiaEngine& engine = io_.WiaEngine();
    const int count = engine.DeviceCount();
    if (count <= 0) {
        setStatusText(kNoWiaScannersFound);
        return;
    }
    // Read after the device count, because counting may itself connect device 0.
    values_.wiaconnected = engine.ConnectedIndex;
    const TWiaDeviceInfo* info = engine.DeviceInfo(values_.wiaconnected);
    setStatusText(info != nullptr ? QString::fromStdString(info->Name) : QString());
}

void WiaScanSession::initialise() {
    Initialisation();
    emit scannerListsUpdateRequested();
}

void WiaScanSession::SelectSource() {
    io_.SelectWiaSource(); // the initialisation that follows names the choice
}

void WiaScanSession::select() {
    SelectSource();
    setStatusText(kInitializingScanner);
    emit initialisationRequested();
}

// Connects the first device that is a scanner and skips cameras and video. When there is none, the
// connection stays as it was, and the initialisation is requested all the same.
void WiaScanSession::GetBestWiaDevice() {
    TWiaEngine& engine = io_.WiaEngine();
    const int count = engine.DeviceCount();
    for (int i = 0; i < count; ++i) {
        const TWiaDeviceInfo* info = engine.DeviceInfo(i);
        if (info != nullptr && info->Kind == TWiaDeviceKind::KindScanner) {
            engine.ConnectDevice(i);
            break;
        }
    }
    emit initialisationRequested();
}

// Prepares a scan without windows; no value means success, a text says what stopped it. The scan
// itself is started separately.
std::optional<QString> WiaScanSession::runHeadless(const ScanOverrides& overrides) {
    setHeadless(overrides);
    if (!overrides.options.isEmpty() && !io_.Platform().SetNamedOptions(overrides.options)) {
        return QString("the scanner's layer knows no options by name: --set does not apply");
    }
    // Anything but an explicit flatbed uses the feeder.
    io_.UseFeeder = overrides.source != PaperFeed::Flatbed;
    // Nothing here changes a page before it enters the document; the corrections after it copy
    // only the pages they change.
    io_.TakePagesInMemory = true;
    TWiaEngine& engine = io_.WiaEngine();
    int index = 0;
    if (!overrides.device.isEmpty()) {
        index = -1;
        // The loop ends when the engine answers none for an index past the list.
        for (int i = 0; const TWiaDeviceInfo* info = engine.DeviceInfo(i); ++i) {
            if (QString::fromStdString(info->Id) == overrides.device) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            return "no scanner named " + overrides.device + " was found";
        }
    }
    // Catches an empty device list when no device was named and index 0 was assumed.
    if (engine.DeviceInfo(index) == nullptr) {
        return QString("no scanner was found");
    }
    if (!engine.ConnectDevice(index)) {
        return "the scanner " + QString::fromStdString(engine.DeviceInfo(index)->Id) +
               " cannot be opened";
    }
    // The scan connects again by this stored index, so it must name the device just opened.
    values_.wiaconnected = index;
    return std::nullopt;
}

void WiaScanSession::cancel() {
    if (scanning()) {
        // Both marks are needed: the note makes the end count as cancelled, the flag makes the
        // transfer stop at its next message.
        noteCancelRequested();
        io_.Abort = true;
    }
}

void WiaScanSession::Button3Click() {
    if (!beginScan()) {
        return;
    }
    try {
        TWiaEngine& engine = io_.WiaEngine();
        if (values_.dialog && !headless()) {
            // A false answer from the dialog ends the scan as cancelled, whatever its cause.
            if (!engine.AcquireDialog(true)) {
                endScan(ScanEndKind::Cancelled, {});
                return;
            }
            // Without a selection the acquisition puts its pages at the end of the document.
            document_.deselect();
            acquire();
            return;
        }
        // The answer is not checked here; a device that cannot be used shows up as a failed
        // transfer.
        engine.ConnectDevice(values_.wiaconnected);
        const int dpi = overrides().dotsPerInch.value_or(ResolutionForIndex(values_.dpi));
        const bool resolutionTaken =
            WriteScanProperties(engine, WiaDataType(values_.color), dpi, values_.paperWidthInches,
                                values_.paperHeightInches);
        if (headless()) {
            // The device keeps its own resolution when it refuses ours, and the extents written
            // for ours then cut out some other part of the page.
            if (!resolutionTaken) {
                endScan(ScanEndKind::Failed,
                        QString("the scanner does not scan at %1 dpi").arg(dpi));
                return;
            }
            // The property writer ended by asking for auto-advance and ignored the answers, so the
            // feeder is asked for again here, where a refusal can be reported.
            if (overrides().source == PaperFeed::Feeder &&
                !engine.SetDeviceProperty(kWiaDpsDocumentHandlingSelect, kDocumentHandlingFeeder)) {
                endScan(ScanEndKind::Failed, "the scanner has no document feeder");
                return;
            }
        }
        document_.deselect();
        acquire();
    } catch (const std::exception& error) {
        // This path reports nothing but the absence of devices.
        endScan(ScanEndKind::Failed, QString::fromStdString(error.what()));
    }
}

void WiaScanSession::acquire() {
    io_.AcquireFromWia([this](bool ok) { acquired(ok); });
}

void WiaScanSession::acquired(bool ok) {
    if (headless()) {
        Timer3Timer(); // pages that arrived without pixels go now, not 100 ms later
    }
    // A cancel request wins over the result: a transfer that completed before it noticed the
    // request still ends as cancelled. The layer's own cancel code counts only when the transfer
    // did not succeed.
    if (cancelRequested() || (!ok && io_.WiaEngine().LastTransferResult == kWiaCancelled)) {
        endScan(ScanEndKind::Cancelled, {});
    } else if (!ok) {
        // The layer's own words when it has them; they name the page already.
        QString text = io_.Platform().LastTransferProblem();
        if (text.isEmpty()) {
            text = "the scanner's transfer failed";
            if (pagesThisScan() > 0) {
                // With 2 pages counted this reads "After page 2: the scanner's transfer failed".
                text = QString("After page %1: %2").arg(pagesThisScan()).arg(text);
            }
        }
        endScan(ScanEndKind::Failed, text);
    } else {
        endScan(ScanEndKind::Finished, {});
    }
}

void WiaScanSession::IO1AcquireBitmap(DecodedPage& /*bitmap*/, bool& /*handled*/) {
    // Every delivered bitmap becomes a page.
}

bool WiaScanSession::selectedPageIsEmpty() const {
    return document_.selectedIndex().has_value() && document_.selectedImage() == nullptr;
}

// Works on the last page rather than the given index, which fits because scans start without a
// selection and so append. Selecting that page keeps the next one going to the end as well.
void WiaScanSession::IO1AfterAcquireBitmap(int /*index*/) {
    if (document_.count() > 0) {
        document_.selectPage(document_.count() - 1);
        if (selectedPageIsEmpty()) {
            // Kept by id, since indexes shift when pages are deleted. The page is neither counted
            // nor announced, and starting the timer again puts the removal off for another 100 ms.
            emptyPages_.push_back(document_.pageId(document_.count() - 1));
            Timer3.start();
            return;
        }
        // The negative and grey corrections of the other path, in place in the document.
        const PageImage& selected = *document_.selectedImage();
        // The negative setting touches one-bit pages, the colour conversion the others; a page
        // that needs neither is not copied.
        if ((values_.negative && selected.isOneBit()) ||
            (values_.convcolor && !selected.isOneBit())) {
            PageImage image = selected;
            CorrectScannedPage(image, values_, false);
            document_.setSelectedImage(std::move(image));
        }
        // Counted and announced after the correction, so listeners find the final image in the
        // document.
        countPage();
        emit pageCountTextChanged(PageCountText(document_.count()));
        emit pageDelivered(document_.count() - 1);
        return;
    }
    emit pageCountTextChanged(PageCountText(document_.count()));
}

void WiaScanSession::Timer3Timer() {
    // The end of a headless transfer calls this directly, so a timer still pending must not fire
    // afterwards.
    Timer3.stop();
    // Every page that arrived without pixels goes, found by its id: pages that arrived after it
    // and were selected in the meantime never keep an empty page in the document, and a page
    // with pixels is never removed here.
    bool removed = false;
    for (const PageId id : emptyPages_) {
        // Looked up afresh for each id: with empty pages at 3 and 5, deleting the first moves the
        // second to 4. An id no longer in the document is skipped.
        const std::optional<int> index = document_.indexOfPage(id);
        if (index && document_.pageImage(*index)->isEmpty()) {
            document_.deletePage(*index);
            removed = true;
        }
    }
    emptyPages_.clear();
    if (removed) {
        emit pageCountTextChanged(PageCountText(document_.count()));
    }
}

} // namespace folvane
