#include "SaneWiaLayer.h"

#include "scan/common/SaneOptionsDialog.h"
#include "scan/common/SourceListDialog.h"
#include "scan/sane/SaneNames.h"
#include "scan/wia/DibWriter.h"

#include <QPointer>
#include <QThread>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

namespace folvane {

using sane::OptionConstraint;
using sane::OptionDescriptor;
using sane::OptionType;
using sane::OptionUnit;

// The scanner clients of the layer. They live on a relay thread of their own, so that the window
// thread can wait for an answer of the scanner thread (listing, opening) without the answer
// having to come through the window thread's event loop. Transfers forward their notifications
// from there to the window thread.
struct SaneWiaLayer::Bridge {
    struct Client {
        sane::SaneScanner* scanner = nullptr;
        QString name;
        bool open = false; // asked to be open by the requests posted so far
        int opensAnswered = 0;
        int closesAnswered = 0;
        int failures = 0;
        int optionsVersion = 0;
        QList<OptionDescriptor> options;
    };

    explicit Bridge(SaneWiaLayer& owner) : layer(&owner) {
        relay.setObjectName("wia-relay");
        relay.start();
        lister = makeClient({});
    }

    ~Bridge() {
        std::vector<sane::SaneScanner*> scanners{lister->scanner};
        for (const auto& [name, client] : clients) {
            scanners.push_back(client->scanner);
        }
        for (sane::SaneScanner* scanner : scanners) {
            QMetaObject::invokeMethod(
                scanner, [scanner] { delete scanner; }, Qt::BlockingQueuedConnection);
        }
        relay.quit();
        relay.wait();
    }

    std::shared_ptr<Client> makeClient(const QString& name) {
        auto client = std::make_shared<Client>();
        client->name = name;
        auto* scanner = new sane::SaneScanner;
        client->scanner = scanner;
        scanner->moveToThread(&relay);
        Client* state = client.get();
        QObject::connect(
            scanner, &sane::SaneScanner::devicesFound, scanner,
            [this](const QList<sane::DeviceInfo>& found) {
                const std::lock_guard lock(mutex);
                devices = found;
                ++listVersion;
                changed.notify_all();
            },
            Qt::DirectConnection);
        QObject::connect(
            scanner, &sane::SaneScanner::opened, scanner,
            [this, state](const QString&) {
                const std::lock_guard lock(mutex);
                ++state->opensAnswered;
                changed.notify_all();
            },
            Qt::DirectConnection);
        QObject::connect(
            scanner, &sane::SaneScanner::closed, scanner,
            [this, state] {
                const std::lock_guard lock(mutex);
                ++state->closesAnswered;
                changed.notify_all();
            },
            Qt::DirectConnection);
        QObject::connect(
            scanner, &sane::SaneScanner::optionsChanged, scanner,
            [this, state](const QList<OptionDescriptor>& options) {
                const std::lock_guard lock(mutex);
                state->options = options;
                ++state->optionsVersion;
                changed.notify_all();
            },
            Qt::DirectConnection);
        QObject::connect(
            scanner, &sane::SaneScanner::requestFailed, scanner,
            [this, state](sane::ScanStatus, const QString&) {
                const std::lock_guard lock(mutex);
                ++state->failures;
                changed.notify_all();
            },
            Qt::DirectConnection);
        return client;
    }

    // Runs a request of the client's scanner on the relay thread, where the scanner lives.
    static void post(const Client& client, std::function<void(sane::SaneScanner&)> request) {
        sane::SaneScanner* scanner = client.scanner;
        QMetaObject::invokeMethod(
            scanner, [scanner, request = std::move(request)] { request(*scanner); },
            Qt::QueuedConnection);
    }

    template <typename Done> bool waitFor(std::unique_lock<std::mutex>& lock, Done done) {
        const int waitMs = layer != nullptr ? layer->waitMilliseconds : 0;
        return changed.wait_for(lock, std::chrono::milliseconds(waitMs), done);
    }

    std::optional<QList<sane::DeviceInfo>> listDevices() {
        std::unique_lock lock(mutex);
        const int version = listVersion;
        lock.unlock();
        post(*lister, [](sane::SaneScanner& scanner) { scanner.listDevices(); });
        lock.lock();
        if (!waitFor(lock, [&] { return listVersion != version; })) {
            return std::nullopt;
        }
        return devices;
    }

    QList<sane::DeviceInfo> knownDevices() {
        const std::lock_guard lock(mutex);
        return devices;
    }

