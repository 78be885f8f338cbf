/*
 * Turns a driver's stream of transfer messages into whole pages for the engine. A header message
 * opens a page and sets its byte limit, data messages grow the buffer, and a new-page or
 * termination message moves the buffer to the engine together with the last header and the refusal
 * flag. Every message goes through one wrapper that turns exceptions and the progress handler's
 * answer into a WIA result. Once a page has failed, the acquisition was stopped or the engine was
 * detached, messages are answered with kWiaFalse before any work.
 */
#include "TWiaDataCallBack.h"

#include "imaging/PageImage.h"

#include <cstring>

namespace folvane {

std::size_t MaxDeliveryBytes() {
    constexpr std::int64_t pixels = kMaxImageBytes / 3 * 4;
    constexpr std::int64_t padding = kMaxImageSide * 4;
    constexpr std::int64_t headerAndPalette = 1 << 20;
    return static_cast<std::size_t>(pixels + padding + headerAndPalette);
}

TWiaDataCallBack::TWiaDataCallBack(TWiaEngine& imageSink,
                                   TWiaEngine::ProgressHandlerFunction progressHandler)
    : ImageSink(&imageSink), ProgressHandler(std::move(progressHandler)),
      limit_(MaxDeliveryBytes()) {}

void TWiaDataCallBack::StartPage() {
    PagePending = true;
    refused_ = false;
    limit_ = MaxDeliveryBytes();
    dataSinceDelivery_ = false;
}

void TWiaDataCallBack::Append(std::int32_t length, const std::uint8_t* data) {
    if (refused_ || length <= 0 || data == nullptr) {
        return;
    }
    const auto bytes = static_cast<std::size_t>(length);
    // With a limit of 100 and 80 bytes held, a band of 20 still fits and one of 21 refuses the
    // whole page.
    if (bytes > limit_ - Buffer.size()) {
        refused_ = true;
        // A refused page still counts as data, so termination delivers it as a page without
        // pixels.
        dataSinceDelivery_ = true;
        // Assigning a fresh vector gives the memory back, which clear() would not.
        Buffer = std::vector<std::uint8_t>();
        return;
    }
    Buffer.insert(Buffer.end(), data, data + bytes);
    dataSinceDelivery_ = true;
}

void TWiaDataCallBack::Deliver() {
    if (PagePending && ImageSink != nullptr) {
        ImageSink->DeliverPage(WiaDataHeader::FromBytes(Header.data()), std::move(Buffer),
                               refused_);
        Buffer = std::vector<std::uint8_t>();
    }
    // From here only new bytes or a new header make another page: header, bands, new-page,
    // termination gives one page, and with bands after the new-page message it gives two.
    PagePending = false;
    dataSinceDelivery_ = false;
    refused_ = false;
}

bool TWiaDataCallBack::TakesPagesInMemory() const {
    return ImageSink != nullptr && ImageSink->TakePagesInMemory;
}

// No exception from the work reaches the caller. The progress handler is asked after the work, so
// a page delivered by the message that is told to stop has already gone to the engine.
template <typename Work>
WiaResult TWiaDataCallBack::Answer(std::int32_t percentComplete, Work work) {
    try {
        work();
    } catch (...) {
        failed_ = true;
        Buffer = std::vector<std::uint8_t>();
        return kWiaFalse;
    }
    if (ProgressHandler && !ProgressHandler(percentComplete)) {
        return kWiaFalse;
    }
    return kWiaOk;
}

WiaResult TWiaDataCallBack::PageInMemoryCallback(const std::shared_ptr<const DecodedPage>& page,
                                                 int bitsPerPixel, std::int32_t percentComplete) {
    if (ImageSink == nullptr || failed_ || stopped_) {
        return kWiaFalse;
    }
    return Answer(percentComplete, [&] {
        // Bytes that came before it are the page before it.
        PagePending = PagePending || dataSinceDelivery_;
        Deliver();
        if (page) {
            ImageSink->DeliverPageInMemory(page, bitsPerPixel);
        }
    });
}

WiaResult TWiaDataCallBack::BandedDataCallback(std::int32_t message, std::int32_t /*status*/,
                                               std::int32_t percentComplete,
                                               std::int32_t /*offset*/, std::int32_t length,
                                               const std::uint8_t* data) {
    if (ImageSink == nullptr || failed_ || stopped_) {
        return kWiaFalse;
    }
    return Answer(percentComplete, [&] {
        switch (message) {
        case kItMsgDataHeader: {
            // Zeroed first, so a short or null header fails the size test below and does not pass
            // for the previous page's.
            Header = {};
            // Must precede the checks, because it resets refused_ and limit_, which they then set.
            StartPage();
            if (length >= static_cast<std::int32_t>(kWiaDataHeaderSize) && data != nullptr) {
                std::memcpy(Header.data(), data, kWiaDataHeaderSize);
            }
            const WiaDataHeader header = WiaDataHeader::FromBytes(Header.data());
            if (length != static_cast<std::int32_t>(kWiaDataHeaderSize) ||
                header.size != static_cast<std::int32_t>(kWiaDataHeaderSize) ||
                header.bufferSize < 0 ||
                static_cast<std::size_t>(header.bufferSize) > MaxDeliveryBytes()) {
                refused_ = true;
            } else if (header.bufferSize > 0) {
                limit_ = static_cast<std::size_t>(header.bufferSize);
                Buffer.reserve(limit_); // the bands are joined without moving what came
            }
            break;
        }
        case kItMsgData:
            // The offset is not used: bands are joined in the order they arrive.
            Append(length, data);
            break;
        case kItMsgNewPage:
            // The header and limit stay in force, so a following page without a header of its own
            // is delivered under the same format.
            PagePending = true;
            Deliver();
            Buffer.clear(); // kept allocated for the next page
            break;
        case kItMsgTermination:
            // Bytes that came after the last delivery are a page too, even when no header or
            // new-page message announced it.
            PagePending = PagePending || dataSinceDelivery_;
            Deliver();
            Buffer = std::vector<std::uint8_t>();
            break;
        default: // status and anything else
            break;
        }
    });
}

} // namespace folvane
