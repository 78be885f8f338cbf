#pragma once

#include "document/PageDocument.h"

#include <QCache>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>

namespace folvane {

// The strip of page thumbnails: one row that scrolls sideways, on navy, the selected page framed
// in blue and each page's number under it. A click selects a page; Left and Right select the
// page before or after; a thumbnail dragged along the strip, or Ctrl+Left and Ctrl+Right, move
// the page. Thumbnails are drawn on worker threads from the pages' stored pixels at the screen's
// pixel density, and a bounded number are kept, by page and revision.
class ThumbnailView : public QListView {
    Q_OBJECT

public:
    ThumbnailView(PageDocument& document, QWidget* parent = nullptr);
    ~ThumbnailView() override;

    QSize thumbnailSize() const { return thumbnailSize_; }
    void setThumbnailSize(const QSize& size);
    // Scrolls so that the selected page's thumbnail is in the middle of the view.
    void centreSelectedPage();

    // The thumbnail of a page when it is ready; otherwise starts making it and gives none.
    const QPixmap* thumbnail(int row);
    // Thumbnails still being made, for tests that wait for them.
    int pendingThumbnails() const { return static_cast<int>(pending_.size()); }
    // The page a drag would drop the dragged page at, while a drag is on; for drawing.
    std::optional<int> dropRow() const { return dragging_ ? dropRow_ : std::nullopt; }

    // Bytes of thumbnails kept at most.
    static constexpr int kCacheBytes = 64 << 20;

signals:
    // A double-click on a page, or Enter: the selected page is to be shown large.
    void pageOpened();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Key {
        quint64 page;
        quint64 revision;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) {
        return qHashMulti(seed, key.page, key.revision);
    }

    void thumbnailReady(Key key, QSize size, QImage image);
    int rowAtX(int x) const;

    PageDocument& document_;
    QSize thumbnailSize_{200, 200};
    QCache<Key, QPixmap> cache_{kCacheBytes};
    QSet<Key> pending_;
    QThreadPool workers_;
    int requests_ = 0;
    std::optional<int> pressRow_;
    QPoint pressAt_;
    bool dragging_ = false;
    std::optional<int> dropRow_;
};

inline const QColor kStripNavy{0, 45, 89};

} // namespace folvane