    // The device's client with its options read afresh; none when the device cannot be opened.
    // The device is closed again at once unless `keepOpen`: an open device is held by its client,
    // and the other scanner path may need it. A device held open already is used as it is.
    std::shared_ptr<Client> openDevice(const QString& name, bool keepOpen) {
        std::shared_ptr<Client>& client = clients[name];
        if (!client) {
            client = makeClient(name);
        }
        std::unique_lock lock(mutex);
        if (client->open && client->optionsVersion > 0) {
            return client;
        }
        const int failures = client->failures;
        const int opens = client->opensAnswered;
        const int optionsVersion = client->optionsVersion;
        client->open = true;
        lock.unlock();
        post(*client, [name](sane::SaneScanner& scanner) { scanner.open(name); });
        lock.lock();
        // The options follow the opening on the scanner thread.
        const bool answered = waitFor(lock, [&] {
            return (client->opensAnswered != opens && client->optionsVersion != optionsVersion) ||
                   client->failures != failures;
        });
        if (!answered || client->opensAnswered == opens) {
            client->open = false;
            return nullptr;
        }
        lock.unlock();
        if (!keepOpen) {
            close(*client);
        }
        return client;
    }

    // Closes the device and waits until it is closed, so that the other path can open it at once.
    void close(Client& client) {
        std::unique_lock lock(mutex);
        if (!client.open) {
            return;
        }
        client.open = false;
        const int closes = client.closesAnswered;
        lock.unlock();
        post(client, [](sane::SaneScanner& scanner) { scanner.close(); });
        lock.lock();
        waitFor(lock, [&] { return client.closesAnswered != closes; });
    }

    // Makes sure the device is open when the requests posted after this one run.
    void openForRequests(Client& client) {
        {
            const std::lock_guard lock(mutex);
            if (client.open) {
                return;
            }
            client.open = true;
        }
        post(client, [name = client.name](sane::SaneScanner& scanner) { scanner.open(name); });
    }

    QList<OptionDescriptor> options(const Client& client) {
        const std::lock_guard lock(mutex);
        return client.options;
    }

