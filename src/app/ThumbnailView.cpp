/*
 * Draws the document's pages as a strip or grid of thumbnails and turns mouse, wheel and key input
 * into selecting, marking, resizing, reordering and opening pages. Painting drives the drawing:
 * the delegate asks the view for a row's pixmap, and a miss queues a worker that posts its result
 * back to the window thread, which caches it and repaints. Selection and page order live in the
 * document, so input handlers change the document and its signals bring the repaint. Marks are
 * kept here by page id and handed out as row numbers, which hold until the document changes. A
 * press, its moves and its release share the pressed row and the drag flag.
 */
#include "ThumbnailView.h"

#include "imaging/ImageOps.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWheelEvent>
#include <latch>
#include <memory>

namespace folvane {
namespace {

constexpr int kCellMargin = 8;
constexpr int kFrameWidth = 3;
constexpr int kNumberHeight = 16; // the page number under each thumbnail
constexpr int kDrawingThreads = 2;

// Paints one cell from the view's state and the document's. It keeps nothing of its own, so a
// change to either shows after a viewport update.
class ThumbnailDelegate final : public QStyledItemDelegate {
public:
    ThumbnailDelegate(ThumbnailView& view, PageDocument& document)
        : QStyledItemDelegate(&view), view_(view), document_(document) {}

    // The same answer whatever the index, which the view's uniform item sizes depend on. A 100 by
    // 120 thumbnail makes a 116 by 136 cell.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return view_.thumbnailSize() + QSize(2 * kCellMargin, 2 * kCellMargin);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->fillRect(option.rect, kStripNavy);
        const QRect inner =
            option.rect.adjusted(kCellMargin, kCellMargin, -kCellMargin, -kCellMargin);
        // The number's strip is taken out of the thumbnail's own height, so a 100 by 120 thumbnail
        // leaves 100 by 104 for the picture. The worker's pixel size in thumbnail() subtracts the
        // same height and has to stay in step with this.
        const QRect cell = inner.adjusted(0, 0, 0, -kNumberHeight);
        // At least 1 each way, because a page without a size would leave no proportions to scale
        // by. In a 100 by 104 area a page of 1000 by 1500 becomes 69 by 104.
        const QSize page(std::max(1, document_.imageWidth(index.row())),
                         std::max(1, document_.imageHeight(index.row())));
        QRect picture(QPoint(), page.scaled(cell.size(), Qt::KeepAspectRatio));
        picture.moveCenter(cell.center());
        // A null pixmap also means that the request has been queued where the page has a size; the
        // cell is painted again once the drawing arrives.
        if (const QPixmap* pixmap = view_.thumbnail(index.row())) {
            painter->drawPixmap(picture, *pixmap);
        } else {
            painter->fillRect(picture, QColor(235, 238, 242)); // a sheet until it is drawn
        }
        // A page that is both marked and selected gets the selection's frame alone, since both
        // frames use the same rectangle.
        if (view_.isMarked(index.row()) && document_.selectedIndex() != index.row()) {
            QPen pen(QColor(140, 200, 255), kFrameWidth);
            pen.setJoinStyle(Qt::MiterJoin);
            painter->setPen(pen);
            painter->drawRect(picture.adjusted(-1, -1, 1, 1));
        }
        if (document_.selectedIndex() == index.row()) {
            QPen pen(Qt::blue, kFrameWidth);
            pen.setJoinStyle(Qt::MiterJoin);
            painter->setPen(pen);
            painter->drawRect(picture.adjusted(-1, -1, 1, 1));
        }
        // A page with no width gets no dot, whatever its text state.
        if (view_.textPendingShown() && document_.imageWidth(index.row()) > 0 &&
            !index.data(PageDocument::HasTextRole).toBool()) {
            // A small amber dot in the top right corner: the page's text is still being read.
            painter->setPen(QPen(kStripNavy, 1));
            painter->setBrush(QColor(255, 176, 0));
            painter->drawEllipse(QRect(picture.right() - 11, picture.top() + 3, 8, 8));
            painter->setBrush(Qt::NoBrush);
        }
        painter->setPen(Qt::white);
        painter->drawText(QRect(inner.left(), cell.bottom() + 1, inner.width(), kNumberHeight),
                          Qt::AlignCenter, QString::number(index.row() + 1));
        if (view_.dropRow() == index.row()) {
            painter->fillRect(QRect(option.rect.left(), option.rect.top(), 4, option.rect.height()),
                              QColor(255, 200, 0));
        }
    }

private:
    ThumbnailView& view_;
    PageDocument& document_;
};

// In the format the window's painter draws without converting, so that the window thread takes
// the drawn thumbnail over as it is, with no allocation of its own.
QImage ToQImage(const PageImage& bgr) {
    QImage image(bgr.width(), bgr.height(), QImage::Format_RGB32);
    for (std::int32_t y = 0; y < bgr.height(); ++y) {
        const std::uint8_t* from = bgr.row(y);
        auto* to = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The source holds three bytes a pixel in the order blue, green, red, hence the reversed
        // indexes. Both sides are addressed row by row, so any padding at the end of a row does no
        // harm.
        for (std::int32_t x = 0; x < bgr.width(); ++x, from += 3) {
            to[x] = qRgb(from[2], from[1], from[0]);
        }
    }
    return image;
}

} // namespace

