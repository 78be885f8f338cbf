#pragma once

#include "document/PageDocument.h"
#include "document/WorkerPool.h"
#include "pdf/PageText.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

namespace folvane {

// Recognises the text of each page of a document in the background, as soon as the page has
// pixels (scanned, loaded or recovered) or is turned, on the worker pool, and keeps the result
// with the page (PageDocument::setPageText), so that a save writes it without recognising again.
// Pages that already have their text (recovered with it) are left alone. Must outlive the pool's
// work: make it a child of the object that owns the pool, so that it goes after the pool.
class BackgroundRecognition : public QObject {
    Q_OBJECT

public:
    BackgroundRecognition(PageDocument& document, WorkerPool& pool, QObject* parent = nullptr);
    ~BackgroundRecognition() override;

    // Recognises with `recognise` from now on; an empty one stops (pages in hand are finished
    // and kept).
    void setRecogniser(PageRecogniser recognise);
    bool active() const { return static_cast<bool>(recognise_); }
    // What it recognises with now (its languages checked when it was made); empty when stopped.
    const PageRecogniser& recogniser() const { return recognise_; }
    // Pages being recognised now.
    int inFlight() const { return static_cast<int>(inFlight_.size()); }

signals:
    // A page's text was kept, or could not be recognised.
    void pageDone();

private:
    using Key = std::pair<PageId, std::uint64_t>; // a page and its revision
    void schedule();
    void finished(Key key, std::shared_ptr<const PageText> text);

    PageDocument& document_;
    WorkerPool& pool_;
    PageRecogniser recognise_;
    std::set<Key> inFlight_;
    std::set<Key> failed_; // not tried again until the page changes
    int maxInFlight_;
};

} // namespace folvane
