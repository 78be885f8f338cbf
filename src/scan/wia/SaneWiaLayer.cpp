/*
 * Presents SANE devices to the acquisition engine through a device manager, and holds the settings
 * that apply to later transfers. Listing gives the engine device names; creating a device opens it
 * by that name to read its options and builds its item tree. The layer, its managers and the items
 * share one bridge, which can outlive the layer, so code reaching back through it checks the layer
 * pointer first. Transfer settings and the last problem are guarded by the bridge's mutex.
 */
#include "SaneWiaLayer.h"

#include "SaneWiaBridge.h"
#include "SaneWiaItems.h"
#include "scan/common/SaneOptionsDialog.h"
#include "scan/common/SourceListDialog.h"

namespace folvane {

using sane::OptionDescriptor;
using sanewia::DeviceState;
using sanewia::MakeRootItem;

namespace {

// Answers property reads from the copy taken when the devices were listed, without contacting the
// device.
class SaneDeviceInfo final : public WiaPropertyStorage {
public:
    explicit SaneDeviceInfo(sane::DeviceInfo device) : device_(std::move(device)) {}

    WiaResult ReadMultiple(const std::vector<WiaPropertyId>& ids,
                           std::vector<WiaPropertyValue>& values) override {
        values.clear();
        for (WiaPropertyId id : ids) {
            switch (id) {
            // The SANE name serves as the id, and CreateDevice opens the device by that same
            // string.
            case kWiaDipDevId:
            case kWiaDipPortName:
                values.emplace_back(device_.name.toStdString());
                break;
            case kWiaDipDevName:
                values.emplace_back(device_.description().toStdString());
                break;
            case kWiaDipDevType:
                // The device type belongs in the upper 16 bits; the lower 16, for the subtype,
                // stay zero.
                values.emplace_back(std::in_place_type<std::int32_t>, kWiaDeviceTypeScanner << 16);
                break;
            case kWiaDipVendDesc:
                values.emplace_back(device_.vendor.toStdString());
                break;
            case kWiaDipDriverVersion:
                // SANE's device list carries no driver version, so the model text is given in its
                // place.
                values.emplace_back(device_.model.toStdString());
                break;
            case kWiaDipServerName:
                values.emplace_back(std::string("local"));
                break;
            default:
                // An unknown id still takes up a place, which keeps the values in step with the
                // ids.
                values.emplace_back(std::monostate{});
            }
        }
        return kWiaOk;
    }
    WiaResult WriteMultiple(const std::vector<WiaPropertyWrite>&) override { return kWiaFail; }

private:
    sane::DeviceInfo device_;
};

// Walks a fixed list: Reset goes back to its start but does not ask SANE for devices again.
class SaneDeviceList final : public WiaDeviceInfoEnumerator {
public:
    explicit SaneDeviceList(QList<sane::DeviceInfo> devices) : devices_(std::move(devices)) {}
    WiaResult Reset() override {
        next_ = 0;
        return kWiaOk;
    }
    WiaResult Next(std::shared_ptr<WiaPropertyStorage>& deviceInfo) override {
        if (next_ >= devices_.size()) {
            return kWiaFalse;
        }
        deviceInfo = std::make_shared<SaneDeviceInfo>(devices_[next_++]);
        return kWiaOk;
    }

private:
    QList<sane::DeviceInfo> devices_;
    qsizetype next_ = 0;
};

class Registration final : public WiaEventRegistration {};

class SaneDeviceManager final : public WiaDeviceManager {
public:
    explicit SaneDeviceManager(std::shared_ptr<SaneWiaBridge> bridge)
        : bridge_(std::move(bridge)) {}

    // Waits for the scanner thread. A missing answer is a failure, while an empty list is a
    // success whose first Next gives kWiaFalse.
    WiaResult EnumDeviceInfo(std::int32_t,
                             std::unique_ptr<WiaDeviceInfoEnumerator>& devices) override {
        const auto found = bridge_->listDevices();
        if (!found) {
            return kWiaFail;
        }
        devices = std::make_unique<SaneDeviceList>(*found);
        return kWiaOk;
    }