ThumbnailView::ThumbnailView(PageDocument& document, QWidget* parent)
    : QListView(parent), document_(document) {
    // Two workers: each holds a whole page while it draws, so more would cost memory, not time.
    // Both start now and stay: a thread started while pages are being read waits for the
    // address-space lock that the readers keep busy, and the window thread waits with it.
    workers_.setMaxThreadCount(kDrawingThreads);
    // A negative expiry keeps idle threads alive; with the default they would end after a while
    // and have to be started again.
    workers_.setExpiryTimeout(-1);
    // Neither task can finish until both have arrived, so one thread cannot run the two in turn
    // and the pool has to start both. The count must not exceed the pool's thread limit, or the
    // tasks would wait for ever. The latch is shared because the constructor goes on without
    // waiting for them.
    auto started = std::make_shared<std::latch>(kDrawingThreads);
    for (int i = 0; i < kDrawingThreads; ++i) {
        workers_.start([started] { started->arrive_and_wait(); });
    }
    setModel(&document);
    setItemDelegate(new ThumbnailDelegate(*this, document));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    // Qt's own selection is off, as the selected page is the document's to keep; a click still
    // reports its index, and that is passed on below.
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolling by pixel makes the bar's value a pixel offset, which centreSelectedPage() relies
    // on.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, kStripNavy);
    colours.setColor(QPalette::Window, kStripNavy);
    setPalette(colours);
    setAutoFillBackground(true);

    connect(this, &QListView::clicked, this,
            [this](const QModelIndex& index) { document_.selectPage(index.row()); });
    // The whole viewport is repainted, because the page losing the selection changes its frame as
    // well as the one gaining it.
    connect(&document, &PageDocument::selectionChanged, this, [this] { viewport()->update(); });
    // Numbers under the pages after the moved or removed one change.
    connect(&document, &PageDocument::rowsMoved, this, [this] { viewport()->update(); });
    connect(&document, &PageDocument::rowsRemoved, this, [this] { viewport()->update(); });
    connect(&document, &PageDocument::rowsInserted, this, [this] { viewport()->update(); });
}

// Requests not yet begun are dropped and the running ones waited for, so no worker is still
// posting to the view while it is taken apart.
ThumbnailView::~ThumbnailView() {
    workers_.clear();
    workers_.waitForDone();
}

void ThumbnailView::setTextPendingShown(bool shown) {
    if (shown != textPendingShown_) {
        textPendingShown_ = shown;
        viewport()->update();
    }
}

void ThumbnailView::setThumbnailSize(const QSize& size) {
    if (size.width() <= 0 || size.height() <= 0) {
        return;
    }
    fullSize_ = size;
    applySize();
}

// Out-of-range values are clamped, not refused. An unchanged value returns before the signal, so a
// listener that sets the percentage back ends the round here.
void ThumbnailView::setSizePercent(int percent) {
    percent = std::clamp(percent, kSmallestSize, 100);
    if (percent == sizePercent_) {
        return;
    }
    sizePercent_ = percent;
    applySize();
    emit sizePercentChanged(percent);
}

