/*
 * Connects to a WIA device, mirrors its items as a tree and runs one transfer at a time, handing
 * over decoded pages. The transfer's callback passes page bytes to the engine, which posts them to
 * the decoding lane; the decoded page then goes to a handler that returns the record to fill in.
 * The end of the transfer goes through the same lane, so it is reported after the last page. A
 * shared alive flag and weak references to the running transfer let late answers arrive after the
 * engine or the transfer has gone.
 */
#include "TWiaEngine.h"

#include "DibWriter.h"
#include "TWiaDataCallBack.h"
#include "codecs/PageImageView.h"

#include <QImage>
#include <QObject>
#include <QWidget>

namespace folvane {
namespace {

// Answers every device event and changes nothing: the registrations only keep the engine known
// to the service.
class TWiaEventCallBack final : public WiaEventCallback {
public:
    explicit TWiaEventCallBack(TWiaEngine& engine) : engine_(&engine) {}
    WiaResult ImageEventCallback(const WiaGuid&, const std::string&) override { return kWiaOk; }

private:
    [[maybe_unused]] TWiaEngine* engine_;
};

std::string Text(const WiaPropertyValue& value) {
    // get_if gives null for a value of another type, which reads as empty text instead of
    // throwing.
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? *text : std::string();
}

TWiaDeviceKind KindOf(const WiaPropertyValue& value) {
    const auto* type = std::get_if<std::int32_t>(&value);
    // The device type is in the upper 16 bits: 0x00020001 gives 2, whatever the lower half says.
    // The unsigned cast keeps a set top bit from being smeared down by the shift. A value that is
    // not an integer counts as type 0 and ends in the default case.
    switch (type != nullptr ? static_cast<std::uint32_t>(*type) >> 16 : 0) {
    case kWiaDeviceTypeCamera:
        return TWiaDeviceKind::KindCamera;
    case kWiaDeviceTypeVideo:
        return TWiaDeviceKind::KindVideo;
    default:
        return TWiaDeviceKind::KindScanner;
    }
}

// The bits per sample and samples per pixel of the delivered data, from the depth its bitmap
// information header gives.
void RecordDeliveredLayout(const std::vector<std::uint8_t>& bytes, std::size_t headerAt,
                           PageParams& record) {
    // The depth field ends at most 16 bytes into the header, so shorter data leaves the record
    // untouched.
    if (bytes.size() < headerAt + 16) {
        return;
    }
    const std::uint32_t headerSize = bytes[headerAt] | bytes[headerAt + 1] << 8;
    // The 12-byte core header has 16-bit width and height, which puts its depth at offset 10; in
    // the longer headers it is at 14. In a BMP file with a 40-byte header, headerAt is 14 and the
    // depth is read at byte 28.
    const std::size_t depthAt = headerAt + (headerSize == 12 ? 10 : 14);
    const int depth = bytes[depthAt] | bytes[depthAt + 1] << 8;
    // Depth 1 is recorded as 1 bit and 1 sample, depth 8 as 8 and 1, and depths 24 and 32 both as
    // 8 and 3.
    record.BitsPerSample = depth <= 8 ? depth : 8;
    record.SamplesPerPixel = depth <= 8 ? 1 : 3;
}

// The marker segments of JPEG data in front of its first scan (APPn and comments).
std::vector<JpegMarkerSegment> MarkerSegments(const std::vector<std::uint8_t>& bytes) {
    std::vector<JpegMarkerSegment> segments;
    std::size_t at = 2; // after the start-of-image marker
    // Four bytes are needed for a step: 0xFF, the marker code and the two length bytes.
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        const std::uint8_t marker = bytes[at + 1];
        // The length is big-endian and counts its own two bytes but not the marker. For a segment
        // at 2 with length 16, the payload is bytes 6 to 19 and the next marker is expected at 20.
        const std::size_t length = static_cast<std::size_t>(bytes[at + 2] << 8 | bytes[at + 3]);
        // 0xDA starts the scan, after which the bytes are no longer a chain of segments. A length
        // below 2 would put the payload's end before its start, and one past the data would read
        // beyond the buffer.
        if (marker == 0xDA || length < 2 || at + 2 + length > bytes.size()) {
            break;
        }
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            segments.push_back(JpegMarkerSegment{
                marker, std::vector<std::uint8_t>(
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + length))});
        }
        at += 2 + length;
    }
    return segments;
}

