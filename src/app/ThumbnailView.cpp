#include "ThumbnailView.h"

#include "imaging/ImageOps.h"

#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QThreadPool>

namespace folvane {
namespace {

constexpr int kCellMargin = 8;
constexpr int kFrameWidth = 3;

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
        const QRect cell =
            option.rect.adjusted(kCellMargin, kCellMargin, -kCellMargin, -kCellMargin);
        QRect picture;
        if (const QPixmap* pixmap = view_.thumbnail(index.row())) {
            const QSize size = pixmap->size().scaled(cell.size(), Qt::KeepAspectRatio);
            picture = QRect(QPoint(), size);
            picture.moveCenter(cell.center());
            painter->drawPixmap(picture, *pixmap);
        } else {
            // Not scaled yet: a sheet of the page's shape.
            const QSize page(std::max(1, document_.imageWidth(index.row())),
                             std::max(1, document_.imageHeight(index.row())));
            picture = QRect(QPoint(), page.scaled(cell.size(), Qt::KeepAspectRatio));
            picture.moveCenter(cell.center());
            painter->fillRect(picture, QColor(235, 238, 242));
        }
        if (document_.selectedIndex() == index.row()) {
            QPen pen(Qt::blue, kFrameWidth);
            pen.setJoinStyle(Qt::MiterJoin);
            painter->setPen(pen);
            painter->drawRect(picture.adjusted(-1, -1, 1, 1));
        }
    }

private:
    ThumbnailView& view_;
    PageDocument& document_;
};

QImage ToQImage(const PageImage& bgr) {
    QImage image(bgr.width(), bgr.height(), QImage::Format_RGB888);
    for (std::int32_t y = 0; y < bgr.height(); ++y) {
        CopySwappingRedAndBlue(bgr.row(y), image.scanLine(y), bgr.width());
    }
    return image;
}

} // namespace

ThumbnailView::ThumbnailView(PageDocument& document, QWidget* parent)
    : QListView(parent), document_(document) {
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
    connect(&document, &PageDocument::modelReset, this, [this] { cache_.clear(); });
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
    const PageImage* image = document_.pageImage(row);
    if (image == nullptr || image->isEmpty()) {
        return nullptr;
    }
    const auto revision =
        document_.data(document_.index(row), PageDocument::RevisionRole).value<quint64>();
    if (const auto it = cache_.constFind(revision); it != cache_.constEnd()) {
        return &it.value();
    }
    if (!pending_.contains(revision)) {
        pending_.insert(revision);
        const QSize size = thumbnailSize_;
        QPointer<ThumbnailView> view(this);
        QThreadPool::globalInstance()->start([copy = *image, size, revision, view] {
            QImage scaled = ToQImage(ScaleToFit(copy, size.width(), size.height()));
            if (view) {
                QMetaObject::invokeMethod(
                    view,
                    [view, revision, size, scaled] {
                        if (view) {
                            view->thumbnailReady(revision, size, scaled);
                        }
                    },
                    Qt::QueuedConnection);
            }
        });
    }
    return nullptr;
}

void ThumbnailView::thumbnailReady(quint64 revision, QSize size, QImage image) {
    pending_.remove(revision);
    if (size == thumbnailSize_) {
        cache_.insert(revision, QPixmap::fromImage(image));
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

} // namespace folvane