// Works out the thumbnail size and the strip or grid layout from the full size and the percentage.
// A full height of 120 at 80 percent gives 96 high and 76 wide, in cells of 92 by 112, so the grid
// needs a view at least 224 high. At 100 percent it stays a single strip however high the view is.
void ThumbnailView::applySize() {
    constexpr int kSmallestHeight = 56;
    // The floor of 56 is itself capped by the full height, so a small full size is never enlarged:
    // 60 at 80 percent would be 48 and becomes 56, while a full height of 40 stays 40.
    const int tall = std::max(std::min(kSmallestHeight, fullSize_.height()),
                              fullSize_.height() * sizePercent_ / 100);
    const QSize size(std::max(1, tall - 20), tall); // 20 less wide than high, as at full size
    const QSize cell = size + QSize(2 * kCellMargin, 2 * kCellMargin);
    // Two rows or more fit: the thumbnails wrap into a grid that scrolls up and down.
    const bool grid = sizePercent_ < 100 && 2 * cell.height() <= height();
    // Leaving early when nothing changes spares the cached thumbnails, which would otherwise all
    // be drawn again.
    if (size == thumbnailSize_ && grid == isWrapping()) {
        return;
    }
    thumbnailSize_ = size;
    // The cache key holds no size, so pixmaps of the old size would still be found and stretched.
    // Requests under way are sorted out by size in thumbnailReady().
    cache_.clear();
    setWrapping(grid);
    setFlow(QListView::LeftToRight);
    setHorizontalScrollBarPolicy(grid ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(grid ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setGridSize(cell);
    doItemsLayout();
    keepSelectedInView();
}

void ThumbnailView::keepSelectedInView() {
    if (const auto selected = document_.selectedIndex()) {
        scrollTo(document_.index(*selected), QAbstractItemView::EnsureVisible);
    }
}

void ThumbnailView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The strip lays its thumbnails out again after the resize; the selected page is brought
    // back into view once it has.
    QTimer::singleShot(0, this, &ThumbnailView::keepSelectedInView);
}

void ThumbnailView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // A usual wheel notch is 120 units and counts for ten percentage points, so two notches up
        // take 70 to 90. The event stops here, so the view does not scroll as well.
        const int steps = event->angleDelta().y() / 120;
        setSizePercent(sizePercent_ + 10 * steps);
        event->accept();
        return;
    }
    QListView::wheelEvent(event);
}

