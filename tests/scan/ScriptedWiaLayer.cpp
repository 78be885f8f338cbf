/*
 * Plays a WIA scanning layer from a script, so that the code above the interface can be tested
 * without a device. A test fills the layer's devices, their item trees and a queue of transfers;
 * the device manager made here then hands out enumerators, items, property storages and transfers
 * that answer from that data. These objects share one State, through which they reach the layer
 * and log their calls as text in the order they come. Property writes change the scripted items
 * themselves, so a later read, through whichever interface, sees them. A data transfer takes the
 * next script off the queue and feeds its messages to the caller's callback until they run out or
 * the callback cancels.
 */
#include "ScriptedWiaLayer.h"

#include "scan/wia/DibWriter.h"

#include <QTimer>
#include <algorithm>
#include <functional>

namespace folvane::test {

// Children are held by shared pointer, so a test can keep one and change its values or refusals
// after the tree is built.
std::shared_ptr<ScriptedItem> Item(std::string name, std::int32_t typeFlags,
                                   std::vector<std::shared_ptr<ScriptedItem>> children) {
    auto item = std::make_shared<ScriptedItem>();
    item->name = std::move(name);
    item->typeFlags = typeFlags;
    item->children = std::move(children);
    return item;
}

// The builder methods append to messages in call order and return the transfer itself, so that a
// script can be chained. The header travels as raw bytes in the payload, as it would reach a real
// callback, and its message reports 0 percent.
ScriptedTransfer& ScriptedTransfer::header(const WiaGuid& format, std::int32_t bufferSize) {
    WiaDataHeader header;
    header.format = format;
    header.bufferSize = bufferSize;
    const auto bytes = header.bytes();
    messages.push_back({kItMsgDataHeader, 0, {bytes.begin(), bytes.end()}});
    return *this;
}

// Cuts the bytes into bands of bandSize, the last one shorter if they don't divide evenly. The
// percentage is that of the bytes sent once the band is through, rounded down: 10 bytes in bands
// of 4 give bands of 4, 4 and 2 at 40, 80 and 100 percent. Empty bytes add no message at all.
// bandSize must be above zero, or the loop would not advance.
ScriptedTransfer& ScriptedTransfer::data(const std::vector<std::uint8_t>& bytes,
                                         std::size_t bandSize) {
    for (std::size_t at = 0; at < bytes.size(); at += bandSize) {
        const std::size_t end = std::min(bytes.size(), at + bandSize);
        messages.push_back({kItMsgData,
                            static_cast<std::int32_t>(100 * end / bytes.size()),
                            {bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(end)}});
    }
    return *this;
}

ScriptedTransfer& ScriptedTransfer::newPage() {
    messages.push_back({kItMsgNewPage, 0, {}});
    return *this;
}

ScriptedTransfer& ScriptedTransfer::status() {
    messages.push_back({kItMsgStatus, 0, {}});
    return *this;
}

ScriptedTransfer& ScriptedTransfer::termination() {
    messages.push_back({kItMsgTermination, 100, {}});
    return *this;
}

// Scripts a whole batch: the new-page message goes between pages only, never before the first, and
// one termination closes the lot. Two pages give header, data, new page, header, data,
// termination. Each header announces the size of its own page, so pages may differ in length. With
// no pages the script is the termination alone.
ScriptedTransfer ScriptedTransfer::Pages(const std::vector<std::vector<std::uint8_t>>& pages,
                                         std::size_t bandSize, const WiaGuid& format) {
    ScriptedTransfer transfer;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            transfer.newPage();
        }
        transfer.header(format, static_cast<std::int32_t>(pages[i].size()));
        transfer.data(pages[i], bandSize);
    }
    transfer.termination();
    return transfer;
}

// The image item sits directly under the root, so one enumeration of the root's children finds it.
ScriptedDevice Scanner(std::string id, std::string name, std::string imageItem) {
    ScriptedDevice device;
    device.id = std::move(id);
    device.name = std::move(name);
    device.kind = kWiaDeviceTypeScanner;
    device.root = Item("Root", kWiaItemTypeFolder | kWiaItemTypeRoot,
                       {Item(std::move(imageItem), kWiaItemTypeImage | kWiaItemTypeFile)});
    return device;
}

// The image lies one level deeper than a scanner's, inside a folder, so code that looks only at
// the root's children finds no image here.
ScriptedDevice Camera(std::string id, std::string name) {
    ScriptedDevice device;
    device.id = std::move(id);
    device.name = std::move(name);
    device.kind = kWiaDeviceTypeCamera;
    device.root = Item("Root", kWiaItemTypeFolder | kWiaItemTypeRoot,
                       {Item("Photos", kWiaItemTypeFolder, {Item("Photo1", kWiaItemTypeImage)})});
    return device;
}

