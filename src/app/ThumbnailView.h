#pragma once

#include "document/PageDocument.h"

#include <QCache>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>

namespace folvane {

// The strip of page thumbnails: one row that scrolls sideways, on navy, the selected page framed
// in blue and each page's number under it; made smaller (the size control, Ctrl+wheel) the
// thumbnails wrap into a grid that scrolls up and down. A click selects a page; Ctrl+click and
// Shift+click mark more pages (framed in light blue) for the commands that take several; Left
// and Right select the page before or after; a thumbnail dragged along the strip, or Ctrl+Left
// and Ctrl+Right, move the page, and a drag of a marked page moves all marked pages. The selected
// page stays in view when the strip changes size. Thumbnails are drawn on worker threads from
// the pages' stored pixels at the screen's pixel density, and a bounded number are kept, by page
// and revision.
class ThumbnailView : public QListView {
    Q_OBJECT

public:
    ThumbnailView(PageDocument& document, QWidget* parent = nullptr);
    ~ThumbnailView() override;

    QSize thumbnailSize() const { return thumbnailSize_; }
    // The size of the thumbnails at the full size of the control; smaller sizes take a share of
    // it.
    void setThumbnailSize(const QSize& size);
    // The size control: a percentage of the full size, kSmallestSize to 100.
    int sizePercent() const { return sizePercent_; }
    void setSizePercent(int percent);
    static constexpr int kSmallestSize = 10;
    // Whether the thumbnails wrap into rows.
    bool isGrid() const { return isWrapping(); }
    // The pages the commands that take several act on, in order: the marked pages with the
    // selected one, or the selected page alone; empty with no selection.
    std::vector<int> markedRows() const;
    void clearMarks();
    bool isMarked(int row) const;
    // Scrolls so that the selected page's thumbnail is in the middle of the view.
    void centreSelectedPage();

    // The thumbnail of a page when it is ready; otherwise starts making it and gives none.
    const QPixmap* thumbnail(int row);
    // Thumbnails still being made, for tests that wait for them.
    int pendingThumbnails() const { return static_cast<int>(pending_.size()); }
    // The page a drag would drop the dragged page at, while a drag is on; for drawing.
    std::optional<int> dropRow() const { return dragging_ ? dropRow_ : std::nullopt; }

    // Whether pages whose text is not recognised yet carry a small mark (while their text is
    // being recognised in the background).
    void setTextPendingShown(bool shown);
    bool textPendingShown() const { return textPendingShown_; }

    // Bytes of thumbnails kept at most.
    static constexpr int kCacheBytes = 64 << 20;

signals:
    // A double-click on a page, or Enter: the selected page is to be shown large.
    void pageOpened();
    void sizePercentChanged(int percent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool textPendingShown_ = false;
    struct Key {
        quint64 page;
        quint64 revision;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) {
        return qHashMulti(seed, key.page, key.revision);
    }

    void thumbnailReady(Key key, QSize size, QImage image);
    int rowAt(QPoint at) const;
    void applySize();
    void keepSelectedInView();

    PageDocument& document_;
    QSize fullSize_{200, 200};
    QSize thumbnailSize_{200, 200};
    int sizePercent_ = 100;
    QSet<quint64> marked_; // page ids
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