// Decodes to 24-bit pixels whatever the JPEG holds and fills the record with what the pixels no
// longer show: whether it was grey, its colour space and its marker segments. Unreadable data
// throws, which DecodeDelivery turns into a page without pixels.
DecodedPage DecodeJpeg(const std::vector<std::uint8_t>& bytes, PageParams& record) {
    const QImage decoded = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "JPEG");
    if (decoded.isNull()) {
        throw ImagingError("not readable JPEG data");
    }
    // The size is checked before the conversion and the page image below take memory for the
    // picture again.
    PageImage::CheckSize(decoded.width(), decoded.height(), PixelLayout::Bgr24);
    // Asked of the decoded image, because after the conversion to RGB888 a grey picture looks like
    // a colour one.
    const bool grey = decoded.format() == QImage::Format_Grayscale8;
    const QImage rgb = decoded.convertToFormat(QImage::Format_RGB888);
    PageImage image(rgb.width(), rgb.height(), PixelLayout::Bgr24);
    for (int y = 0; y < rgb.height(); ++y) {
        // QImage's RGB888 stores red first and Bgr24 blue first. Rows are copied one by one
        // because the two images may pad their rows differently.
        CopySwappingRedAndBlue(rgb.constScanLine(y), image.row(y), rgb.width());
    }
    DecodedPage page{std::move(image), DotsPerInchFromPixelsPerMetre(decoded.dotsPerMeterX()),
                     DotsPerInchFromPixelsPerMetre(decoded.dotsPerMeterY())};
    record.ResolutionX = page.resolutionX;
    record.ResolutionY = page.resolutionY;
    record.BitsPerSample = 8;
    record.SamplesPerPixel = grey ? 1 : 3;
    record.JpegColorSpace = grey ? JpegGrayscale : JpegYCbCr;
    record.JpegMarkers = MarkerSegments(bytes);
    return page;
}

} // namespace

// Owned by running_ and by the transfer's completion handler, so the callback stays valid for a
// transfer that is still sending after the engine has gone. Queued pages hold it weakly and do not
// prolong it.
struct TWiaEngine::RunningTransfer {
    std::shared_ptr<WiaDataTransfer> transfer;
    std::unique_ptr<TWiaDataCallBack> callback;
};

TWiaEngine::TWiaEngine(WiaPlatform& platform, QObject* owner) : platform_(platform) {
    // Remembered because the destructor may only undo an initialisation that succeeded.
    OleInitialised = platform_.Initialize();
    DialogOwner = owner;
    DeviceManager = platform_.CreateDeviceManager();
    // The engine stays usable without a device manager: the public operations test for it and
    // answer false, 0 or null.
    if (!DeviceManager) {
        return;
    }
    const std::array<WiaGuid, 3> events = {kWiaEventItemCreated, kWiaEventItemDeleted,
                                           kWiaEventTreeUpdated};
    for (std::size_t i = 0; i < events.size(); ++i) {
        DeviceManager->RegisterEventCallbackInterface(
            0, {}, events[i], std::make_shared<TWiaEventCallBack>(*this), EventRegistrations[i]);
    }
}

TWiaEngine::~TWiaEngine() {
    *alive_ = false;
    if (running_) {
        running_->callback->detach(); // the transfer's end finds nobody to tell
    }
    // Registrations, items and the manager are released before Uninitialize, so that none of them
    // outlives the platform's initialised state.
    for (auto& registration : EventRegistrations) {
        registration.reset();
    }
    DeviceItem.reset();
    DeviceList.clear();
    DeviceManager.reset();
    if (OleInitialised) {
        platform_.Uninitialize();
    }
}

// Climbs from the owner through its parents to the nearest widget and takes that widget's
// top-level window. The owner may be a plain QObject; with no widget above it the dialogs get a
// null parent.
QWidget* TWiaEngine::DialogParent() const {
    for (QObject* object = DialogOwner; object != nullptr; object = object->parent()) {
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            return widget->window();
        }
    }
    return nullptr;
}