// What the interface objects share. They hold it by shared pointer, while the layer inside is a
// plain pointer that owns nothing and that the layer's destructor sets to null, so the interfaces
// are for use only while the layer lives.
struct ScriptedWiaLayer::State {
    ScriptedWiaLayer* layer;
    void call(std::string text) { layer->calls.push_back(std::move(text)); }
};

namespace {

using State = ScriptedWiaLayer::State;

// Searches depth first and tests an item before its children, so with duplicate names the first in
// that order wins. A null item is allowed and finds nothing, which covers a device without a root.
ScriptedItem* Find(ScriptedItem* item, const std::string& name) {
    if (item == nullptr) {
        return nullptr;
    }
    if (item->name == name) {
        return item;
    }
    for (const auto& child : item->children) {
        if (ScriptedItem* found = Find(child.get(), name)) {
            return found;
        }
    }
    return nullptr;
}

class Storage final : public WiaPropertyStorage {
public:
    Storage(std::shared_ptr<State> state, std::shared_ptr<ScriptedItem> item)
        : state_(std::move(state)), item_(std::move(item)) {}

    // Gives one value for each id, in the order asked. A property the item lacks comes back as an
    // empty value in its place and the result is still kWiaOk, so the caller must look at each
    // value and not at the result alone.
    WiaResult ReadMultiple(const std::vector<WiaPropertyId>& ids,
                           std::vector<WiaPropertyValue>& values) override {
        state_->call("read " + item_->name);
        values.clear();
        for (WiaPropertyId id : ids) {
            const auto found = item_->values.find(id);
            if (found == item_->values.end()) {
                values.emplace_back(std::monostate{});
            } else {
                values.emplace_back(std::in_place_type<std::int32_t>, found->second);
            }
        }
        return kWiaOk;
    }

    // A refused write doesn't stop the rest: the others are still stored, and the one error is
    // returned at the end. With three writes of which the second is refused, the first and third
    // take effect and the result is kWiaInvalidArgument.
    WiaResult WriteMultiple(const std::vector<WiaPropertyWrite>& writes) override {
        WiaResult result = kWiaOk;
        for (const WiaPropertyWrite& write : writes) {
            // An item can refuse a property whatever the value, or only particular values of it,
            // which lets a test make the caller fall back to another value.
            const bool refused = item_->refusedProperties.contains(write.id) ||
                                 item_->refusedValues.contains({write.id, write.value});
            state_->call("write " + item_->name + " " + std::to_string(write.id) + "=" +
                         std::to_string(write.value) + (refused ? " refused" : ""));
            // Refused writes are recorded too, with the last field false, so a test can see what
            // was tried as well as what took.
            state_->layer->writes.push_back({item_->name, write.id, write.value, !refused});
            if (refused) {
                result = kWiaInvalidArgument;
            } else {
                item_->values[write.id] = write.value;
            }
        }
        return result;
    }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<ScriptedItem> item_;
};

// Device information: the seven properties of one device.
class InfoStorage final : public WiaPropertyStorage {
public:
    // Holds its own copy of the device, so later changes to the layer's list don't show in
    // information already handed out.
    InfoStorage(std::shared_ptr<State> state, ScriptedDevice device)
        : state_(std::move(state)), device_(std::move(device)) {}

