#include "BackgroundRecognition.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

namespace folvane {

BackgroundRecognition::BackgroundRecognition(PageDocument& document, WorkerPool& pool,
                                             QObject* parent)
    : QObject(parent), document_(document), pool_(pool),
      // Half the pool at most, so that thumbnails, loading and saves still find workers.
      maxInFlight_(std::max(1, pool.threadCount() / 2)) {
    connect(&document_, &QAbstractItemModel::rowsInserted, this, [this] { schedule(); });
    connect(&document_, &QAbstractItemModel::modelReset, this, [this] { schedule(); });
    connect(&document_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (!roles.contains(PageDocument::HasTextRole)) {
                    schedule(); // new pixels or a turn
                }
            });
}

BackgroundRecognition::~BackgroundRecognition() = default;

void BackgroundRecognition::setRecogniser(PageRecogniser recognise) {
    recognise_ = std::move(recognise);
    failed_.clear();
    schedule();
}

void BackgroundRecognition::schedule() {
    if (!recognise_) {
        return;
    }
    for (int i = 0; i < document_.count() && static_cast<int>(inFlight_.size()) < maxInFlight_;
         ++i) {
        const Key key{document_.pageId(i), document_.pageRevision(i)};
        if (document_.imageWidth(i) <= 0 || document_.pageText(i) || inFlight_.contains(key) ||
            failed_.contains(key)) {
            continue;
        }
        inFlight_.insert(key);
        // The worker gets where the pixels are and a copy of the record, never the document.
        pool_.submit([source = document_.pageSource(i), params = *document_.pageParams(i),
                      recognise = recognise_, key, target = QPointer<BackgroundRecognition>(this)] {
            std::shared_ptr<const PageText> text;
            try {
                const SharedPageImage image = source.load();
                text = std::make_shared<const PageText>(recognise(image->view(), params));
            } catch (const std::exception&) {
                // Left without text: a save recognises it again and says what is wrong.
            }
            QMetaObject::invokeMethod(
                target.data(),
                [target, key, text = std::move(text)]() mutable {
                    if (target) {
                        target->finished(key, std::move(text));
                    }
                },
                Qt::QueuedConnection);
        });
    }
}

void BackgroundRecognition::finished(Key key, std::shared_ptr<const PageText> text) {
    inFlight_.erase(key);
    if (!text) {
        failed_.insert(key);
    } else {
        // Refused when the page changed or went meanwhile; its new revision is scheduled.
        document_.setPageText(key.first, key.second, std::move(text));
    }
    emit pageDone();
    schedule();
}

} // namespace folvane
