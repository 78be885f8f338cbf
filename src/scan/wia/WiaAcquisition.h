#pragma once

#include "document/PageDocument.h"
#include "scan/wia/TWiaEngine.h"

#include <QObject>
#include <functional>
#include <memory>

namespace folvane {

// The page document's side of the acquisition engine: it owns the engine, lets the user choose
// the device, and transfers every page the connected device delivers into the document, raising
// an event before and after each page.
class WiaAcquisition : public QObject {
    Q_OBJECT

public:
    // `owner` gives the dialogs their parent window.
    WiaAcquisition(WiaPlatform& platform, PageDocument& document, QObject* owner);
    ~WiaAcquisition() override;

    // The engine, made at the first call.
    TWiaEngine& WiaEngine();
    bool SelectWiaSource();
    WiaPlatform& Platform() { return platform_; }
    // Transfers all pages of the connected device into the document: in front of the page
    // selected when it starts, or at the end. `finished` is called once, when the transfer has
    // ended, with its result.
    void AcquireFromWia(std::function<void(bool ok)> finished = {});
    bool acquiring() const { return acquiring_; }

    // Raised for each delivered bitmap before it becomes a page; handled keeps it out.
    std::function<void(DecodedPage& bitmap, bool& handled)> OnAcquireBitmap;
    // Raised after a delivered bitmap has become the page with that index.
    std::function<void(int index)> OnAfterAcquireBitmap;
    std::function<void(int percent)> OnProgress;
    // While set, the transfer is asked to cancel at its next message.
    bool Abort = false;
    // Off: the acquisition selects the flatbed instead of the feeder.
    bool UseFeeder = true;
    // On: pages the layer holds in memory enter the document as they are, sharing the layer's
    // pixels, without a bitmap made of them in between; OnAcquireBitmap is not raised for them,
    // as they cannot be changed before they enter.
    bool TakePagesInMemory = false;

private:
    bool ProgressStep(int percent);
    PageParams* PageStep(DecodedPage& bitmap);
    PageParams* PageInMemoryStep(const std::shared_ptr<const DecodedPage>& page);
    // Puts a page in at the acquisition's place, raises OnAfterAcquireBitmap and answers the
    // page's record, none when the handler took the page out again.
    template <typename Page> PageParams* Insert(Page&& page);
    void Finish(bool ok, const std::function<void(bool)>& finished);

    WiaPlatform& platform_;
    PageDocument& document_;
    std::unique_ptr<TWiaEngine> engine_;
    DecodedPage workingBitmap_;
    int insertAt_ = 0;
    bool acquiring_ = false;
};

} // namespace folvane