    WiaResult ReadMultiple(const std::vector<WiaPropertyId>& ids,
                           std::vector<WiaPropertyValue>& values) override {
        std::string list;
        for (WiaPropertyId id : ids) {
            list += (list.empty() ? "" : ",") + std::to_string(id);
        }
        state_->call("read info " + device_.id + " " + list);
        values.clear();
        for (WiaPropertyId id : ids) {
            switch (id) {
            case kWiaDipDevId:
                values.emplace_back(device_.id);
                break;
            case kWiaDipDevName:
                values.emplace_back(device_.name);
                break;
            case kWiaDipDevType:
                // The kind goes in the high 16 bits and a 1 in the low ones, as the shift binds
                // tighter than the or: a kind of 1 gives 65537. A reader must shift right by 16 to
                // get the kind back.
                values.emplace_back(static_cast<std::int32_t>(device_.kind << 16 | 1));
                break;
            case kWiaDipVendDesc:
                values.emplace_back("Vendor of " + device_.name);
                break;
            case kWiaDipPortName:
                values.emplace_back("port-" + device_.id);
                break;
            default:
                // An id not named above still fills its place, here with an empty string, so that
                // values stay in step with ids.
                values.emplace_back(std::string());
            }
        }
        return kWiaOk;
    }
    // Device information is read-only here, and the attempt leaves no entry in the call log.
    WiaResult WriteMultiple(const std::vector<WiaPropertyWrite>&) override { return kWiaFail; }

private:
    std::shared_ptr<State> state_;
    ScriptedDevice device_;
};

class DeviceEnumerator final : public WiaDeviceInfoEnumerator {
public:
    // Copies the device list when created, so an enumeration under way isn't disturbed when a test
    // adds or removes devices. A new enumerator is needed to see the change.
    explicit DeviceEnumerator(std::shared_ptr<State> state)
        : state_(std::move(state)), devices_(state_->layer->devices) {}
    WiaResult Reset() override {
        state_->call("reset");
        next_ = 0;
        return kWiaOk;
    }
    // At the end of the list it returns kWiaFalse and leaves deviceInfo as it was, so the caller
    // must go by the result.
    WiaResult Next(std::shared_ptr<WiaPropertyStorage>& deviceInfo) override {
        if (next_ >= devices_.size()) {
            return kWiaFalse;
        }
        deviceInfo = std::make_shared<InfoStorage>(state_, devices_[next_++]);
        return kWiaOk;
    }

private:
    std::shared_ptr<State> state_;
    std::vector<ScriptedDevice> devices_;
    std::size_t next_ = 0;
};

class Transfer;

class ItemInterface final : public WiaItemInterface,
                            public std::enable_shared_from_this<ItemInterface> {
public:
    // The device is given only for a root item. Items reached as children, by dialog or by taking
    // a picture get null, which leaves the id and root empty.
    ItemInterface(std::shared_ptr<State> state, std::shared_ptr<ScriptedItem> item,
                  const ScriptedDevice* device)
        : state_(std::move(state)), item_(std::move(item)),
          deviceId_(device != nullptr ? device->id : std::string()),
          root_(device != nullptr ? device->root : nullptr) {}

    WiaResult GetItemType(std::int32_t& typeFlags) override {
        state_->call("type " + item_->name);
        typeFlags = item_->typeFlags;
        return kWiaOk;
    }

    // Defined after ChildEnumerator, since the two classes create each other.
    WiaResult EnumChildItems(std::unique_ptr<WiaItemEnumerator>& children) override;

    WiaResult DeviceDlg(QWidget*, std::int32_t flags, std::int32_t intent,
                        std::vector<WiaItemRef>& chosen) override {
        state_->call("device dialog " + item_->name + " flags=" + std::to_string(flags) +
                     " intent=" + std::to_string(intent));
        const ScriptedDevice* device = nullptr;
        // Looks the device up again by id instead of keeping a pointer into the layer's list, so a
        // dialog choice that a test sets after the device was created still counts.
        for (const ScriptedDevice& candidate : state_->layer->devices) {
            if (candidate.id == deviceId_) {
                device = &candidate;
            }
        }
        // No scripted choice stands for a dialog that was dismissed. A choice that is present but
        // empty is different: it gives kWiaOk with nothing added.
        if (device == nullptr || !device->dialogChoice) {
            return kWiaFalse;
        }
        for (const std::string& name : *device->dialogChoice) {
            if (ScriptedItem* found = Find(root_.get(), name)) {
                // The pointer aims at the found item but shares ownership with the root, so the
                // whole tree stays alive as long as the chosen item is held.
                chosen.push_back(std::make_shared<ItemInterface>(
                    state_, std::shared_ptr<ScriptedItem>(root_, found), nullptr));
            }
        }
        return kWiaOk;
    }

    WiaResult DeviceCommand(std::int32_t flags, const WiaGuid& command,
                            WiaItemRef& newItem) override {
        state_->call(std::string("command ") + item_->name + " flags=" + std::to_string(flags) +
                     (command == kWiaCmdTakePicture ? " take-picture" : " other"));
        // The scripted picture is handed out as it is and is not added to the item's children, so
        // a later enumeration shows it only if the test put it there as well.
        if (item_->takePictureGives) {
            newItem = std::make_shared<ItemInterface>(state_, item_->takePictureGives, nullptr);
            return kWiaOk;
        }
        return kWiaInvalidArgument;
    }

    // Each call makes a new storage over the same item, so what one storage writes another reads.
    std::shared_ptr<WiaPropertyStorage> PropertyStorage() override {
        if (!item_->hasPropertyStorage) {
            return nullptr;
        }
        return std::make_shared<Storage>(state_, item_);
    }

    std::shared_ptr<WiaDataTransfer> DataTransfer() override;

    std::shared_ptr<State> state_;
    std::shared_ptr<ScriptedItem> item_;
    std::string deviceId_;
    std::shared_ptr<ScriptedItem> root_;
};

class ChildEnumerator final : public WiaItemEnumerator {
public:
    ChildEnumerator(std::shared_ptr<State> state, std::shared_ptr<ScriptedItem> parent)
        : state_(std::move(state)), parent_(std::move(parent)) {}
    WiaResult Next(WiaItemRef& item) override {
        if (next_ >= parent_->children.size()) {
            return kWiaFalse;
        }
        item = std::make_shared<ItemInterface>(state_, parent_->children[next_++], nullptr);
        return kWiaOk;
    }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<ScriptedItem> parent_;
    std::size_t next_ = 0;
};

WiaResult ItemInterface::EnumChildItems(std::unique_ptr<WiaItemEnumerator>& children) {
    state_->call("children " + item_->name);
    children = std::make_unique<ChildEnumerator>(state_, item_);
    return kWiaOk;
}

// Plays the next scripted transfer to the callback, at once or one message per event-loop turn.
class Transfer final : public WiaDataTransfer, public std::enable_shared_from_this<Transfer> {
public:
    Transfer(std::shared_ptr<State> state, std::string item)
        : state_(std::move(state)), item_(std::move(item)) {}