// Gives the marked pages' rows in ascending order, with the selected page added even if it is
// unmarked. Callers rely on the order: deletion walks it from the back, and a group drag keeps the
// pages' sequence. Ids that no longer have a row are passed over, so marks of deleted pages need
// no clearing.
std::vector<int> ThumbnailView::markedRows() const {
    std::vector<int> rows;
    const auto selected = document_.selectedIndex();
    for (const quint64 id : marked_) {
        if (const auto row = document_.indexOfPage(id)) {
            rows.push_back(*row);
        }
    }
    if (selected && std::find(rows.begin(), rows.end(), *selected) == rows.end()) {
        rows.push_back(*selected);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Looks up the page's id rather than its row, so a mark stays with its page when pages are moved.
bool ThumbnailView::isMarked(int row) const {
    return marked_.contains(document_.pageId(row));
}

void ThumbnailView::clearMarks() {
    if (!marked_.isEmpty()) {
        marked_.clear();
        viewport()->update();
    }
}

// Returns the cached pixmap, or null after queuing a drawing if none is under way. The pixmap
// belongs to the cache, and a later insert may delete it, so it is to be used at once and not
// kept.
const QPixmap* ThumbnailView::thumbnail(int row) {
    if (document_.imageWidth(row) == 0 || document_.imageHeight(row) == 0) {
        return nullptr;
    }
    // The revision is part of the key, so a page whose revision has gone up misses the cache and
    // is drawn afresh instead of showing its earlier picture.
    const Key key{
        document_.pageId(row),
        document_.data(document_.index(row), PageDocument::RevisionRole).value<quint64>()};
    if (const QPixmap* cached = cache_.object(key)) {
        return cached;
    }
    // Repaints ask again while a drawing is still under way; this keeps them from queuing the same
    // page twice.
    if (!pending_.contains(key)) {
        pending_.insert(key);
        const qreal ratio = devicePixelRatioF();
        const QSize size = thumbnailSize_;
        // Device pixels, so that thumbnails are sharp on scaled screens: 100 by 120 at a ratio of
        // 1.5 is drawn within 150 by 156. The logical size travels with the request for the check
        // on arrival.
        const QSize pixels = (QSizeF(size - QSize(0, kNumberHeight)) * ratio).toSize();
        QPointer<ThumbnailView> view(this);
        // The worker reads the page itself (from memory or from its stored file): the window
        // thread hands over only where the pixels are.
        workers_.start(
            [source = document_.pageSource(row), pixels, ratio, size, key, view] {
                QImage scaled;
                try {
                    const SharedPageImage page =
                        source.loadToCover(pixels.width(), pixels.height());
                    scaled = ToQImage(ScaleToFit(*page, pixels.width(), pixels.height()));
                    scaled.setDevicePixelRatio(ratio);
                } catch (const std::exception&) {
                    // A stored file that went with a later change; the newer revision asks again.
                }
                // Posted even when the reading failed and the image is null, since the key has to
                // leave the pending set. The queued call also keeps the cache, the pending set and
                // the pixmap's creation on the window thread, so none of them needs a lock.
                QMetaObject::invokeMethod(
                    view,
                    [view, key, size, scaled] {
                        if (view) {
                            view->thumbnailReady(key, size, scaled);
                        }
                    },
                    Qt::QueuedConnection);
            },
            ++requests_); // the latest request first: it is the one in view
    }
    return nullptr;
}

// Takes a finished drawing in. One made for an earlier thumbnail size is dropped, but its key is
// released first and the repaint follows regardless, so a page still in view is asked for again at
// the present size.
void ThumbnailView::thumbnailReady(Key key, QSize size, QImage image) {
    pending_.remove(key);
    if (size == thumbnailSize_ && !image.isNull()) {
        const auto bytes = static_cast<int>(image.sizeInBytes());
        // The cache owns the pixmap from here on and counts its cost in bytes, so larger
        // thumbnails use up its limit sooner.
        cache_.insert(key, new QPixmap(QPixmap::fromImage(std::move(image))), bytes);
    }
    viewport()->update();
}

void ThumbnailView::centreSelectedPage() {
    const auto selected = document_.selectedIndex();
    if (!selected) {
        return;
    }
    const QRect cell = visualRect(document_.index(*selected));
    QScrollBar* bar = horizontalScrollBar();
    // The cell's rectangle is relative to the viewport, so the scroll offset is added to get its
    // place in the whole strip. A cell 116 wide at 1000 in a viewport 800 wide gives 1000 - 342 =
    // 658. Near either end the scroll bar limits the value itself.
    const int left = cell.left() + bar->value();
    bar->setValue(left - (viewport()->width() - cell.width()) / 2);
}

void ThumbnailView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        QListView::mouseDoubleClickEvent(event);
        return;
    }
    // The selection comes before the signal, which carries no row: whoever opens the page has to
    // take it from the document.
    document_.selectPage(index.row());
    event->accept();
    emit pageOpened();
}

void ThumbnailView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        document_.selectedIndex()) {
        event->accept();
        emit pageOpened();
        return;
    }
    // Left and Right give a step of -1 or 1, and any other key 0, which goes to the list view. The
    // keypad modifier is let through because arrow keys can carry it; Shift or Alt with an arrow
    // is left to the list view.
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    const auto selected = document_.selectedIndex();
    if (step == 0 || (event->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier))) {
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    if (document_.count() == 0) {
        return;
    }
    // Ctrl moves the selected page instead of the selection, and does nothing without one. A plain
    // arrow with nothing selected starts at the near end: Right at the first page, Left at the
    // last.
    if (event->modifiers() & Qt::ControlModifier) {
        if (selected) {
            document_.movePage(*selected, *selected + step);
        }
    } else if (!selected) {
        document_.selectPage(step > 0 ? 0 : document_.count() - 1);
    } else {
        document_.selectPage(*selected + step);
    }
    if (const auto now = document_.selectedIndex()) {
        scrollTo(document_.index(*now));
    }
}

// A point on no thumbnail counts as the last row. An empty document gives 0, so the result is not
// proof that such a page exists.
int ThumbnailView::rowAt(QPoint at) const {
    if (const QModelIndex index = indexAt(at); index.isValid()) {
        return index.row();
    }
    // Beyond the last thumbnail: the end.
    return std::max(0, document_.count() - 1);
}

