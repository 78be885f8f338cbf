#pragma once

#include "scan/wia/TWiaEngine.h"

#include <array>
#include <cstdint>
#include <vector>

namespace folvane {

// The most bytes one page's data may have: the largest page image (kMaxImageBytes of 24-bit
// pixels) stored as 32-bit pixels, with row padding, header and palette to spare.
std::size_t MaxDeliveryBytes();

// Receives one transfer's messages: the bands of each page are joined in the order they arrive
// and the page is handed to the engine at each new-page message and at the end.
class TWiaDataCallBack final : public WiaDataCallback {
public:
    TWiaDataCallBack(TWiaEngine& imageSink, TWiaEngine::ProgressHandlerFunction progressHandler);

    WiaResult BandedDataCallback(std::int32_t message, std::int32_t status,
                                 std::int32_t percentComplete, std::int32_t offset,
                                 std::int32_t length, const std::uint8_t* data) override;
    // Pages in memory go to the engine as they are when it takes them so.
    bool TakesPagesInMemory() const override;
    WiaResult PageInMemoryCallback(const std::shared_ptr<const DecodedPage>& page, int bitsPerPixel,
                                   std::int32_t percentComplete) override;

    // The engine is going away: every later message is answered with a cancel and delivers
    // nothing.
    void detach() { ImageSink = nullptr; }
    // True once a delivery failed (the page could not be inserted); the transfer was then asked
    // to cancel.
    bool failed() const { return failed_; }
    // A delivered page could not be inserted: every later message is answered with a cancel.
    void fail() {
        failed_ = true;
        Buffer = std::vector<std::uint8_t>();
    }
    // The acquisition was asked to stop before a delivered page was handed over: every later
    // message is answered with a cancel, and no page is handed over any more.
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

    std::array<std::uint8_t, kWiaDataHeaderSize> Header{};
    std::vector<std::uint8_t> Buffer; // the current page's bytes so far
    bool PagePending = false;

private:
    // Runs a callback's work: a failure in it ends the acquisition (the pages before it stay),
    // and so does a progress handler that says stop.
    template <typename Work> WiaResult Answer(std::int32_t percentComplete, Work work);
    void Deliver();
    void StartPage();
    void Append(std::int32_t length, const std::uint8_t* data);

    TWiaEngine* ImageSink;
    TWiaEngine::ProgressHandlerFunction ProgressHandler;
    // A page whose bytes cannot be right (a header that disagrees with itself, more bytes than
    // the header announced or than any page may have) is refused: its bytes are dropped as they
    // come and it is delivered as a page without pixels.
    bool refused_ = false;
    std::size_t limit_ = 0;
    bool dataSinceDelivery_ = false;
    bool failed_ = false;
    bool stopped_ = false;
};

} // namespace folvane