    // Takes the next script off the layer's queue, so transfers are used up in the order the test
    // queued them, whichever item asks. With an empty queue it reports kWiaFail at once and plays
    // nothing. Otherwise a synchronous run calls finished before this method returns, while an
    // asynchronous one returns first, so the callback must live until finished is called.
    void GetBandedData(const WiaDataTransferInfo& info, WiaDataCallback& callback,
                       std::function<void(WiaResult)> finished) override {
        ScriptedWiaLayer& layer = *state_->layer;
        state_->call("transfer " + item_ + " info=" + std::to_string(info.size) + "," +
                     std::to_string(info.bufferSize));
        if (layer.transfers.empty()) {
            finished(kWiaFail);
            return;
        }
        script_ = std::move(layer.transfers.front());
        layer.transfers.pop_front();
        callback_ = &callback;
        finished_ = std::move(finished);
        // Stays false until end() runs, which lets a test tell whether a transfer is still under
        // way.
        layer.transferFinished = false;
        if (layer.asynchronous) {
            step(shared_from_this());
        } else {
            while (next_ < script_.messages.size() && !cancelled_) {
                play();
            }
            end();
        }
    }

private:
    // The lambda holds a shared pointer to the transfer, so it lives on between turns even if the
    // caller lets go of it. The end takes a turn of its own: three messages take four turns, and
    // even an empty script finishes only after control has gone back to the event loop.
    static void step(std::shared_ptr<Transfer> self) {
        QTimer::singleShot(0, [self] {
            if (self->next_ < self->script_.messages.size() && !self->cancelled_) {
                self->play();
                step(self);
            } else {
                self->end();
            }
        });
    }

    // A message without bytes is passed as a null pointer with length 0. Only the answer kWiaFalse
    // cancels; other answers are ignored and the script goes on.
    void play() {
        const ScriptedMessage& message = script_.messages[next_++];
        const WiaResult answer = callback_->BandedDataCallback(
            message.message, 0, message.percent, 0, static_cast<std::int32_t>(message.bytes.size()),
            message.bytes.empty() ? nullptr : message.bytes.data());
        if (answer == kWiaFalse) {
            state_->call("cancelled");
            // Only marks the transfer; the loop or the next turn sees the mark, plays no further
            // message and goes to end().
            cancelled_ = true;
        }
    }

    // The layer is marked finished before the caller hears of it, so code run from finished
    // already sees the transfer as over.
    void end() {
        state_->layer->transferFinished = true;
        state_->call("transfer ended");
        auto finished = std::move(finished_);
        // A cancel turns only a successful result into kWiaCancelled. If the script sets an error
        // as its result, that error is reported even after a cancel.
        finished(cancelled_ && script_.result == kWiaOk ? kWiaCancelled : script_.result);
    }