void ThumbnailView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Set only by a left press on a thumbnail, so a drag cannot begin on empty ground or with
    // another button.
    pressRow_ = event->button() == Qt::LeftButton && index.isValid()
                    ? std::optional<int>(index.row())
                    : std::nullopt;
    pressAt_ = event->position().toPoint();
    if (event->button() == Qt::LeftButton && index.isValid()) {
        const auto selected = document_.selectedIndex();
        // Shift marks the whole run between the selected page and the clicked one, both included
        // and in either direction: selected 5 and clicked 2 marks 2 to 5. Earlier marks outside
        // the run stay.
        if (event->modifiers() & Qt::ShiftModifier && selected) {
            const int from = std::min(*selected, index.row());
            const int to = std::max(*selected, index.row());
            for (int row = from; row <= to; ++row) {
                marked_.insert(document_.pageId(row));
            }
        } else if (event->modifiers() & Qt::ControlModifier) {
            // The click goes on to move the selection, so the page selected until now is marked
            // first; otherwise it would drop out of the group.
            if (selected) {
                marked_.insert(document_.pageId(*selected));
            }
            const quint64 id = document_.pageId(index.row());
            if (marked_.contains(id) && index.row() != selected) {
                // Taken out of the marked pages; the selection stays where it is.
                marked_.remove(id);
                pressRow_.reset();
                viewport()->update();
                event->accept();
                return;
            }
            // A plain press on a page already marked leaves the marks alone, because it may be the
            // start of dragging the whole group.
            marked_.insert(id);
        } else if (!isMarked(index.row())) {
            marked_.clear(); // a plain click on an unmarked page starts again
        }
        viewport()->update();
    }
    QListView::mousePressEvent(event);
}

void ThumbnailView::mouseMoveEvent(QMouseEvent* event) {
    if (pressRow_ && (event->buttons() & Qt::LeftButton)) {
        const QPoint at = event->position().toPoint();
        // Movement below the platform's drag distance is still a click, so an unsteady hand does
        // not move a page. Once begun, the drag goes on even if the pointer returns to where it
        // started.
        if (!dragging_ && (at - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
        }
        if (dragging_) {
            dropRow_ = rowAt(at);
            viewport()->update();
            return;
        }
    }
    QListView::mouseMoveEvent(event);
}

// Ends a drag by moving the pages, or leaves an ordinary click to the list view, whose clicked
// signal selects the page. A drag does not reach the list view's release handling, so the
// selection is dealt with here.
void ThumbnailView::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_) {
        dragging_ = false;
        const int to = rowAt(event->position().toPoint());
        const int from = *pressRow_;
        pressRow_.reset();
        dropRow_.reset();
        const std::vector<int> marked = markedRows();
        // The count includes the selected page even if unmarked, so the pressed page is checked
        // too: the group moves only when the drag began on one of its pages.
        if (marked.size() > 1 && isMarked(from)) {
            // The marked pages go together, in their order, to where the drag ends.
            std::vector<int> order;
            std::vector<bool> isIn(static_cast<std::size_t>(document_.count()), false);
            for (const int row : marked) {
                isIn[static_cast<std::size_t>(row)] = true;
            }
            // Builds the new order with each row in it once: the group goes in at the drop row and
            // its members are skipped at their old places. With 1 and 3 marked among five pages, a
            // drop on 0 gives 1, 3, 0, 2, 4 and a drop on 2 gives 0, 1, 3, 2, 4.
            for (int row = 0; row < document_.count(); ++row) {
                if (row == to) {
                    order.insert(order.end(), marked.begin(), marked.end());
                }
                if (!isIn[static_cast<std::size_t>(row)]) {
                    order.push_back(row);
                }
            }
            if (static_cast<int>(order.size()) < document_.count()) {
                order.insert(order.end(), marked.begin(), marked.end());
            }
            document_.arrangePages(order);
        } else {
            document_.movePage(from, to); // the selection follows the page it was on
            if (document_.pageId(to) != 0) {
                document_.selectPage(to);
            }
        }
        viewport()->update();
        event->accept();
        return;
    }
    pressRow_.reset();
    QListView::mouseReleaseEvent(event);
}

} // namespace folvane
