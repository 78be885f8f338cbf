/*
 * Turns an opened SANE device into a tree of items that can be queried, set up and scanned from.
 * The root and its image items share one DeviceState, while each item has an ItemState of its own.
 * Property writes are checked against the device's current options and kept in that state, and a
 * transfer made by an image item reads the same state when it starts. The device dialog works the
 * other way round: the device then holds the settings, so the stored ones are dropped.
 */
#include "SaneWiaItems.h"

#include "SaneWiaLayer.h"
#include "SaneWiaOptions.h"
#include "SaneWiaTransfer.h"
#include "scan/common/ScannerDialogMemory.h"

namespace folvane::sanewia {
namespace {

using sane::OptionUnit;

class SaneItemStorage final : public WiaPropertyStorage {
public:
    SaneItemStorage(std::shared_ptr<DeviceState> device, std::shared_ptr<ItemState> item)
        : device_(std::move(device)), item_(std::move(item)) {}

    // Gives one value per id, in the order asked, so callers can match them by index. An id that
    // was not written before reads as empty, not as the device's current setting.
    WiaResult ReadMultiple(const std::vector<WiaPropertyId>& ids,
                           std::vector<WiaPropertyValue>& values) override {
        values.clear();
        for (WiaPropertyId id : ids) {
            if (const auto value = item_->value(id)) {
                values.emplace_back(std::in_place_type<std::int32_t>, *value);
            } else {
                values.emplace_back(std::monostate{});
            }
        }
        return kWiaOk;
    }

    // Judges the writes one by one in order: accepted ones stay stored even when another is
    // refused, and one refusal makes the whole call answer kWiaInvalidArgument. A later write is
    // checked against earlier ones, so resolution must come before position, and position before
    // extent.
    WiaResult WriteMultiple(const std::vector<WiaPropertyWrite>& writes) override {
        WiaResult result = kWiaOk;
        for (const WiaPropertyWrite& write : writes) {
            if (takes(write.id, write.value)) {
                item_->values[write.id] = write.value;
            } else {
                result = kWiaInvalidArgument;
            }
        }
        return result;
    }

private:
    double resolution(WiaPropertyId id, const QList<OptionDescriptor>& options) const {
        const auto written = item_->value(id);
        return written ? *written : CurrentResolution(options);
    }

    // Whether the position and extent along one side, in pixels at that side's resolution,
    // lie within the device's scan area.
    bool withinArea(const QList<OptionDescriptor>& options, bool horizontal, std::int32_t position,
                    std::int32_t extent) const {
        const OptionDescriptor* start = Find(options, horizontal ? "tl-x" : "tl-y");
        const OptionDescriptor* end = Find(options, horizontal ? "br-x" : "br-y");
        if (start == nullptr || end == nullptr || position < 0 || extent <= 0) {
            return false;
        }
        const double dpi = resolution(horizontal ? kWiaIpsXres : kWiaIpsYres, options);
        // Pixels become millimetres unless the option itself counts in pixels: 2550 pixels at 300
        // dpi are 2550 / 300 * 25.4 = 215.9 mm.
        auto inUnits = [&](const OptionDescriptor& option, double pixels) {
            return option.unit == OptionUnit::Pixel ? pixels : pixels / dpi * 25.4;
        };
        // Counted in the option's own unit: with a maximum of 215.9 mm, an end at 216.2 mm still
        // passes.
        constexpr double kHalfPixelSlack = 0.5;
        return inUnits(*start, position) >= start->minimum - kHalfPixelSlack &&
               inUnits(*end, position + static_cast<double>(extent)) <=
                   end->maximum + kHalfPixelSlack;
    }

