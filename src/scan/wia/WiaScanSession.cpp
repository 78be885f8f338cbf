#include "WiaScanSession.h"

#include "scan/twain/TwainSession.h"

#include <cmath>
#include <stdexcept>

namespace folvane {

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

std::int32_t WiaExtent(const QString& inches, int dotsPerInch) {
    bool ok = false;
    const double number = inches.trimmed().toDouble(&ok);
    if (!ok) {
        throw std::invalid_argument("not a number of inches: " + inches.toStdString());
    }
    const auto product = static_cast<float>(number * dotsPerInch);
    if (!(std::fabs(product) < 2147483648.0f)) {
        throw std::invalid_argument("a scan extent out of range");
    }
    return static_cast<std::int32_t>(std::nearbyint(product)); // ties go to the even integer
}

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
                               QTimer& timer3, WiaSessionWindow window, QObject* parent)
    : QObject(parent), io_(io), document_(document), values_(values), timer3_(timer3),
      window_(std::move(window)) {
    io_.OnAcquireBitmap = [this](DecodedPage& bitmap, bool& handled) {
        IO1AcquireBitmap(bitmap, handled);
    };
    io_.OnAfterAcquireBitmap = [this](int index) { IO1AfterAcquireBitmap(index); };
    connect(&timer3_, &QTimer::timeout, this, &WiaScanSession::Timer3Timer);
}

void WiaScanSession::ConnectStoredDevice() {
    io_.WiaEngine().ConnectDevice(values_.wiaconnected);
}

void WiaScanSession::Initialisation() {
    TWiaEngine& engine = io_.WiaEngine();
    const int count = engine.DeviceCount();
    if (count <= 0) {
        window_.setStatusText("No WIA Scanners Found !");
        return;
    }
    values_.wiaconnected = engine.ConnectedIndex;
    const TWiaDeviceInfo* info = engine.DeviceInfo(values_.wiaconnected);
    window_.setStatusText(info != nullptr ? QString::fromStdString(info->Name) : QString());
}

void WiaScanSession::SelectSource() {
    io_.SelectWiaSource(); // the initialisation that follows names the choice
}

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
    window_.startTimer1();
}

void WiaScanSession::Button3Click() {
    try {
        TWiaEngine& engine = io_.WiaEngine();
        if (values_.dialog) {
            if (!engine.AcquireDialog(true)) {
                return;
            }
            document_.deselect();
            io_.AcquireFromWia();
            return;
        }
        engine.ConnectDevice(values_.wiaconnected);
        WriteScanProperties(engine, WiaDataType(values_.color), ResolutionForIndex(values_.dpi),
                            values_.paperWidthInches, values_.paperHeightInches);
        document_.deselect();
        io_.AcquireFromWia();
    } catch (const std::exception&) {
        // This path reports nothing but the absence of devices.
    }
}

void WiaScanSession::IO1AcquireBitmap(DecodedPage& /*bitmap*/, bool& /*handled*/) {
    // Every delivered bitmap becomes a page.
}

bool WiaScanSession::selectedPageIsEmpty() const {
    return document_.selectedIndex().has_value() && document_.selectedImage() == nullptr;
}

void WiaScanSession::IO1AfterAcquireBitmap(int /*index*/) {
    if (document_.count() > 0) {
        document_.selectPage(document_.count() - 1);
        if (selectedPageIsEmpty()) {
            emptyPages_.push_back(document_.pageId(document_.count() - 1));
            timer3_.start();
            return;
        }
        // The negative and grey corrections of the other path, in place in the document.
        const PageImage& selected = *document_.selectedImage();
        if ((values_.negative && selected.isOneBit()) ||
            (values_.convcolor && !selected.isOneBit())) {
            PageImage image = selected;
            CorrectScannedPage(image, values_, false);
            document_.setSelectedImage(std::move(image));
        }
    }
    window_.showPageCount();
}

void WiaScanSession::Timer3Timer() {
    timer3_.stop();
    // Every page that arrived without pixels goes, found by its id: pages that arrived after it
    // and were selected in the meantime never keep an empty page in the document, and a page
    // with pixels is never removed here.
    bool removed = false;
    for (const PageId id : emptyPages_) {
        const std::optional<int> index = document_.indexOfPage(id);
        if (index && document_.pageImage(*index)->isEmpty()) {
            document_.deletePage(*index);
            removed = true;
        }
    }
    emptyPages_.clear();
    if (removed) {
        window_.showPageCount();
    }
}

} // namespace folvane