// Needs a device manager, which the callers check. A failure before the list is cleared leaves the
// previous list as it was.
void TWiaEngine::EnumerateDevices() {
    std::unique_ptr<WiaDeviceInfoEnumerator> devices;
    if (DeviceManager->EnumDeviceInfo(kWiaDevInfoEnumLocal, devices) != kWiaOk || !devices ||
        devices->Reset() != kWiaOk) {
        return;
    }
    DeviceList.clear();
    // The order matters: values[0] to values[6] below are read by position in this list.
    const std::vector<WiaPropertyId> ids = {
        kWiaDipDevId,    kWiaDipDevName,    kWiaDipDevType, kWiaDipDriverVersion,
        kWiaDipPortName, kWiaDipServerName, kWiaDipVendDesc};
    for (;;) {
        std::shared_ptr<WiaPropertyStorage> storage;
        if (devices->Next(storage) != kWiaOk || !storage) {
            break;
        }
        std::vector<WiaPropertyValue> values;
        // A device whose properties cannot be read is left out, so an index counts the listed
        // devices and not the ones the service enumerated.
        if (storage->ReadMultiple(ids, values) == kWiaOk && values.size() == ids.size()) {
            auto info = std::make_unique<TWiaDeviceInfo>();
            info->Id = Text(values[0]);
            info->Name = Text(values[1]);
            info->Kind = KindOf(values[2]);
            info->Driver = Text(values[3]);
            info->Port = Text(values[4]);
            info->Server = Text(values[5]);
            info->Vendor = Text(values[6]);
            DeviceList.push_back(std::move(info));
        }
    }
}

int TWiaEngine::DeviceCount() {
    if (!DeviceManager) {
        return 0;
    }
    // Asking for the count also connects the first device when none is connected.
    EnsureConnected();
    // A filled list is reused; it is read again only while it is empty.
    if (DeviceList.empty()) {
        EnumerateDevices();
    }
    return static_cast<int>(DeviceList.size());
}

// The result belongs to DeviceList and is valid until the list is next cleared. With two devices,
// indexes 0 and 1 give an entry and -1 or 2 give null.
const TWiaDeviceInfo* TWiaEngine::DeviceInfo(int index) {
    if (!DeviceManager) {
        return nullptr;
    }
    if (DeviceList.empty()) {
        EnumerateDevices();
    }
    if (index < 0 || index >= static_cast<int>(DeviceList.size())) {
        return nullptr;
    }
    return DeviceList[static_cast<std::size_t>(index)].get();
}

// Connecting may fail, so callers still have to test DeviceItem afterwards.
void TWiaEngine::EnsureConnected() {
    if (!DeviceItem) {
        ConnectDevice(0);
    }
}

bool TWiaEngine::ConnectDevice(int index) {
    if (!DeviceManager) {
        return false;
    }
    // The old connection goes first, and every TWiaItem pointer taken from its tree ends with it.
    // If a later step fails, no device is connected.
    DeviceItem.reset();
    ConnectedIndex = index;
    const TWiaDeviceInfo* info = DeviceInfo(index);
    if (info == nullptr) {
        return false;
    }
    // Kept local until the device has been created, so DeviceItem is either null or has a valid
    // Item.
    auto root = std::make_unique<TWiaItem>();
    if (DeviceManager->CreateDevice(info->Id, root->Item) != kWiaOk || !root->Item) {
        return false;
    }
    DeviceItem = std::move(root);
    // A device of any kind but camera is sent the take-picture command before a transfer; see
    // Transfer.
    IssueTakePicture = info->Kind != TWiaDeviceKind::KindCamera;
    BuildItemTree(*DeviceItem);
    return true;
}

// Reads an item's type and adds its children depth first, going down only into folders. An item
// that cannot list its children simply stays without any.
void TWiaEngine::BuildItemTree(TWiaItem& item) {
    item.Item->GetItemType(item.TypeFlags);
    std::unique_ptr<WiaItemEnumerator> children;
    if (item.Item->EnumChildItems(children) != kWiaOk || !children) {
        return;
    }
    for (;;) {
        WiaItemRef child;
        if (children->Next(child) != kWiaOk || !child) {
            break;
        }
        auto sub = std::make_unique<TWiaItem>();
        sub->Item = std::move(child);
        // The type must be read before isFolder() is asked below.
        sub->Item->GetItemType(sub->TypeFlags);
        // The vector holds pointers, so this reference to the item stays good when the vector
        // grows.
        TWiaItem& added = *item.SubItems.emplace_back(std::move(sub));
        if (added.isFolder()) {
            BuildItemTree(added);
        }
    }
}

// Searches depth first in the order of the children, so an image inside the first folder comes
// before one beside that folder. Null is accepted, which lets callers pass DeviceItem.get()
// without a test.
TWiaItem* TWiaEngine::FirstImageItem(TWiaItem* item) {
    if (item == nullptr) {
        return nullptr;
    }
    if (item->isImage()) {
        return item;
    }
    if (!item->isFolder()) {
        return nullptr;
    }
    for (const auto& sub : item->SubItems) {
        if (TWiaItem* found = FirstImageItem(sub.get())) {
            return found;
        }
    }
    return nullptr;
}

