#pragma once

#include "document/PageDocument.h"

#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QSet>

namespace folvane {

// The strip of page thumbnails: one row that scrolls sideways, on navy, the selected page framed
// in blue. A click selects a page. Thumbnails are scaled on worker threads and kept until their
// page changes, so long documents scroll smoothly.
class ThumbnailView : public QListView {
    Q_OBJECT

public:
    ThumbnailView(PageDocument& document, QWidget* parent = nullptr);

    QSize thumbnailSize() const { return thumbnailSize_; }
    void setThumbnailSize(const QSize& size);
    // Scrolls so that the selected page's thumbnail is in the middle of the view.
    void centreSelectedPage();

    // The thumbnail of a page when it is ready; otherwise starts making it and gives none.
    const QPixmap* thumbnail(int row);
    // Thumbnails still being made, for tests that wait for them.
    int pendingThumbnails() const { return static_cast<int>(pending_.size()); }

private:
    void thumbnailReady(quint64 revision, QSize size, QImage image);

    PageDocument& document_;
    QSize thumbnailSize_{200, 200};
    QHash<quint64, QPixmap> cache_; // by page revision, at the current size
    QSet<quint64> pending_;
};

inline const QColor kStripNavy{0, 45, 89};

} // namespace folvane
