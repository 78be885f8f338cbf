#pragma once

// An acquisition layer played from a script: devices with item trees, property refusals, dialog
// answers and transfers made of messages, with every call recorded in order.

#include "imaging/PageImage.h"
#include "scan/wia/WiaLayer.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace folvane::test {

struct ScriptedItem {
    std::string name;
    std::int32_t typeFlags = kWiaItemTypeImage;
    std::vector<std::shared_ptr<ScriptedItem>> children;
    std::set<WiaPropertyId> refusedProperties;                      // every value refused
    std::set<std::pair<WiaPropertyId, std::int32_t>> refusedValues; // these values refused
    std::map<WiaPropertyId, std::int32_t> values;                   // what the item holds now
    bool hasPropertyStorage = true;
    bool hasDataTransfer = true;
    std::shared_ptr<ScriptedItem> takePictureGives; // the item a take-picture command makes
};
std::shared_ptr<ScriptedItem> Item(std::string name, std::int32_t typeFlags,
                                   std::vector<std::shared_ptr<ScriptedItem>> children = {});

struct ScriptedMessage {
    std::int32_t message = kItMsgStatus;
    std::int32_t percent = 0;
    std::vector<std::uint8_t> bytes;
};

// One banded transfer as the device plays it, and the answer it ends with.
struct ScriptedTransfer {
    std::vector<ScriptedMessage> messages;
    WiaResult result = kWiaOk;

    ScriptedTransfer& header(const WiaGuid& format, std::int32_t bufferSize);
    ScriptedTransfer& data(const std::vector<std::uint8_t>& bytes, std::size_t bandSize);
    ScriptedTransfer& newPage();
    ScriptedTransfer& status();
    ScriptedTransfer& termination();
    // Each page as a header and its bytes in bands of `bandSize`, a new-page message between
    // pages, then the end.
    static ScriptedTransfer Pages(const std::vector<std::vector<std::uint8_t>>& pages,
                                  std::size_t bandSize,
                                  const WiaGuid& format = kWiaImgFmtMemoryBmp);
};

struct ScriptedDevice {
    std::string id;
    std::string name;
    std::int32_t kind = kWiaDeviceTypeScanner; // the high 16 bits of the device type
    std::shared_ptr<ScriptedItem> root;
    bool createFails = false;
    // The items the acquisition dialog gives by name; none: the user cancels it.
    std::optional<std::vector<std::string>> dialogChoice;
};
// A scanner whose root folder holds one image item.
ScriptedDevice Scanner(std::string id, std::string name, std::string imageItem = "Flatbed");
ScriptedDevice Camera(std::string id, std::string name);

struct RecordedWrite {
    std::string item;
    WiaPropertyId id;
    std::int32_t value;
    bool accepted;
    bool operator==(const RecordedWrite&) const = default;
};

class ScriptedWiaLayer final : public WiaPlatform {
public:
    ScriptedWiaLayer();
    ~ScriptedWiaLayer() override;

    bool Initialize() override;
    void Uninitialize() override;
    std::shared_ptr<WiaDeviceManager> CreateDeviceManager() override;

    // The script: change it at any moment.
    bool available = true;
    std::vector<ScriptedDevice> devices;
    std::optional<std::string> selectDialogChoice; // none: the user cancels
    std::deque<ScriptedTransfer> transfers;        // one played per transfer, in order
    bool asynchronous = false; // each message through the event loop rather than at once

    // What happened, in order.
    std::vector<std::string> calls;
    std::vector<RecordedWrite> writes;
    int registrationsHeld = 0;
    bool transferFinished = true;

    ScriptedItem* findItem(const std::string& name);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A device-independent bitmap of a page, rows bottom up: a 1-bit page with the palette (white,
// black), or a colour page as 24-bit.
std::vector<std::uint8_t> DibOf(const PageImage& page, std::int32_t dotsPerInch = 300);
// An 8-bit grey bitmap of a colour page's green channel.
std::vector<std::uint8_t> GreyDibOf(const PageImage& page, std::int32_t dotsPerInch = 300);

} // namespace folvane::test
