#pragma once

// The image-acquisition layer the WIA engine runs against: a device manager, devices as trees of
// items, property storage addressed by property id and a banded in-memory data transfer with its
// callback messages. On Windows this is the system's WIA 1.0 service; elsewhere a layer with the
// same operations takes its place (over SANE, or scripted for tests).

#include "imaging/BmpReader.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class QWidget;

namespace folvane {

// The answer of every layer call. Only kWiaOk is success; kWiaFalse is the callback's request to
// cancel and the "no (more) items" answer of enumerators; anything else is a failure.
using WiaResult = std::int32_t;
inline constexpr WiaResult kWiaOk = 0;
inline constexpr WiaResult kWiaFalse = 1;
inline constexpr WiaResult kWiaFail = static_cast<WiaResult>(0x80004005u);
inline constexpr WiaResult kWiaCancelled = static_cast<WiaResult>(0x80004004u); // aborted
inline constexpr WiaResult kWiaDeviceGone = static_cast<WiaResult>(0x80210005u);
inline constexpr WiaResult kWiaPaperJam = static_cast<WiaResult>(0x80210002u);
inline constexpr WiaResult kWiaPaperEmpty = static_cast<WiaResult>(0x80210003u);
inline constexpr WiaResult kWiaInvalidArgument = static_cast<WiaResult>(0x80070057u);

// A 128-bit identifier of a transfer format, an event or a device command.
struct WiaGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    bool operator==(const WiaGuid&) const = default;
    // The 16 bytes as they lie in memory on a little-endian machine.
    void writeTo(std::uint8_t* bytes) const;
    static WiaGuid ReadFrom(const std::uint8_t* bytes);
};