    // The device is opened to read its options and, unless it was held open already, closed again,
    // so a created device does not block other users of the scanner. Each call starts with a fresh
    // DeviceState: one page and no source chosen.
    WiaResult CreateDevice(const std::string& deviceId, WiaItemRef& rootItem) override {
        const std::shared_ptr<SaneWiaBridge::Client> client =
            bridge_->openDevice(QString::fromStdString(deviceId), false);
        if (!client) {
            return kWiaDeviceGone;
        }
        auto device = std::make_shared<DeviceState>();
        device->bridge = bridge_;
        device->client = client;
        // Bridge and client must be set before this, since building the tree reads the device's
        // options through both.
        rootItem = MakeRootItem(std::move(device));
        return kWiaOk;
    }

    // Leaves deviceId untouched unless a device was chosen; an empty name counts as no choice.
    WiaResult SelectDeviceDlgID(QWidget* parent, std::int32_t, std::int32_t,
                                std::string& deviceId) override {
        SaneWiaLayer* layer = bridge_->layer;
        if (layer == nullptr || !layer->chooseDevice) {
            return kWiaFalse;
        }
        const std::optional<QString> chosen =
            layer->chooseDevice(*bridge_->lister->scanner, bridge_->knownDevices(), parent);
        if (!chosen || chosen->isEmpty()) {
            return kWiaFalse;
        }
        deviceId = chosen->toStdString();
        return kWiaOk;
    }

    // Succeeds with an empty token, so callers that expect a registration can go on. The callback
    // is not kept.
    WiaResult
    RegisterEventCallbackInterface(std::int32_t, const std::string&, const WiaGuid&,
                                   std::shared_ptr<WiaEventCallback>,
                                   std::unique_ptr<WiaEventRegistration>& registration) override {
        registration = std::make_unique<Registration>(); // SANE raises no device events
        return kWiaOk;
    }

private:
    std::shared_ptr<SaneWiaBridge> bridge_;
};

} // namespace

// Installs the real dialogs as defaults; both are plain function members that can be replaced
// before use.
SaneWiaLayer::SaneWiaLayer() : bridge_(std::make_shared<SaneWiaBridge>(*this)) {
    chooseDevice = [](sane::SaneScanner& lister, const QList<sane::DeviceInfo>& known,
                      QWidget* parent) -> std::optional<QString> {
        SourceListDialog dialog(lister, known, QString(), parent);
        dialog.exec();
        return dialog.chosen();
    };
    // Anything but acceptance gives false, on which the item's DeviceDlg closes the device again.
    runDeviceDialog = [](sane::SaneScanner& device, const QList<OptionDescriptor>& options,
                         const QString& title, QWidget* parent) {
        SaneOptionsDialog dialog(device, options, title, title, parent); // the SANE name
        return dialog.exec() == QDialog::Accepted;
    };
}

// Managers, items and transfers may still hold the bridge. With the pointer cleared, their dialog
// calls answer kWiaFalse instead of reaching into a destroyed layer.
SaneWiaLayer::~SaneWiaLayer() {
    bridge_->layer = nullptr; // a transfer still running may keep the clients a moment longer
}

// Replaces the whole earlier list. Names are not checked here, so true means stored, not accepted
// by the device. A transfer copies the list when it starts, so one already running is unaffected.
bool SaneWiaLayer::SetNamedOptions(const QList<QPair<QString, QVariant>>& options) {
    const std::lock_guard lock(bridge_->mutex);
    bridge_->namedOptions = options;
    return true;
}

void SaneWiaLayer::limitPagesHeld(std::uint64_t bytes) {
    const std::lock_guard lock(bridge_->mutex);
    bridge_->heldPixelBytes = bytes;
}

// The transfer stores this before it reports its end, so it can be read from the finished
// callback.
QString SaneWiaLayer::LastTransferProblem() const {
    const std::lock_guard lock(bridge_->mutex);
    return bridge_->lastProblem;
}

std::shared_ptr<WiaDeviceManager> SaneWiaLayer::CreateDeviceManager() {
    return std::make_shared<SaneDeviceManager>(bridge_);
}

} // namespace folvane