bool TWiaEngine::SetDeviceProperty(WiaPropertyId id, std::int32_t value) {
    if (!DeviceItem) {
        ConnectDevice(0);
    }
    // The device's own properties are on the root item, which is passed explicitly because a null
    // item would mean the first image item.
    return SetItemProperty(id, value, DeviceItem.get());
}

// Writes one integer property to the given item, or to the first image item when it is null. The
// answer is false when there is no manager, target or property storage, or when the write is not
// accepted.
bool TWiaEngine::SetItemProperty(WiaPropertyId id, std::int32_t value, TWiaItem* item) {
    if (!DeviceManager) {
        return false;
    }
    EnsureConnected();
    TWiaItem* target = item != nullptr ? item : FirstImageItem(DeviceItem.get());
    if (target == nullptr || !target->Item) {
        return false;
    }
    const std::shared_ptr<WiaPropertyStorage> storage = target->Item->PropertyStorage();
    if (!storage) {
        return false;
    }
    return storage->WriteMultiple({WiaPropertyWrite{id, value}}) == kWiaOk;
}

bool TWiaEngine::SelectDeviceDialog() {
    if (!DeviceManager) {
        return false;
    }
    // The connection is dropped before the dialog opens, so after a cancelled dialog none is left
    // and the next call that needs one connects device 0.
    DeviceItem.reset();
    std::string chosenId;
    if (DeviceManager->SelectDeviceDlgID(DialogParent(), 0, kWiaSelectDeviceNoDefault, chosenId) !=
        kWiaOk) {
        return false;
    }
    if (DeviceList.empty()) {
        EnumerateDevices();
    }
    // The dialog answers with an identifier while ConnectDevice takes an index, so the identifier
    // is looked up in the list. One that is not listed gives false.
    for (std::size_t i = 0; i < DeviceList.size(); ++i) {
        if (DeviceList[i]->Id == chosenId) {
            return ConnectDevice(static_cast<int>(i));
        }
    }
    return false;
}

// Lets the user choose items in the device's dialog and makes them the root's children in place of
// the enumerated ones. A later Transfer without an item then takes the first image among the
// chosen.
bool TWiaEngine::AcquireDialog(bool useCommonDialog) {
    if (!DeviceManager) {
        return false;
    }
    EnsureConnected();
    if (!DeviceItem) {
        return false;
    }
    // Earlier pointers to these items end here, and the tree stays empty when the dialog is
    // cancelled.
    DeviceItem->SubItems.clear();
    std::vector<WiaItemRef> chosen;
    if (DeviceItem->Item->DeviceDlg(DialogParent(),
                                    useCommonDialog ? kWiaDeviceDialogUseCommonUi : 0, 0,
                                    chosen) != kWiaOk) {
        return false;
    }
    for (WiaItemRef& chosenItem : chosen) {
        if (!chosenItem) {
            continue;
        }
        auto sub = std::make_unique<TWiaItem>();
        sub->Item = std::move(chosenItem);
        sub->Item->GetItemType(sub->TypeFlags);
        TWiaItem& added = *DeviceItem->SubItems.emplace_back(std::move(sub));
        if (added.isFolder()) {
            BuildItemTree(added);
        }
    }
    return true;
}