    // Decides whether a value is accepted. For the root it also records the choice in the shared
    // DeviceState, which is where the transfer looks for source and page count.
    bool takes(WiaPropertyId id, std::int32_t value) const {
        const QList<OptionDescriptor> options = device_->options();
        if (item_->root) {
            switch (id) {
            case kWiaDpsDocumentHandlingSelect:
                // The feeder bit is tested first, so a value with both bits set selects the
                // feeder. Without a matching source the shared choice becomes empty and the
                // transfer falls back to the item's own source.
                if ((value & kDocumentHandlingFeeder) != 0) {
                    device_->handlingSource = FeederSource(options);
                    return device_->handlingSource.has_value();
                }
                if ((value & kDocumentHandlingFlatbed) != 0) {
                    device_->handlingSource = BedSource(options);
                    return device_->handlingSource.has_value();
                }
                return false; // no source named
            case kWiaDpsPages:
                if (value < 0) {
                    return false;
                }
                // Zero is accepted too; for a multipage feeder scan the transfer turns it into a
                // page limit of -1.
                device_->pages = value;
                return true;
            default:
                return false;
            }
        }
        switch (id) {
        case kWiaIpaDatatype: {
            const auto mode = ModeOf(value);
            return mode && OffersMode(options, *mode);
        }
        case kWiaIpsXres:
        case kWiaIpsYres: {
            // Both axes are checked against the one "resolution" option.
            const OptionDescriptor* option = Find(options, "resolution");
            return option != nullptr && value > 0 && Offers(*option, value);
        }
        case kWiaIpsXpos:
            // A position is tried with an extent of one pixel, because the real extent may be
            // written after it.
            return withinArea(options, true, value, 1);
        case kWiaIpsYpos:
            return withinArea(options, false, value, 1);
        case kWiaIpsXextent:
            // Measured from the stored position: at 300 dpi, position 300 and extent 2400 end at
            // pixel 2700, or 228.6 mm, which a 215.9 mm wide bed refuses.
            return withinArea(options, true, item_->value(kWiaIpsXpos).value_or(0), value);
        case kWiaIpsYextent:
            return withinArea(options, false, item_->value(kWiaIpsYpos).value_or(0), value);
        case kWiaIpaTymed:
            return value == kTymedCallback ||
                   (value == kTymedMultipageCallback && FeederSource(options).has_value());
        default:
            return false;
        }
    }

    std::shared_ptr<DeviceState> device_;
    std::shared_ptr<ItemState> item_;
};

// A single forward pass over its own copy of the item list; at the end it answers kWiaFalse and
// leaves the caller's item as it was.
class SaneChildren final : public WiaItemEnumerator {
public:
    explicit SaneChildren(std::vector<WiaItemRef> items) : items_(std::move(items)) {}
    WiaResult Next(WiaItemRef& item) override {
        if (next_ >= items_.size()) {
            return kWiaFalse;
        }
        item = items_[next_++];
        return kWiaOk;
    }

private:
    std::vector<WiaItemRef> items_;
    std::size_t next_ = 0;
};

// Serves as both the root and the image items; the root flag in its state decides which calls do
// anything.
class SaneItem final : public WiaItemInterface {
public:
    SaneItem(std::shared_ptr<DeviceState> device, std::shared_ptr<ItemState> state)
        : device_(std::move(device)), state_(std::move(state)) {}

    WiaResult GetItemType(std::int32_t& typeFlags) override {
        typeFlags = state_->root ? kWiaItemTypeFolder | kWiaItemTypeRoot
                                 : kWiaItemTypeImage | kWiaItemTypeFile;
        return kWiaOk;
    }

    WiaResult EnumChildItems(std::unique_ptr<WiaItemEnumerator>& children) override {
        children =
            std::make_unique<SaneChildren>(state_->root ? children_ : std::vector<WiaItemRef>{});
        return kWiaOk;
    }