inline constexpr WiaGuid kWiaEventItemCreated{
    0x4C8F4EF5, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
inline constexpr WiaGuid kWiaEventItemDeleted{
    0x1D22A559, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
inline constexpr WiaGuid kWiaEventTreeUpdated{
    0xC9859B91, 0x4AB2, 0x4CD6, {0xA1, 0xFC, 0x58, 0x2E, 0xEC, 0x55, 0xE5, 0x85}};
inline constexpr WiaGuid kWiaCmdTakePicture{
    0xAF933CAC, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline constexpr WiaGuid kWiaImgFmtMemoryBmp{
    0xB96B3CAA, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr WiaGuid kWiaImgFmtBmp{
    0xB96B3CAB, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr WiaGuid kWiaImgFmtJpeg{
    0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

using WiaPropertyId = std::uint32_t;

// Device information properties, read from each enumerated device.
inline constexpr WiaPropertyId kWiaDipDevId = 2;
inline constexpr WiaPropertyId kWiaDipVendDesc = 3;
inline constexpr WiaPropertyId kWiaDipDevType = 5;
inline constexpr WiaPropertyId kWiaDipPortName = 6;
inline constexpr WiaPropertyId kWiaDipDevName = 7;
inline constexpr WiaPropertyId kWiaDipServerName = 8;
inline constexpr WiaPropertyId kWiaDipDriverVersion = 15;

// Device (root item) properties.
inline constexpr WiaPropertyId kWiaDpsDocumentHandlingSelect = 3088;
inline constexpr WiaPropertyId kWiaDpsPages = 3096;
// Item properties.
inline constexpr WiaPropertyId kWiaIpaDatatype = 4103;
inline constexpr WiaPropertyId kWiaIpaTymed = 4108;
inline constexpr WiaPropertyId kWiaIpsXres = 6147;
inline constexpr WiaPropertyId kWiaIpsYres = 6148;
inline constexpr WiaPropertyId kWiaIpsXpos = 6149;
inline constexpr WiaPropertyId kWiaIpsYpos = 6150;
inline constexpr WiaPropertyId kWiaIpsXextent = 6151;
inline constexpr WiaPropertyId kWiaIpsYextent = 6152;

// Values of those properties.
inline constexpr std::int32_t kWiaDataThreshold = 0;
inline constexpr std::int32_t kWiaDataGrayscale = 2;
inline constexpr std::int32_t kWiaDataColor = 3;
inline constexpr std::int32_t kTymedCallback = 128;
inline constexpr std::int32_t kTymedMultipageCallback = 512;
inline constexpr std::int32_t kDocumentHandlingFeeder = 1;
inline constexpr std::int32_t kDocumentHandlingFlatbed = 2;
inline constexpr std::int32_t kDocumentHandlingAutoAdvance = 0x200;

// Device types: the high 16 bits of the device type property.
inline constexpr std::int32_t kWiaDeviceTypeScanner = 1;
inline constexpr std::int32_t kWiaDeviceTypeCamera = 2;
inline constexpr std::int32_t kWiaDeviceTypeVideo = 3;

// Item type flags.
inline constexpr std::int32_t kWiaItemTypeImage = 0x00000001;
inline constexpr std::int32_t kWiaItemTypeFile = 0x00000002;
inline constexpr std::int32_t kWiaItemTypeFolder = 0x00000004;
inline constexpr std::int32_t kWiaItemTypeRoot = 0x00000008;

// Flags of the calls.
inline constexpr std::int32_t kWiaDevInfoEnumLocal = 16;
inline constexpr std::int32_t kWiaSelectDeviceNoDefault = 1;
inline constexpr std::int32_t kWiaDeviceDialogUseCommonUi = 4;

// Messages of the banded data callback.
enum WiaCallbackMessage : std::int32_t {
    kItMsgDataHeader = 1,
    kItMsgData = 2,
    kItMsgStatus = 3,
    kItMsgTermination = 4,
    kItMsgNewPage = 5,
};

// The 28-byte header that the data-header message carries: its own size, the format of the data,
// the size of the whole transfer and the page count, each integer little-endian.
inline constexpr std::size_t kWiaDataHeaderSize = 28;
struct WiaDataHeader {
    std::int32_t size = static_cast<std::int32_t>(kWiaDataHeaderSize);
    WiaGuid format;
    std::int32_t bufferSize = 0;
    std::int32_t pageCount = 0;

    std::array<std::uint8_t, kWiaDataHeaderSize> bytes() const;
    static WiaDataHeader FromBytes(const std::uint8_t* bytes);
};

// A property value as the storage gives it: a number, a text, or nothing.
using WiaPropertyValue = std::variant<std::monostate, std::int32_t, std::string>;

struct WiaPropertyWrite {
    WiaPropertyId id;
    std::int32_t value;
};

// The properties of a device or an item. Any answer but kWiaOk is a refusal.
class WiaPropertyStorage {
public:
    virtual ~WiaPropertyStorage() = default;
    // Reads the properties in the order given; on success `values` has one entry per id.
    virtual WiaResult ReadMultiple(const std::vector<WiaPropertyId>& ids,
                                   std::vector<WiaPropertyValue>& values) = 0;
    virtual WiaResult WriteMultiple(const std::vector<WiaPropertyWrite>& writes) = 0;
};

// Receives a banded transfer's messages, one at a time, on the window thread. `data` holds
// `length` bytes (the 28 header bytes for the data-header message). Answering kWiaFalse asks
// the transfer to cancel.
class WiaDataCallback {
public:
    virtual ~WiaDataCallback() = default;
    virtual WiaResult BandedDataCallback(std::int32_t message, std::int32_t status,
                                         std::int32_t percentComplete, std::int32_t offset,
                                         std::int32_t length, const std::uint8_t* data) = 0;

    // Beyond the acquisition interface, for a layer that holds each page's pixels in memory:
    // whether this callback takes such pages as they are, instead of their bitmaps' bytes. Asked
    // once, when the transfer starts.
    virtual bool TakesPagesInMemory() const { return false; }
    // One whole page as the layer holds it, in place of its data-header, data and new-page
    // messages: the pixels, and the depth of the bitmap that would have carried them (1, 8 or 24
    // bits per pixel). Answers as BandedDataCallback does.
    virtual WiaResult PageInMemoryCallback(const std::shared_ptr<const DecodedPage>& /*page*/,
                                           int /*bitsPerPixel*/, std::int32_t /*percentComplete*/) {
        return kWiaFail;
    }
};

// How the transfer is asked for: the structure's size and a band size of 0 leave the choice of
// band to the driver.
struct WiaDataTransferInfo {
    std::uint32_t size = 28;
    std::uint32_t section = 0;
    std::uint32_t bufferSize = 0;
    bool doubleBuffer = false;
};

// The banded data transfer of an item. The transfer runs while the window thread goes on with
// its messages: it returns at once, its callback receives the messages on the window thread one
// at a time, and `finished` is called once, on the window thread, with the transfer's outcome
// (kWiaOk when it succeeded). The callback object must live until then.
class WiaDataTransfer {
public:
    virtual ~WiaDataTransfer() = default;
    virtual void GetBandedData(const WiaDataTransferInfo& info, WiaDataCallback& callback,
                               std::function<void(WiaResult)> finished) = 0;
};

class WiaItemInterface;
using WiaItemRef = std::shared_ptr<WiaItemInterface>;

// The children of an item, one per call; any answer but kWiaOk ends the enumeration.
class WiaItemEnumerator {
public:
    virtual ~WiaItemEnumerator() = default;
    virtual WiaResult Next(WiaItemRef& item) = 0;
};

// One item of a device: the root item stands for the device itself.
class WiaItemInterface {
public:
    virtual ~WiaItemInterface() = default;
    virtual WiaResult GetItemType(std::int32_t& typeFlags) = 0;
    virtual WiaResult EnumChildItems(std::unique_ptr<WiaItemEnumerator>& children) = 0;
    // The device's acquisition dialog; on success `chosen` holds the items to transfer.
    virtual WiaResult DeviceDlg(QWidget* parent, std::int32_t flags, std::int32_t intent,
                                std::vector<WiaItemRef>& chosen) = 0;
    // A device command; a command that makes an item gives it in `newItem`.
    virtual WiaResult DeviceCommand(std::int32_t flags, const WiaGuid& command,
                                    WiaItemRef& newItem) = 0;
    // The item's other interfaces; none when the item has no such interface.
    virtual std::shared_ptr<WiaPropertyStorage> PropertyStorage() = 0;
    virtual std::shared_ptr<WiaDataTransfer> DataTransfer() = 0;
};

// The devices of the machine, one property storage (the device information) per call.
class WiaDeviceInfoEnumerator {
public:
    virtual ~WiaDeviceInfoEnumerator() = default;
    virtual WiaResult Reset() = 0;
    virtual WiaResult Next(std::shared_ptr<WiaPropertyStorage>& deviceInfo) = 0;
};

// Receives device events.
class WiaEventCallback {
public:
    virtual ~WiaEventCallback() = default;
    virtual WiaResult ImageEventCallback(const WiaGuid& event, const std::string& deviceId) = 0;
};

// Held to keep an event registration; releasing it ends the registration.
class WiaEventRegistration {
public:
    virtual ~WiaEventRegistration() = default;
};

class WiaDeviceManager {
public:
    virtual ~WiaDeviceManager() = default;
    virtual WiaResult EnumDeviceInfo(std::int32_t flags,
                                     std::unique_ptr<WiaDeviceInfoEnumerator>& devices) = 0;
    virtual WiaResult CreateDevice(const std::string& deviceId, WiaItemRef& rootItem) = 0;
    // The device selection dialog; on success `deviceId` is the chosen device's id.
    virtual WiaResult SelectDeviceDlgID(QWidget* parent, std::int32_t deviceType,
                                        std::int32_t flags, std::string& deviceId) = 0;
    // An empty device id registers for every device.
    virtual WiaResult
    RegisterEventCallbackInterface(std::int32_t flags, const std::string& deviceId,
                                   const WiaGuid& event, std::shared_ptr<WiaEventCallback> callback,
                                   std::unique_ptr<WiaEventRegistration>& registration) = 0;
};

// The service itself: started and ended around the engine's life, and the maker of the device
// manager (none when the service is not available).
class WiaPlatform {
public:
    virtual ~WiaPlatform() = default;
    virtual bool Initialize() = 0;
    virtual void Uninitialize() = 0;
    virtual std::shared_ptr<WiaDeviceManager> CreateDeviceManager() = 0;
    // Beyond the acquisition interface: options of the devices by their own names, for every
    // transfer that follows. False when the layer has no such names.
    virtual bool SetNamedOptions(const QList<QPair<QString, QVariant>>& /*options*/) {
        return false;
    }
    // What went wrong in the last transfer that failed, in words for the user; empty when the
    // layer cannot tell.
    virtual QString LastTransferProblem() const { return {}; }
};

} // namespace folvane
