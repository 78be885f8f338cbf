#pragma once

#include "imaging/BmpReader.h"
#include "pdf/PageParams.h"
#include "scan/common/TransferLane.h"
#include "scan/wia/WiaLayer.h"

#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace folvane {

class TWiaDataCallBack;

enum class TWiaDeviceKind : std::uint8_t { KindScanner = 0, KindCamera = 1, KindVideo = 2 };

// One device as the enumeration found it.
struct TWiaDeviceInfo {
    std::string Name;
    std::string Id;
    TWiaDeviceKind Kind = TWiaDeviceKind::KindScanner;
    std::string Driver;
    std::string Port;
    std::string Server;
    std::string Vendor;
};

// One node of a device's item tree.
struct TWiaItem {
    WiaItemRef Item;
    std::vector<std::unique_ptr<TWiaItem>> SubItems; // in the order the device gives them
    std::int32_t TypeFlags = 0;

    bool isImage() const { return (TypeFlags & kWiaItemTypeImage) != 0; }
    bool isFolder() const { return (TypeFlags & kWiaItemTypeFolder) != 0; }
};

// The program's access to scanners through the acquisition layer: the device list, the connected
// device with its item tree, property writes, the two dialogs and the banded transfer whose
// pages are decoded and handed to the image handler. Used on the window thread only. Without a
// device manager the engine is inert: every operation does nothing and answers false or 0.
class TWiaEngine {
public:
    // Called for every delivered page with the decoded bitmap; answers the record of the page
    // made from it, or none.
    using ImageHandlerFunction = std::function<PageParams*(DecodedPage& bitmap)>;
    // The same for a page taken in memory as the layer holds it, shared with the layer.
    using SharedImageHandlerFunction =
        std::function<PageParams*(const std::shared_ptr<const DecodedPage>& page)>;
    // Asked after every message of a transfer with its percentage; false asks for a cancel.
    using ProgressHandlerFunction = std::function<bool(int percent)>;

    TWiaEngine(WiaPlatform& platform, QObject* owner);
    ~TWiaEngine();
    TWiaEngine(const TWiaEngine&) = delete;
    TWiaEngine& operator=(const TWiaEngine&) = delete;

    // Connects device 0 first when nothing is connected, enumerates when the list is empty.
    int DeviceCount();
    // None for an index outside the list; enumerates when the list is empty.
    const TWiaDeviceInfo* DeviceInfo(int index);
    void EnsureConnected();
    bool ConnectDevice(int index);
    bool SelectDeviceDialog();
    bool AcquireDialog(bool useCommonDialog);
    bool SetDeviceProperty(WiaPropertyId id, std::int32_t value);
    // On the item, or on the first image item of the device when none is given.
    bool SetItemProperty(WiaPropertyId id, std::int32_t value, TWiaItem* item = nullptr);
    // Transfers pages from the item (or the first image item). `finished` is called once, when
    // the transfer has ended, with true exactly when it succeeded; at once when it cannot start.
    // A second transfer while one runs is refused.
    void Transfer(TWiaItem* item, bool multipage, std::function<void(bool ok)> finished);
    bool transferRunning() const { return static_cast<bool>(running_); }

    static void BuildItemTree(TWiaItem& item);
    // The first image item under the item, searching into folders only, depth first.
    static TWiaItem* FirstImageItem(TWiaItem* item);

    // The delivery step of a transfer: decodes one page's bytes by the header's format into
    // TargetBitmap (a page without pixels when they cannot be decoded) and hands it to the
    // image handler. The decoding runs away from the window thread, the handing over on it, in
    // the order the pages came; the transfer's end is told after its last page.
    void DeliverPage(const WiaDataHeader& header, std::vector<std::uint8_t> bytes, bool refused);
    // The same for a page the layer hands over in memory (with TakePagesInMemory): the page goes
    // to SharedImageHandler as it is, with the record its bitmap of that depth would have given,
    // in order with the decoded pages.
    void DeliverPageInMemory(std::shared_ptr<const DecodedPage> page, int bitsPerPixel);

    bool OleInitialised = false;
    std::shared_ptr<WiaDeviceManager> DeviceManager;
    std::vector<std::unique_ptr<TWiaDeviceInfo>> DeviceList;
    std::unique_ptr<TWiaItem> DeviceItem;
    QObject* DialogOwner = nullptr;
    ImageHandlerFunction ImageHandler;
    SharedImageHandlerFunction SharedImageHandler;
    // Set: a layer that holds its pages in memory hands them over so, without a bitmap to make,
    // join and decode; they go to SharedImageHandler instead of TargetBitmap and ImageHandler.
    bool TakePagesInMemory = false;
    ProgressHandlerFunction ProgressHandler;
    // Asked before each decoded page is handed over; false drops it, and the pages after it,
    // as a cancel asked for after the page's bytes came.
    std::function<bool()> KeepDelivering;
    std::array<std::unique_ptr<WiaEventRegistration>, 3> EventRegistrations;
    bool IssueTakePicture = true;
    int ConnectedIndex = 0;
    DecodedPage* TargetBitmap = nullptr;
    // What the layer answered at the end of the last transfer, to tell a cancel from a failure.
    WiaResult LastTransferResult = kWiaOk;

private:
    struct RunningTransfer;

    void EnumerateDevices();
    QWidget* DialogParent() const;

    void HandOver(DecodedPage page, const PageParams& decoded, bool isJpeg);
    // Whether a page that came in may be handed over now; stops or fails the transfer when not.
    bool MayHandOver(const std::weak_ptr<RunningTransfer>& running);
    static void TakeDecoded(PageParams& record, const PageParams& decoded);

    WiaPlatform& platform_;
    std::shared_ptr<RunningTransfer> running_;
    QObject answers_; // where the decoded pages come back, on the window thread
    TransferLane decoding_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace folvane