    // Opens the device, restores the remembered values and then shows the dialog, in that order,
    // so that the dialog starts from the restored options. The answer is kWiaFalse when there is
    // no dialog to run, the device does not open or the user does not accept.
    WiaResult DeviceDlg(QWidget* parent, std::int32_t, std::int32_t,
                        std::vector<WiaItemRef>& chosen) override {
        SaneWiaLayer* layer = device_->bridge->layer;
        if (!state_->root || layer == nullptr || !layer->runDeviceDialog) {
            return kWiaFalse;
        }
        // The dialog's settings live in the open device: it stays open for the transfer.
        if (!device_->bridge->openDevice(device_->client->name, true)) {
            return kWiaFalse;
        }
        // The values the dialog kept for this device the last time it scanned.
        device_->bridge->restore(*device_->client,
                                 RecallScannerDialog(device_->client->name).values);
        if (!layer->runDeviceDialog(*device_->client->scanner, device_->options(),
                                    device_->client->name, parent)) {
            // Without a scan to follow, nothing else would close the device that was opened for
            // the dialog; after acceptance the transfer closes it when it finishes.
            device_->bridge->close(*device_->client);
            return kWiaFalse;
        }
        // The dialog's settings are the device's now: the chosen item is the one of the source
        // it shows, and carries no settings of its own from before.
        const OptionDescriptor* source = Find(device_->options(), "source");
        const QString current = source != nullptr ? source->value.toString() : QString();
        // The first item is the fallback when no source matches, as on a device without a source
        // option, where the current source is an empty string and the sole item is "Flatbed".
        WiaItemRef pick = children_.empty() ? nullptr : children_.front();
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (childStates_[i]->source == current) {
                pick = children_[i];
            }
        }
        for (const auto& child : childStates_) {
            // Cleared on every image item, not just the picked one. The transfer puts mode,
            // resolution and area in its request only where they were written, so it now leaves
            // them out. The single or multipage choice (kWiaIpaTymed) is kept.
            for (WiaPropertyId id : {kWiaIpaDatatype, kWiaIpsXres, kWiaIpsYres, kWiaIpsXpos,
                                     kWiaIpsYpos, kWiaIpsXextent, kWiaIpsYextent}) {
                child->values.erase(id);
            }
        }
        if (pick) {
            chosen.push_back(pick);
        }
        return kWiaOk;
    }

    WiaResult DeviceCommand(std::int32_t, const WiaGuid&, WiaItemRef&) override {
        return kWiaInvalidArgument; // a scanner takes no pictures
    }

    // Each call makes a new storage over the same state, so values written through one are seen
    // through the others.
    std::shared_ptr<WiaPropertyStorage> PropertyStorage() override {
        return std::make_shared<SaneItemStorage>(device_, state_);
    }

    // The transfer shares the item's state and reads it when started, so properties written
    // between this call and the start still count.
    std::shared_ptr<WiaDataTransfer> DataTransfer() override {
        if (state_->root) {
            return nullptr;
        }
        return MakeSaneTransfer(device_, state_);
    }

    // Fills both lists together, because DeviceDlg pairs them by index. The state is copied into
    // the first before it is moved into the second.
    void addChild(std::shared_ptr<ItemState> state) {
        childStates_.push_back(state);
        children_.push_back(std::make_shared<SaneItem>(device_, std::move(state)));
    }

private:
    std::shared_ptr<DeviceState> device_;
    std::shared_ptr<ItemState> state_;
    std::vector<WiaItemRef> children_;
    std::vector<std::shared_ptr<ItemState>> childStates_;
};

} // namespace

// The sources are read once, here. Sources() gives at least one name, so the root has at least one
// image item; a list of two sources gives two.
WiaItemRef MakeRootItem(std::shared_ptr<DeviceState> device) {
    auto rootState = std::make_shared<ItemState>();
    rootState->root = true;
    auto root = std::make_shared<SaneItem>(device, rootState);
    for (const QString& source : Sources(device->options())) {
        auto item = std::make_shared<ItemState>();
        item->source = source;
        root->addChild(std::move(item));
    }
    return root;
}

} // namespace folvane::sanewia