// Starts a transfer and returns; finished is told false at once when it cannot start, and
// otherwise hears the outcome after the last page. If the engine is destroyed first, it is not
// called.
void TWiaEngine::Transfer(TWiaItem* item, bool multipage, std::function<void(bool ok)> finished) {
    // Holds finished by reference, so it may be used only until finished is moved into the
    // completion handler below.
    auto answer = [&finished](bool ok) {
        if (finished) {
            finished(ok);
        }
    };
    // One transfer at a time: running_ is set until the previous one's end has passed through the
    // decoding lane.
    if (!DeviceManager || running_) {
        answer(false);
        return;
    }
    EnsureConnected();
    TWiaItem* source = item != nullptr ? item : FirstImageItem(DeviceItem.get());
    // A missing image item is acceptable when the device will be told to take a picture, since
    // that command may supply the item.
    if (source == nullptr && !(IssueTakePicture && DeviceItem)) {
        answer(false);
        return;
    }
    if (multipage) {
        // An item that does not accept the multipage medium type is set to the single-page one.
        // The result of that second write is not tested, and the transfer goes ahead with whatever
        // the item is set to.
        if (!SetItemProperty(kWiaIpaTymed, kTymedMultipageCallback, source)) {
            SetItemProperty(kWiaIpaTymed, kTymedCallback, source);
        }
    } else {
        SetItemProperty(kWiaIpaTymed, kTymedCallback, source);
    }
    WiaItemRef toTransfer = source != nullptr ? source->Item : nullptr;
    if (IssueTakePicture && DeviceItem) {
        WiaItemRef newItem;
        // The command's result is not looked at. If it yields a new item, that one is transferred;
        // otherwise the source chosen above is used.
        DeviceItem->Item->DeviceCommand(0, kWiaCmdTakePicture, newItem);
        if (newItem) {
            toTransfer = std::move(newItem);
        }
    }
    if (!toTransfer) {
        answer(false);
        return;
    }
    std::shared_ptr<WiaDataTransfer> transfer = toTransfer->DataTransfer();
    if (!transfer) {
        answer(false);
        return;
    }
    auto running = std::make_shared<RunningTransfer>();
    running->transfer = transfer;
    running->callback = std::make_unique<TWiaDataCallBack>(*this, ProgressHandler);
    // Set before the transfer starts, because DeliverPage reads it to tie each page to its
    // transfer.
    running_ = running;
    const WiaDataTransferInfo info; // 28 bytes, band size left to the driver, no double buffer
    // The handler may run after the engine is gone, so it checks this flag before it touches any
    // member through this.
    std::weak_ptr<bool> alive = alive_;
    transfer->GetBandedData(
        info, *running->callback,
        [this, alive, running, finished = std::move(finished)](WiaResult result) {
            const auto engineAlive = alive.lock();
            if (!engineAlive || !*engineAlive) {
                return;
            }
            // Told once the pages before the end have been decoded and handed over.
            decoding_.whenDone(&answers_, [this, running, finished, result] {
                // Read here and not when the transfer ended, because handing over the last page
                // may still have failed in between.
                const bool ok = result == kWiaOk && !running->callback->failed();
                // Cleared before finished is called, so that finished can start the next transfer.
                running_.reset();
                LastTransferResult = result;
                if (finished) {
                    finished(ok);
                }
            });
        });
}

namespace {

// One page's bytes decoded, on the decoding lane.
struct DecodedDelivery {
    DecodedPage page;
    PageParams decoded; // what the data says about the page
    bool isJpeg = false;
};

// Works only on its arguments and not on the engine, as it runs on the decoding lane. Refused data
// and formats other than these three come out as a page without pixels.
DecodedDelivery DecodeDelivery(const WiaDataHeader& header, const std::vector<std::uint8_t>& bytes,
                               bool refused) {
    DecodedDelivery out;
    if (!refused) {
        try {
            if (header.format == kWiaImgFmtMemoryBmp) {
                out.page = ReadDib(bytes.data(), bytes.size());
                RecordDeliveredLayout(bytes, 0, out.decoded);
            } else if (header.format == kWiaImgFmtBmp) {
                out.page = ReadBmpFile(bytes.data(), bytes.size());
                // The bitmap information header of a BMP file follows its 14-byte file header.
                RecordDeliveredLayout(bytes, 14, out.decoded);
            } else if (header.format == kWiaImgFmtJpeg) {
                out.page = DecodeJpeg(bytes, out.decoded);
                out.isJpeg = true;
            }
        } catch (const std::exception&) {
            // Data that cannot be decoded becomes a page without pixels, which the session
            // removes; it never repeats the previous page.
            out = DecodedDelivery{};
        }
    }
    // A page without pixels keeps the resolution of a fresh PageParams, and TakeDecoded leaves the
    // record alone when that is 0.
    if (!out.page.image.isEmpty()) {
        out.decoded.ResolutionX = out.page.resolutionX;
        out.decoded.ResolutionY = out.page.resolutionY;
    }
    return out;
}

} // namespace

