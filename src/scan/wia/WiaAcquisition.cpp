/*
 * Runs one acquisition at a time from the scanner engine into the page document. Starting one
 * fixes the insertion place, points the engine at a working bitmap and at handlers of this object,
 * writes the paper source and starts the transfer. Decoded bitmaps and pages held in memory take
 * separate steps in and meet at one insertion routine, which moves the place on. Progress answers
 * carry the abort flag back to the engine, and the end of the transfer releases the working bitmap
 * before the caller hears the result.
 */
#include "WiaAcquisition.h"

#include <algorithm>

namespace folvane {

WiaAcquisition::WiaAcquisition(WiaPlatform& platform, PageDocument& document, QObject* owner)
    : QObject(owner), platform_(platform), document_(document) {}

WiaAcquisition::~WiaAcquisition() = default;

// The handlers set here capture this object, which owns the engine, so they stay valid for the
// engine's life.
TWiaEngine& WiaAcquisition::WiaEngine() {
    if (!engine_) {
        engine_ = std::make_unique<TWiaEngine>(platform_, this);
        engine_->ProgressHandler = [this](int percent) { return ProgressStep(percent); };
        engine_->KeepDelivering = [this] { return !Abort; };
    }
    return *engine_;
}

bool WiaAcquisition::SelectWiaSource() {
    return WiaEngine().SelectDeviceDialog();
}

// The abort flag is read after the progress handler has run, so a cancel set inside that handler
// takes effect at this same message.
bool WiaAcquisition::ProgressStep(int percent) {
    if (OnProgress) {
        OnProgress(percent);
    }
    return !Abort;
}

PageParams* WiaAcquisition::PageStep(DecodedPage& bitmap) {
    bool handled = false;
    if (OnAcquireBitmap) {
        OnAcquireBitmap(bitmap, handled);
    }
    // A page kept out leaves the insertion place where it was.
    if (handled) {
        return nullptr;
    }
    return Insert(std::move(bitmap));
}

PageParams* WiaAcquisition::PageInMemoryStep(const std::shared_ptr<const DecodedPage>& page) {
    return Insert(page);
}

// Takes either a bitmap to move from or a shared page, and forwarding keeps that difference up to
// the document. The place is clamped because a handler or a timer may have deleted pages since the
// last one: with place 4 and 3 pages left, it becomes 3.
template <typename Page> PageParams* WiaAcquisition::Insert(Page&& page) {
    const int at = std::clamp(insertAt_, 0, document_.count());
    // A page goes in front of the page that was selected when the acquisition started, which
    // stays selected and moves on with each new page; with no selection, at the end.
    const std::optional<int> selected = document_.selectedIndex();
    const PagePlace place = selected && *selected == at ? PagePlace::AtSelection : PagePlace::End;
    const int index = document_.deliverPage(std::forward<Page>(page), place);
    const PageId id = document_.pageId(index);
    if (OnAfterAcquireBitmap) {
        OnAfterAcquireBitmap(index);
    }
    // Set after the handler, from the index before it ran. If the handler selects the new last
    // page 0, the place is 1, the two differ, and the next page goes to the end.
    insertAt_ = index + 1;
    // The handler may have changed the document; the record is that of the page made here.
    const std::optional<int> now = document_.indexOfPage(id);
    return now ? document_.pageParams(*now) : nullptr;
}

void WiaAcquisition::Finish(bool ok, const std::function<void(bool)>& finished) {
    if (engine_) {
        engine_->TargetBitmap = nullptr;
    }
    workingBitmap_ = DecodedPage{};
    // Cleared before the callback, so that the callback can start the next acquisition.
    acquiring_ = false;
    if (finished) {
        finished(ok);
    }
}

void WiaAcquisition::AcquireFromWia(std::function<void(bool ok)> finished) {
    if (acquiring_) {
        // One acquisition at a time: a second one would take over the first one's pages.
        if (finished) {
            finished(false);
        }
        return;
    }
    acquiring_ = true;
    try {
        // A cancel left over from the last run would otherwise stop this one at its first message.
        Abort = false;
        // With page 2 of 5 selected the place is 2; with no selection it is 5, the end.
        insertAt_ = document_.selectedIndex().value_or(document_.count());
        TWiaEngine& engine = WiaEngine();
        workingBitmap_ = DecodedPage{};
        engine.TargetBitmap = &workingBitmap_;
        engine.ImageHandler = [this](DecodedPage& bitmap) { return PageStep(bitmap); };
        engine.SharedImageHandler = [this](const std::shared_ptr<const DecodedPage>& page) {
            return PageInMemoryStep(page);
        };
        engine.TakePagesInMemory = TakePagesInMemory;
        // The answers to these writes are ignored, so a device that refuses them still transfers
        // with its own setting. A page count of 0 asks WIA for all pages in the feeder.
        if (UseFeeder) {
            engine.SetDeviceProperty(kWiaDpsDocumentHandlingSelect, kDocumentHandlingFeeder);
            engine.SetDeviceProperty(kWiaDpsPages, 0);
        } else {
            engine.SetDeviceProperty(kWiaDpsDocumentHandlingSelect, kDocumentHandlingFlatbed);
        }
        // This may call back before it returns when the transfer cannot start, so nothing after it
        // may rely on the acquisition still running.
        engine.Transfer(nullptr, true, [this, finished](bool ok) { Finish(ok, finished); });
    } catch (const std::exception&) {
        Finish(false, finished);
    }
}

} // namespace folvane
