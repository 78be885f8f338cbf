#include "ThumbnailView.h"

#include "imaging/ImageOps.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <latch>
#include <memory>

namespace folvane {
namespace {

constexpr int kCellMargin = 8;
constexpr int kFrameWidth = 3;
constexpr int kNumberHeight = 16; // the page number under each thumbnail
constexpr int kDrawingThreads = 2;

class ThumbnailDelegate final : public QStyledItemDelegate {
public:
    ThumbnailDelegate(ThumbnailView& view, PageDocument& document)
        : QStyledItemDelegate(&view), view_(view), document_(document) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return view_.thumbnailSize() + QSize(2 * kCellMargin, 2 * kCellMargin);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->fillRect(option.rect, kStripNavy);
        const QRect inner =
            option.rect.adjusted(kCellMargin, kCellMargin, -kCellMargin, -kCellMargin);
        const QRect cell = inner.adjusted(0, 0, 0, -kNumberHeight);
        const QSize page(std::max(1, document_.imageWidth(index.row())),
                         std::max(1, document_.imageHeight(index.row())));
        QRect picture(QPoint(), page.scaled(cell.size(), Qt::KeepAspectRatio));
        picture.moveCenter(cell.center());
        if (const QPixmap* pixmap = view_.thumbnail(index.row())) {
            painter->drawPixmap(picture, *pixmap);
        } else {
            painter->fillRect(picture, QColor(235, 238, 242)); // a sheet until it is drawn
        }
        if (document_.selectedIndex() == index.row()) {
            QPen pen(Qt::blue, kFrameWidth);
            pen.setJoinStyle(Qt::MiterJoin);
            painter->setPen(pen);
            painter->drawRect(picture.adjusted(-1, -1, 1, 1));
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
    workers_.setExpiryTimeout(-1);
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
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    connect(&document, &PageDocument::selectionChanged, this, [this] { viewport()->update(); });
    // Numbers under the pages after the moved or removed one change.
    connect(&document, &PageDocument::rowsMoved, this, [this] { viewport()->update(); });
    connect(&document, &PageDocument::rowsRemoved, this, [this] { viewport()->update(); });
    connect(&document, &PageDocument::rowsInserted, this, [this] { viewport()->update(); });
}

ThumbnailView::~ThumbnailView() {
    workers_.clear();
    workers_.waitForDone();
}

void ThumbnailView::setThumbnailSize(const QSize& size) {
    if (size == thumbnailSize_ || size.width() <= 0 || size.height() <= 0) {
        return;
    }
    thumbnailSize_ = size;
    cache_.clear();
    setGridSize(size + QSize(2 * kCellMargin, 2 * kCellMargin));
    doItemsLayout();
}

const QPixmap* ThumbnailView::thumbnail(int row) {
    if (document_.imageWidth(row) == 0 || document_.imageHeight(row) == 0) {
        return nullptr;
    }
    const Key key{
        document_.pageId(row),
        document_.data(document_.index(row), PageDocument::RevisionRole).value<quint64>()};
    if (const QPixmap* cached = cache_.object(key)) {
        return cached;
    }
    if (!pending_.contains(key)) {
        pending_.insert(key);
        const qreal ratio = devicePixelRatioF();
        const QSize size = thumbnailSize_;
        const QSize pixels = (QSizeF(size - QSize(0, kNumberHeight)) * ratio).toSize();
        QPointer<ThumbnailView> view(this);
        // The worker reads the page itself (from memory or from its stored file): the window
        // thread hands over only where the pixels are.
        workers_.start(
            [source = document_.pageSource(row), pixels, ratio, size, key, view] {
                QImage scaled;
                try {
                    const SharedPageImage page = source.load();
                    scaled = ToQImage(ScaleToFit(*page, pixels.width(), pixels.height()));
                    scaled.setDevicePixelRatio(ratio);
                } catch (const std::exception&) {
                    // A stored file that went with a later change; the newer revision asks again.
                }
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

void ThumbnailView::thumbnailReady(Key key, QSize size, QImage image) {
    pending_.remove(key);
    if (size == thumbnailSize_ && !image.isNull()) {
        const auto bytes = static_cast<int>(image.sizeInBytes());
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
    const int left = cell.left() + bar->value();
    bar->setValue(left - (viewport()->width() - cell.width()) / 2);
}

void ThumbnailView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        QListView::mouseDoubleClickEvent(event);
        return;
    }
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

int ThumbnailView::rowAtX(int x) const {
    const int cell = thumbnailSize_.width() + 2 * kCellMargin;
    const int row = (x + horizontalOffset()) / std::max(1, cell);
    return std::clamp(row, 0, std::max(0, document_.count() - 1));
}

void ThumbnailView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    pressRow_ = event->button() == Qt::LeftButton && index.isValid()
                    ? std::optional<int>(index.row())
                    : std::nullopt;
    pressAt_ = event->position().toPoint();
    QListView::mousePressEvent(event);
}

void ThumbnailView::mouseMoveEvent(QMouseEvent* event) {
    if (pressRow_ && (event->buttons() & Qt::LeftButton)) {
        const QPoint at = event->position().toPoint();
        if (!dragging_ && (at - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
        }
        if (dragging_) {
            dropRow_ = rowAtX(at.x());
            viewport()->update();
            return;
        }
    }
    QListView::mouseMoveEvent(event);
}

void ThumbnailView::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_) {
        dragging_ = false;
        const int to = rowAtX(event->position().toPoint().x());
        const int from = *pressRow_;
        pressRow_.reset();
        dropRow_.reset();
        document_.movePage(from, to); // the selection follows the page it was on
        if (document_.pageId(to) != 0) {
            document_.selectPage(to);
        }
        viewport()->update();
        event->accept();
        return;
    }
    pressRow_.reset();
    QListView::mouseReleaseEvent(event);
}

} // namespace folvane
