#pragma once

#include "scan/wia/SaneWiaBridge.h"
#include "scan/wia/WiaLayer.h"

#include <map>
#include <memory>
#include <optional>

// The item tree of a device over SANE: its root item holds one image item per paper source;
// item properties map to the device's mode, resolution, scan area and source, and values the
// device does not offer are refused.
namespace folvane::sanewia {

// One created device: its root item's settings, shared by its items.
struct DeviceState {
    std::shared_ptr<SaneWiaBridge> bridge;
    std::shared_ptr<SaneWiaBridge::Client> client;
    std::optional<QString> handlingSource; // from the document-handling property
    std::int32_t pages = 1;
    QList<sane::OptionDescriptor> options() const { return bridge->options(*client); }
};

struct ItemState {
    bool root = false;
    QString source;
    std::map<WiaPropertyId, std::int32_t> values;

    std::optional<std::int32_t> value(WiaPropertyId id) const {
        const auto found = values.find(id);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
};

// The root item of a created device, with an image item for each of its sources.
WiaItemRef MakeRootItem(std::shared_ptr<DeviceState> device);

} // namespace folvane::sanewia
