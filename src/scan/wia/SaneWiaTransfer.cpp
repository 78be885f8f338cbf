#include "SaneWiaTransfer.h"

#include "SaneWiaLayer.h"
#include "SaneWiaOptions.h"
#include "scan/sane/SaneNames.h"
#include "scan/wia/DibWriter.h"

namespace folvane::sanewia {
namespace {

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
        pagesInMemory_ = callback.TakesPagesInMemory();
        finished_ = std::move(finished);
        auto self = shared_from_this();
        sane::SaneScanner* scanner = device_->client->scanner;
        QObject* window = &device_->bridge->windowContext;
        connections_ = {
            QObject::connect(
                scanner, &sane::SaneScanner::pageStarted, window,
                [self](int, const sane::FrameParameters& frame) { self->frame_ = frame; }),
            QObject::connect(scanner, &sane::SaneScanner::progress, window,
                             [self](int, qint64 bytesRead, qint64 bytesExpected) {
                                 self->scanProgress(bytesRead, bytesExpected);
                             }),
            QObject::connect(scanner, &sane::SaneScanner::pageDone, window,
                             [self](int, const sane::ScannedPage& page) { self->pageDone(page); }),
            QObject::connect(scanner, &sane::SaneScanner::scanEnded, window,
                             [self](const sane::ScanOutcome& outcome) { self->ended(outcome); }),
        };
        const sane::ScanRequest request = this->request();
        device_->bridge->openForRequests(*device_->client);
        SaneWiaBridge::post(*device_->client,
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
        const std::lock_guard lock(device_->bridge->mutex);
        request.options = device_->bridge->namedOptions;
        request.heldPixelBytes = device_->bridge->heldPixelBytes;
        return request;
    }

    // Hands one message to the callback; a cancel answer stops the scan.
    void send(std::int32_t message, std::int32_t percent, std::int32_t offset,
              const std::uint8_t* data, std::size_t length) {
        if (cancelled_ || callback_ == nullptr) {
            return;
        }
        answered(callback_->BandedDataCallback(message, 0, percent, offset,
                                               static_cast<std::int32_t>(length), data));
    }

    void answered(WiaResult answer) {
        if (answer == kWiaFalse) {
            cancelled_ = true;
            device_->client->scanner->cancel();
        }
    }

    // How far the page being scanned is, as a status message: -1 when its length is unknown.
    void scanProgress(qint64 bytesRead, qint64 bytesExpected) {
        const auto percent =
            bytesExpected > 0
                ? static_cast<std::int32_t>(std::min<qint64>(100, 100 * bytesRead / bytesExpected))
                : -1;
        send(kItMsgStatus, percent, 0, nullptr, 0);
    }

    // The page's bitmap is made on the bridge's lane; it is handed over on the window thread.
    // A callback that takes pages in memory gets the scanner's own page at once instead.
    void pageDone(const sane::ScannedPage& page) {
        if (cancelled_ || !device_) {
            return;
        }
        if (pagesInMemory_) {
            if (callback_ != nullptr) {
                ++pages_;
                answered(callback_->PageInMemoryCallback(
                    page, DibBitsPerPixel(page->image, frame_.format == sane::FrameFormat::Gray),
                    100));
            }
            return;
        }
        auto self = shared_from_this();
        device_->bridge->pageBitmaps.post(
            &device_->bridge->windowContext,
            [page, frame = frame_] { return DibOfPage(*page, frame); },
            [self](const std::vector<std::uint8_t>& dib) { self->sendPage(dib); });
    }

    void sendPage(const std::vector<std::uint8_t>& dib) {
        if (cancelled_) {
            return;
        }
        if (pages_++ > 0) {
            send(kItMsgNewPage, 0, 0, nullptr, 0);
        }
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

    // After the bitmaps of the pages before the end have been handed over.
    void ended(const sane::ScanOutcome& outcome) {
        if (!device_) {
            return;
        }
        auto self = shared_from_this();
        device_->bridge->pageBitmaps.whenDone(&device_->bridge->windowContext,
                                              [self, outcome] { self->finish(outcome); });
    }

    void finish(const sane::ScanOutcome& outcome) {
        if (!device_) {
            return; // finished already
        }
        for (const auto& connection : connections_) {
            QObject::disconnect(connection);
        }
        device_->bridge->close(*device_->client);
        {
            const std::lock_guard lock(device_->bridge->mutex);
            device_->bridge->lastProblem = outcome.isFailure() ? outcome.message : QString();
        }
        // The end comes after a failure too, so that the last whole page is delivered.
        send(kItMsgTermination, 100, 0, nullptr, 0);
        callback_ = nullptr;
        // The connections' copies of the transfer may be let go of on the relay thread, where
        // the scanner's signals are sent: the device, and with it the bridge that owns that
        // thread and the page lane, is let go of here, on the window thread.
        const std::shared_ptr<DeviceState> device = std::move(device_);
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
    bool pagesInMemory_ = false;
    bool cancelled_ = false;
};

} // namespace

std::shared_ptr<WiaDataTransfer> MakeSaneTransfer(std::shared_ptr<DeviceState> device,
                                                  std::shared_ptr<ItemState> item) {
    return std::make_shared<SaneTransfer>(std::move(device), std::move(item));
}

} // namespace folvane::sanewia