    std::shared_ptr<State> state_;
    std::string item_;
    ScriptedTransfer script_;
    std::size_t next_ = 0;
    bool cancelled_ = false;
    WiaDataCallback* callback_ = nullptr;
    std::function<void(WiaResult)> finished_;
};

std::shared_ptr<WiaDataTransfer> ItemInterface::DataTransfer() {
    if (!item_->hasDataTransfer) {
        return nullptr;
    }
    return std::make_shared<Transfer>(state_, item_->name);
}

// Counts itself in on creation and out on destruction, so registrationsHeld is back to zero only
// when the registrations have all been released.
class Registration final : public WiaEventRegistration {
public:
    explicit Registration(std::shared_ptr<State> state) : state_(std::move(state)) {
        ++state_->layer->registrationsHeld;
    }
    ~Registration() override { --state_->layer->registrationsHeld; }

private:
    std::shared_ptr<State> state_;
};

class DeviceManager final : public WiaDeviceManager {
public:
    explicit DeviceManager(std::shared_ptr<State> state) : state_(std::move(state)) {}

    WiaResult EnumDeviceInfo(std::int32_t flags,
                             std::unique_ptr<WiaDeviceInfoEnumerator>& devices) override {
        state_->call("enumerate flags=" + std::to_string(flags));
        devices = std::make_unique<DeviceEnumerator>(state_);
        return kWiaOk;
    }

    // An unknown id and a device set to fail give the same kWiaDeviceGone, and rootItem is left
    // alone in both cases.
    WiaResult CreateDevice(const std::string& deviceId, WiaItemRef& rootItem) override {
        state_->call("create " + deviceId);
        for (const ScriptedDevice& device : state_->layer->devices) {
            if (device.id == deviceId && !device.createFails) {
                rootItem = std::make_shared<ItemInterface>(state_, device.root, &device);
                return kWiaOk;
            }
        }
        return kWiaDeviceGone;
    }

    // The scripted id is returned without a check against the device list, so a test can also
    // choose a device that CreateDevice won't find.
    WiaResult SelectDeviceDlgID(QWidget*, std::int32_t deviceType, std::int32_t flags,
                                std::string& deviceId) override {
        state_->call("select dialog type=" + std::to_string(deviceType) +
                     " flags=" + std::to_string(flags));
        if (!state_->layer->selectDialogChoice) {
            return kWiaFalse;
        }
        deviceId = *state_->layer->selectDialogChoice;
        return kWiaOk;
    }

    // The callback is not kept, so registering here never leads to an event; what a test can see
    // is the log entry and the number of registrations held.
    WiaResult
    RegisterEventCallbackInterface(std::int32_t flags, const std::string& deviceId,
                                   const WiaGuid& event, std::shared_ptr<WiaEventCallback>,
                                   std::unique_ptr<WiaEventRegistration>& registration) override {
        const char* name = event == kWiaEventItemCreated   ? "item-created"
                           : event == kWiaEventItemDeleted ? "item-deleted"
                           : event == kWiaEventTreeUpdated ? "tree-updated"
                                                           : "other";
        state_->call(std::string("register ") + name + " flags=" + std::to_string(flags) +
                     " device=" + deviceId);
        registration = std::make_unique<Registration>(state_);
        return kWiaOk;
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace

ScriptedWiaLayer::ScriptedWiaLayer() : state_(std::make_shared<State>(State{this})) {}

ScriptedWiaLayer::~ScriptedWiaLayer() {
    state_->layer = nullptr;
}

bool ScriptedWiaLayer::Initialize() {
    calls.push_back("initialize");
    return true;
}

void ScriptedWiaLayer::Uninitialize() {
    calls.push_back("uninitialize");
}

// The call is logged before availability is checked, so a failed attempt shows in the log as well.
std::shared_ptr<WiaDeviceManager> ScriptedWiaLayer::CreateDeviceManager() {
    calls.push_back("device manager");
    if (!available) {
        return nullptr;
    }
    return std::make_shared<DeviceManager>(state_);
}

// Searches the devices in list order, so a name they share, such as Root, gives the first device's
// item. The pointer is not an owning one and is good only while that item's tree is.
ScriptedItem* ScriptedWiaLayer::findItem(const std::string& name) {
    for (const ScriptedDevice& device : devices) {
        if (ScriptedItem* found = Find(device.root.get(), name)) {
            return found;
        }
    }
    return nullptr;
}

std::vector<std::uint8_t> DibOf(const PageImage& page, std::int32_t dotsPerInch) {
    return DibOfPageImage(page, dotsPerInch);
}

// Differs from DibOf only in passing true as the last argument.
std::vector<std::uint8_t> GreyDibOf(const PageImage& page, std::int32_t dotsPerInch) {
    return DibOfPageImage(page, dotsPerInch, true);
}

} // namespace folvane::test