    SaneWiaLayer* layer;
    QThread relay;
    QObject windowContext; // the window thread's end of forwarded notifications
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Client> lister;
    QList<sane::DeviceInfo> devices;
    int listVersion = 0;
    std::map<QString, std::shared_ptr<Client>> clients;
};

namespace {

using Bridge = SaneWiaLayer::Bridge;
using Client = Bridge::Client;

const OptionDescriptor* Find(const QList<OptionDescriptor>& options, const QString& name) {
    for (const auto& option : options) {
        if (option.name == name && option.active) {
            return &option;
        }
    }
    return nullptr;
}

bool Offers(const OptionDescriptor& option, double value) {
    constexpr double kSlack = 1e-6;
    switch (option.constraint) {
    case OptionConstraint::Range:
        if (value < option.minimum - kSlack || value > option.maximum + kSlack) {
            return false;
        }
        if (option.quantum > 0) {
            const double steps = (value - option.minimum) / option.quantum;
            return std::abs(steps - std::round(steps)) < 1e-3;
        }
        return true;
    case OptionConstraint::WordList:
        for (double word : option.words) {
            if (std::abs(word - value) < kSlack) {
                return true;
            }
        }
        return false;
    default:
        return true;
    }
}

double CurrentResolution(const QList<OptionDescriptor>& options) {
    for (const char* name : {"resolution", "x-resolution"}) {
        if (const OptionDescriptor* option = Find(options, name);
            option != nullptr && option->value.canConvert<double>()) {
            const double dpi = option->value.toDouble();
            if (dpi >= 1) {
                return dpi;
            }
        }
    }
    return 300;
}

QStringList Sources(const QList<OptionDescriptor>& options) {
    const OptionDescriptor* source = Find(options, "source");
    if (source == nullptr || source->constraint != OptionConstraint::StringList ||
        source->strings.isEmpty()) {
        return {"Flatbed"}; // a device without a choice of source scans from its bed
    }
    return source->strings;
}

std::optional<QString> FeederSource(const QList<OptionDescriptor>& options) {
    for (const QString& name : Sources(options)) {
        if (sane::IsFeederSource(name)) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<QString> BedSource(const QList<OptionDescriptor>& options) {
    for (const QString& name : Sources(options)) {
        if (!sane::IsFeederSource(name)) {
            return name;
        }
    }
    return std::nullopt;
}

std::optional<sane::ColourMode> ModeOf(std::int32_t dataType) {
    switch (dataType) {
    case kWiaDataThreshold:
        return sane::ColourMode::Lineart;
    case kWiaDataGrayscale:
        return sane::ColourMode::Grey;
    case kWiaDataColor:
        return sane::ColourMode::Colour;
    default:
        return std::nullopt;
    }
}

bool OffersMode(const QList<OptionDescriptor>& options, sane::ColourMode mode) {
    const OptionDescriptor* option = Find(options, "mode");
    if (option == nullptr || option->constraint != OptionConstraint::StringList) {
        return false;
    }
    if (sane::ModeName(option->strings, mode)) {
        return true;
    }
    // Lineart as a 1-bit grey scan, as the scanner thread asks for it.
    const OptionDescriptor* depth = Find(options, "depth");
    return mode == sane::ColourMode::Lineart &&
           sane::ModeName(option->strings, sane::ColourMode::Grey) && depth != nullptr &&
           Offers(*depth, 1);
}

WiaResult ResultOf(sane::ScanStatus status) {
    switch (status) {
    case sane::ScanStatus::Good:
        return kWiaOk;
    case sane::ScanStatus::Cancelled:
        return kWiaCancelled;
    case sane::ScanStatus::Jammed:
        return kWiaPaperJam;
    case sane::ScanStatus::NoDocs:
    case sane::ScanStatus::FeederEmpty:
        return kWiaPaperEmpty;
    case sane::ScanStatus::NoDevice:
    case sane::ScanStatus::IoError:
        return kWiaDeviceGone;
    default:
        return kWiaFail;
    }
}

// One created device: its root item's settings, shared by its items.
struct DeviceState {
    std::shared_ptr<Bridge> bridge;
    std::shared_ptr<Client> client;
    std::optional<QString> handlingSource; // from the document-handling property
    std::int32_t pages = 1;
    QList<OptionDescriptor> options() const { return bridge->options(*client); }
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

class SaneItemStorage final : public WiaPropertyStorage {
public:
    SaneItemStorage(std::shared_ptr<DeviceState> device, std::shared_ptr<ItemState> item)
        : device_(std::move(device)), item_(std::move(item)) {}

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
        auto inUnits = [&](const OptionDescriptor& option, double pixels) {
            return option.unit == OptionUnit::Pixel ? pixels : pixels / dpi * 25.4;
        };
        constexpr double kHalfPixelSlack = 0.5;
        return inUnits(*start, position) >= start->minimum - kHalfPixelSlack &&
               inUnits(*end, position + static_cast<double>(extent)) <=
                   end->maximum + kHalfPixelSlack;
    }

    bool takes(WiaPropertyId id, std::int32_t value) const {
        const QList<OptionDescriptor> options = device_->options();
        if (item_->root) {
            switch (id) {
            case kWiaDpsDocumentHandlingSelect:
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
            const OptionDescriptor* option = Find(options, "resolution");
            return option != nullptr && value > 0 && Offers(*option, value);
        }
        case kWiaIpsXpos:
            return withinArea(options, true, value, 1);
        case kWiaIpsYpos:
            return withinArea(options, false, value, 1);
        case kWiaIpsXextent:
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

// The bitmap of one scanned page, as the device hands it over.
std::vector<std::uint8_t> DibOfPage(const DecodedPage& page, const sane::FrameParameters& frame) {
    return DibOfPageImage(page.image, page.resolutionX, frame.format == sane::FrameFormat::Gray);
}

// One banded transfer: a scan on the device's scanner thread whose pages are handed to the
// callback on the window thread.
class SaneTransfer final : public WiaDataTransfer,
                           public std::enable_shared_from_this<SaneTransfer> {
public:
    SaneTransfer(std::shared_ptr<DeviceState> device, std::shared_ptr<ItemState> item)
        : device_(std::move(device)), item_(std::move(item)) {}

    void GetBandedData(const WiaDataTransferInfo&, WiaDataCallback& callback,
                       std::function<void(WiaResult)> finished) override {
        callback_ = &callback;
        finished_ = std::move(finished);
        auto self = shared_from_this();
        sane::SaneScanner* scanner = device_->client->scanner;
        QObject* window = &device_->bridge->windowContext;
        connections_ = {
            QObject::connect(
                scanner, &sane::SaneScanner::pageStarted, window,
                [self](int, const sane::FrameParameters& frame) { self->frame_ = frame; }),
            QObject::connect(scanner, &sane::SaneScanner::pageDone, window,
                             [self](int, const DecodedPage& page) { self->pageDone(page); }),
            QObject::connect(scanner, &sane::SaneScanner::scanEnded, window,
                             [self](const sane::ScanOutcome& outcome) { self->ended(outcome); }),
        };
        const sane::ScanRequest request = this->request();
        device_->bridge->openForRequests(*device_->client);
        Bridge::post(*device_->client,
                     [request](sane::SaneScanner& client) { client.scan(request); });
    }

private:
    sane::ScanRequest request() const {
        const QList<OptionDescriptor> options = device_->options();
        sane::ScanRequest request;
        const QString source = device_->handlingSource.value_or(item_->source);
        const bool feeder = sane::IsFeederSource(source);
        request.source = feeder ? sane::PaperSource::Feeder : sane::PaperSource::Flatbed;
        if (const auto type = item_->value(kWiaIpaDatatype)) {
            request.mode = ModeOf(*type);
        }
        const auto xres = item_->value(kWiaIpsXres);
        if (xres) {
            request.resolution = *xres;
        }
        const auto xpos = item_->value(kWiaIpsXpos);
        const auto ypos = item_->value(kWiaIpsYpos);
        const auto width = item_->value(kWiaIpsXextent);
        const auto height = item_->value(kWiaIpsYextent);
        if (xpos || ypos || width || height) {
            const double dpiX = xres ? *xres : CurrentResolution(options);
            const double dpiY = item_->value(kWiaIpsYres).value_or(static_cast<int>(dpiX));
            const OptionDescriptor* right = Find(options, "br-x");
            const OptionDescriptor* bottom = Find(options, "br-y");
            sane::ScanArea area;
            area.left = xpos.value_or(0) / dpiX * 25.4;
            area.top = ypos.value_or(0) / dpiY * 25.4;
            area.right =
                width ? area.left + *width / dpiX * 25.4 : (right != nullptr ? right->maximum : 0);
            area.bottom = height ? area.top + *height / dpiY * 25.4
                                 : (bottom != nullptr ? bottom->maximum : 0);
            request.area = area;
        }
        const bool multipage = item_->value(kWiaIpaTymed) == kTymedMultipageCallback;
        request.pageLimit = multipage && feeder ? (device_->pages == 0 ? -1 : device_->pages) : 1;
        return request;
    }

    // Hands one message to the callback; a cancel answer stops the scan.
    void send(std::int32_t message, std::int32_t percent, std::int32_t offset,
              const std::uint8_t* data, std::size_t length) {
        if (cancelled_ || callback_ == nullptr) {
            return;
        }
        const WiaResult answer = callback_->BandedDataCallback(
            message, 0, percent, offset, static_cast<std::int32_t>(length), data);
        if (answer == kWiaFalse) {
            cancelled_ = true;
            device_->client->scanner->cancel();
        }
    }

    void pageDone(const DecodedPage& page) {
        if (cancelled_) {
            return;
        }
        if (pages_++ > 0) {
            send(kItMsgNewPage, 0, 0, nullptr, 0);
        }
        const std::vector<std::uint8_t> dib = DibOfPage(page, frame_);
        WiaDataHeader header;
        header.format = kWiaImgFmtMemoryBmp;
        header.bufferSize = static_cast<std::int32_t>(dib.size());
        header.pageCount = pages_;
        const auto headerBytes = header.bytes();
        send(kItMsgDataHeader, 0, 0, headerBytes.data(), headerBytes.size());
        for (std::size_t at = 0; at < dib.size() && !cancelled_; at += kSaneWiaBandSize) {
            const std::size_t length = std::min(kSaneWiaBandSize, dib.size() - at);
            send(kItMsgData, static_cast<std::int32_t>(100 * (at + length) / dib.size()),
                 static_cast<std::int32_t>(at), dib.data() + at, length);
        }
    }

    void ended(const sane::ScanOutcome& outcome) {
        for (const auto& connection : connections_) {
            QObject::disconnect(connection);
        }
        device_->bridge->close(*device_->client);
        // The end comes after a failure too, so that the last whole page is delivered.
        send(kItMsgTermination, 100, 0, nullptr, 0);
        callback_ = nullptr;
        auto finished = std::move(finished_);
        if (finished) {
            finished(cancelled_ ? kWiaCancelled : ResultOf(outcome.status));
        }
    }

    std::shared_ptr<DeviceState> device_;
    std::shared_ptr<ItemState> item_;
    WiaDataCallback* callback_ = nullptr;
    std::function<void(WiaResult)> finished_;
    std::vector<QMetaObject::Connection> connections_;
    sane::FrameParameters frame_;
    int pages_ = 0;
    bool cancelled_ = false;
};

class SaneItem;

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
        if (!layer->runDeviceDialog(*device_->client->scanner, device_->options(),
                                    device_->client->name, parent)) {
            device_->bridge->close(*device_->client);
            return kWiaFalse;
        }
        // The dialog's settings are the device's now: the chosen item is the one of the source
        // it shows, and carries no settings of its own from before.
        const OptionDescriptor* source = Find(device_->options(), "source");
        const QString current = source != nullptr ? source->value.toString() : QString();
        WiaItemRef pick = children_.empty() ? nullptr : children_.front();
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (childStates_[i]->source == current) {
                pick = children_[i];
            }
        }
        for (const auto& child : childStates_) {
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

    std::shared_ptr<WiaPropertyStorage> PropertyStorage() override {
        return std::make_shared<SaneItemStorage>(device_, state_);
    }

    std::shared_ptr<WiaDataTransfer> DataTransfer() override {
        if (state_->root) {
            return nullptr;
        }
        return std::make_shared<SaneTransfer>(device_, state_);
    }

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

class SaneDeviceInfo final : public WiaPropertyStorage {
public:
    explicit SaneDeviceInfo(sane::DeviceInfo device) : device_(std::move(device)) {}

    WiaResult ReadMultiple(const std::vector<WiaPropertyId>& ids,
                           std::vector<WiaPropertyValue>& values) override {
        values.clear();
        for (WiaPropertyId id : ids) {
            switch (id) {
            case kWiaDipDevId:
            case kWiaDipPortName:
                values.emplace_back(device_.name.toStdString());
                break;
            case kWiaDipDevName:
                values.emplace_back(device_.description().toStdString());
                break;
            case kWiaDipDevType:
                values.emplace_back(std::in_place_type<std::int32_t>, kWiaDeviceTypeScanner << 16);
                break;
            case kWiaDipVendDesc:
                values.emplace_back(device_.vendor.toStdString());
                break;
            case kWiaDipDriverVersion:
                values.emplace_back(device_.model.toStdString());
                break;
            case kWiaDipServerName:
                values.emplace_back(std::string("local"));
                break;
            default:
                values.emplace_back(std::monostate{});
            }
        }
        return kWiaOk;
    }
    WiaResult WriteMultiple(const std::vector<WiaPropertyWrite>&) override { return kWiaFail; }

private:
    sane::DeviceInfo device_;
};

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
    explicit SaneDeviceManager(std::shared_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}

    WiaResult EnumDeviceInfo(std::int32_t,
                             std::unique_ptr<WiaDeviceInfoEnumerator>& devices) override {
        const auto found = bridge_->listDevices();
        if (!found) {
            return kWiaFail;
        }
        devices = std::make_unique<SaneDeviceList>(*found);
        return kWiaOk;
    }

    WiaResult CreateDevice(const std::string& deviceId, WiaItemRef& rootItem) override {
        const std::shared_ptr<Client> client =
            bridge_->openDevice(QString::fromStdString(deviceId), false);
        if (!client) {
            return kWiaDeviceGone;
        }
        auto device = std::make_shared<DeviceState>();
        device->bridge = bridge_;
        device->client = client;
        auto rootState = std::make_shared<ItemState>();
        rootState->root = true;
        auto root = std::make_shared<SaneItem>(device, rootState);
        for (const QString& source : Sources(device->options())) {
            auto item = std::make_shared<ItemState>();
            item->source = source;
            root->addChild(std::move(item));
        }
        rootItem = std::move(root);
        return kWiaOk;
    }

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

    WiaResult
    RegisterEventCallbackInterface(std::int32_t, const std::string&, const WiaGuid&,
                                   std::shared_ptr<WiaEventCallback>,
                                   std::unique_ptr<WiaEventRegistration>& registration) override {
        registration = std::make_unique<Registration>(); // SANE raises no device events
        return kWiaOk;
    }

private:
    std::shared_ptr<Bridge> bridge_;
};

} // namespace

SaneWiaLayer::SaneWiaLayer() : bridge_(std::make_shared<Bridge>(*this)) {
    chooseDevice = [](sane::SaneScanner& lister, const QList<sane::DeviceInfo>& known,
                      QWidget* parent) -> std::optional<QString> {
        SourceListDialog dialog(lister, known, QString(), parent);
        dialog.exec();
        return dialog.chosen();
    };
    runDeviceDialog = [](sane::SaneScanner& device, const QList<OptionDescriptor>& options,
                         const QString& title, QWidget* parent) {
        SaneOptionsDialog dialog(device, options, title, parent);
        return dialog.exec() == QDialog::Accepted;
    };
}

SaneWiaLayer::~SaneWiaLayer() {
    bridge_->layer = nullptr; // a transfer still running may keep the clients a moment longer
}

std::shared_ptr<WiaDeviceManager> SaneWiaLayer::CreateDeviceManager() {
    return std::make_shared<SaneDeviceManager>(bridge_);
}

} // namespace folvane