void TWiaEngine::DeliverPage(const WiaDataHeader& header, std::vector<std::uint8_t> bytes,
                             bool refused) {
    // Taken now, because running_ may already be empty or belong to another transfer when the page
    // has been decoded.
    std::weak_ptr<RunningTransfer> running = running_;
    decoding_.post(
        &answers_,
        [header, bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)),
         refused] { return DecodeDelivery(header, *bytes, refused); },
        [this, running](DecodedDelivery delivery) {
            // Asked after decoding, since an earlier page may have failed or stopped the
            // acquisition while this one was waiting.
            if (!MayHandOver(running)) {
                return;
            }
            try {
                HandOver(std::move(delivery.page), delivery.decoded, delivery.isJpeg);
            } catch (...) {
                // A page that cannot be inserted ends the acquisition; the pages before it stay.
                if (const auto transfer = running.lock()) {
                    // This one flag cancels later messages, keeps pages already queued from being
                    // handed over and makes the transfer's outcome false.
                    transfer->callback->fail();
                }
            }
        });
}

// Decides for each page whether it may still reach the session. A refusal by KeepDelivering is
// recorded in the callback, so for the pages after it the first test answers and KeepDelivering is
// not asked again. If the transfer has already gone, only KeepDelivering decides.
bool TWiaEngine::MayHandOver(const std::weak_ptr<RunningTransfer>& running) {
    const auto transfer = running.lock();
    if (transfer && (transfer->callback->failed() || transfer->callback->stopped())) {
        return false;
    }
    if (KeepDelivering && !KeepDelivering()) {
        if (transfer) {
            transfer->callback->stop();
        }
        return false;
    }
    return true;
}

void TWiaEngine::DeliverPageInMemory(std::shared_ptr<const DecodedPage> page, int bitsPerPixel) {
    if (!page || page->image.isEmpty()) {
        // No bitmap can carry it: it arrives as a page without pixels, as undecodable data does.
        DeliverPage(WiaDataHeader{}, {}, true);
        return;
    }
    // What DecodeDelivery reads from the page's bitmap: its resolution, written as pixels per
    // metre, and the layout its depth gives.
    PageParams decoded;
    decoded.ResolutionX = DibReadResolution(page->resolutionX);
    decoded.ResolutionY = decoded.ResolutionX; // the bitmap carries the one resolution twice
    // The same rule as in RecordDeliveredLayout, so a page gets the same record whether it came in
    // memory or as a bitmap.
    decoded.BitsPerSample = bitsPerPixel <= 8 ? bitsPerPixel : 8;
    decoded.SamplesPerPixel = bitsPerPixel <= 8 ? 1 : 3;
    std::weak_ptr<RunningTransfer> running = running_;
    // Through the decoding lane, though there is nothing to decode: the page keeps its place
    // among the pages before it, and the transfer's end still comes after it.
    decoding_.post(
        &answers_, [] { return 0; },
        [this, running, page = std::move(page), decoded](int) {
            if (!MayHandOver(running)) {
                return;
            }
            try {
                // The page is shared as it is and does not pass through TargetBitmap. Without a
                // handler it is dropped.
                PageParams* record = SharedImageHandler ? SharedImageHandler(page) : nullptr;
                if (record != nullptr) {
                    TakeDecoded(*record, decoded);
                }
            } catch (...) {
                if (const auto transfer = running.lock()) {
                    transfer->callback->fail();
                }
            }
        });
}

// A horizontal resolution of 0 means that nothing was decoded, and the record keeps its values.
// Otherwise just these four fields are replaced, and whatever else the record holds stays.
void TWiaEngine::TakeDecoded(PageParams& record, const PageParams& decoded) {
    if (decoded.ResolutionX != 0) {
        record.ResolutionX = decoded.ResolutionX;
        record.ResolutionY = decoded.ResolutionY;
        record.BitsPerSample = decoded.BitsPerSample;
        record.SamplesPerPixel = decoded.SamplesPerPixel;
    }
}

// Moves the page into the target and lets the handler insert it. The target is overwritten by each
// page, so the handler has to take what it needs before it returns. A null record from the handler
// means there is nothing to fill in.
void TWiaEngine::HandOver(DecodedPage page, const PageParams& decoded, bool isJpeg) {
    if (TargetBitmap == nullptr) {
        return;
    }
    *TargetBitmap = std::move(page);
    if (!ImageHandler) {
        return;
    }
    PageParams* record = ImageHandler(*TargetBitmap);
    if (record == nullptr) {
        return;
    }
    // For JPEG the whole record is replaced, which also brings the colour space and marker
    // segments that TakeDecoded does not copy.
    if (isJpeg) {
        *record = decoded;
    } else {
        TakeDecoded(*record, decoded);
    }
}

} // namespace folvane
