/*
 * Shows the document's selected page over the parent widget, with zooming, panning and a bar of
 * buttons. The view is a point in page pixels, `centre_`, and a scale in logical screen pixels per
 * page pixel; a change to either asks one worker thread to draw the visible part. Until that
 * drawing arrives, the last one is painted where the new view puts it. The decoded page is kept
 * between drawings in an object shared with the worker's tasks, and finished drawings return
 * through the event queue of the viewer's thread.
 */
#include "PageViewer.h"

#include "FlatToolButton.h"
#include "PageRendering.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace folvane {
namespace {

constexpr double kZoomStep = 1.25;
constexpr double kLargestScale = 16; // screen pixels per page pixel

QToolButton* BarButton(const QString& text, const QString& hint, const QString& glyph,
                       QWidget* parent) {
    QToolButton* button = FlatToolButton(text, glyph, hint, parent);
    button->setFocusPolicy(Qt::NoFocus); // the keys stay with the viewer
    return button;
}

} // namespace

// The one decoded page kept between drawings, known by its id and revision, so that zooming and
// panning need not load it again. Tasks share its ownership with the viewer and read or change it
// only under its mutex.
struct PageViewer::LoadedPage {
    std::mutex mutex;
    PageId id = 0;
    std::uint64_t revision = 0;
    SharedPageImage image;
};

PageViewer::PageViewer(PageDocument& document, QWidget* parent)
    : QWidget(parent), document_(document), loaded_(std::make_shared<LoadedPage>()) {
    setObjectName("PageViewer");
    setFocusPolicy(Qt::StrongFocus);
    // Qt then does not clear the widget before painting, so paintEvent has to cover everything
    // below the bar itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::OpenHandCursor);
    // One worker: a new request takes the place of one not yet started, so zooming quickly
    // draws the latest scale only.
    workers_.setMaxThreadCount(1);

    bar_ = new QWidget(this);
    bar_->setObjectName("PageViewerBar");
    bar_->setAutoFillBackground(true);
    bar_->setCursor(Qt::ArrowCursor);
    auto* back = BarButton("Back", "Back to the page strip (Esc)", {}, bar_);
    auto* fitButton = BarButton("Fit", "Fit the page to the window", {}, bar_);
    auto* actual = BarButton("100%", "One page pixel to one screen pixel", {}, bar_);
    auto* out = BarButton("-", "Zoom out (Ctrl+-)", {}, bar_);
    auto* in = BarButton("+", "Zoom in (Ctrl++)", {}, bar_);
    auto* previous = BarButton("Previous", "The page before (Page Up)", {}, bar_);
    auto* next = BarButton("Next", "The page after (Page Down)", {}, bar_);
    // These three are kept in members and get no connection in this constructor, unlike the
    // buttons above.
    rotateLeftButton = BarButton({}, "Rotate Left", ":/folvane/rotate-left.svg", bar_);
    rotateRightButton = BarButton({}, "Rotate Right", ":/folvane/rotate-right.svg", bar_);
    deleteButton = BarButton({}, "Delete Page", ":/folvane/delete.svg", bar_);
    caption_ = new QLabel(bar_);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    for (QWidget* control :
         std::initializer_list<QWidget*>{back, fitButton, actual, out, in, previous, next}) {
        row->addWidget(control);
    }
    row->addSpacing(12);
    row->addWidget(rotateLeftButton);
    row->addWidget(rotateRightButton);
    row->addSpacing(12);
    row->addWidget(deleteButton);
    row->addSpacing(12);
    row->addWidget(caption_, 1);
    connect(back, &QToolButton::clicked, this, [this] {
        hide();
        emit closed();
    });
    connect(fitButton, &QToolButton::clicked, this, &PageViewer::fit);
    connect(actual, &QToolButton::clicked, this, &PageViewer::actualSize);
    connect(out, &QToolButton::clicked, this, &PageViewer::zoomOut);
    connect(in, &QToolButton::clicked, this, &PageViewer::zoomIn);
    connect(previous, &QToolButton::clicked, this, &PageViewer::previousPage);
    connect(next, &QToolButton::clicked, this, &PageViewer::nextPage);

    connect(&document, &PageDocument::selectionChanged, this, &PageViewer::pageChanged);
    connect(&document, &PageDocument::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                const auto selected = document_.selectedIndex();
                if (selected && *selected >= from.row() && *selected <= to.row()) {
                    pageChanged(); // a turn or new pixels: its shape may have changed
                }
            });
    connect(&document, &PageDocument::modelReset, this, &PageViewer::pageChanged);
    connect(&document, &PageDocument::rowsRemoved, this, &PageViewer::pageChanged);
    // The viewer covers the window's body and follows its size.
    if (parent != nullptr) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

// Drops a request that has not started and waits for the running one, so that no task is left at
// work when the members go.
PageViewer::~PageViewer() {
    workers_.clear();
    workers_.waitForDone();
}

bool PageViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

// Does nothing without a selected page, and needs a parent widget. The viewer has to be shown
// before fit(), because requestDrawing() starts no work while it is hidden.
void PageViewer::open() {
    if (!document_.selectedIndex()) {
        return;
    }
    setGeometry(parentWidget()->rect());
    show();
    raise();
    setFocus();
    fit();
}

// The part below the bar, in logical pixels. It goes by the bar's size hint, the same height
// resizeEvent gives the bar, so it does not depend on the bar having been laid out.
QRect PageViewer::pageArea() const {
    return rect().adjusted(0, bar_->sizeHint().height(), 0, 0);
}

QSizeF PageViewer::pageSize() const {
    const auto selected = document_.selectedIndex();
    if (!selected) {
        return {};
    }
    return QSizeF(document_.imageWidth(*selected), document_.imageHeight(*selected));
}

// The smaller of the two ratios, so that the whole page shows with a margin of 8 pixels on each
// side. An area of 866 by 676 leaves 850 by 660; a page of 2550 by 3300 then gets the smaller of
// 0.333 and 0.2. With no page or no room the scale is 1.
double PageViewer::fitScale() const {
    const QSizeF page = pageSize();
    const QRect area = pageArea().adjusted(8, 8, -8, -8);
    if (page.isEmpty() || area.isEmpty()) {
        return 1;
    }
    return std::min(area.width() / page.width(), area.height() / page.height());
}

void PageViewer::fit() {
    // Stays set until setScale clears it; while it is set, a resize fits the page again.
    fitted_ = true;
    scale_ = fitScale();
    const QSizeF page = pageSize();
    centre_ = QPointF(page.width() / 2, page.height() / 2);
    showCaption();
    requestDrawing();
}

void PageViewer::actualSize() {
    // The scale counts logical pixels, so on a display with a pixel ratio of 2 one page pixel to
    // one screen pixel is a scale of 0.5.
    setScale(1 / devicePixelRatioF(), pageArea().center());
}

void PageViewer::zoomIn() {
    setScale(scale_ * kZoomStep, pageArea().center());
}

void PageViewer::zoomOut() {
    setScale(scale_ / kZoomStep, pageArea().center());
}

void PageViewer::setScale(double scale, QPointF anchor) {
    // Half the fitting scale, or half of 1 when the page would have to be enlarged to fit: a fit
    // of 0.2 allows 0.1, a fit of 3 allows 0.5.
    const double smallest = std::min(fitScale(), 1.0) / 2;
    scale = std::clamp(scale, smallest, kLargestScale);
    // The page point under the anchor stays there.
    const QPointF middle = QRectF(pageArea()).center();
    // Worked out with the old scale, so it has to come before the assignment. Along one axis, with
    // the middle at 400, the anchor at 600, the centre at 1000 and a scale of 0.5, the point is
    // 1000 + 200 / 0.5 = 1400; at scale 1 the centre becomes 1400 - 200 = 1200.
    const QPointF underAnchor = centre_ + (anchor - middle) / scale_;
    scale_ = scale;
    fitted_ = false;
    centre_ = underAnchor - (anchor - middle) / scale_;
    // Where the new centre would lie off the page, keeping it on the page goes before holding the
    // point under the anchor.
    keepCentreOnPage();
    showCaption();
    requestDrawing();
}

// Only the centre is held to the page, not the edges of the view, so a page corner can be brought
// to the middle with grey around it.
void PageViewer::keepCentreOnPage() {
    const QSizeF page = pageSize();
    centre_.setX(std::clamp(centre_.x(), 0.0, page.width()));
    centre_.setY(std::clamp(centre_.y(), 0.0, page.height()));
}

void PageViewer::nextPage() {
    if (const auto selected = document_.selectedIndex()) {
        // The viewer does not redraw here; it follows when the document reports the new selection.
        // What an index past the last page does is left to selectPage.
        document_.selectPage(*selected + 1);
    }
}

void PageViewer::previousPage() {
    if (const auto selected = document_.selectedIndex()) {
        document_.selectPage(*selected - 1);
    }
}

// The common answer to a new selection, a reset, removed rows and changed data of the selected
// page. While the viewer is hidden nothing is needed, since open() fits the page anyway. Otherwise
// the page is fitted anew, so a zoom is not carried over to another page or past a turn.
void PageViewer::pageChanged() {
    if (!isVisible()) {
        return;
    }
    if (!document_.selectedIndex()) {
        hide(); // nothing left to show
        emit closed();
        return;
    }
    fit();
}

void PageViewer::showCaption() {
    const auto selected = document_.selectedIndex();
    if (!selected) {
        caption_->clear();
        return;
    }
    // The percentage counts device pixels: a scale of 0.5 at a pixel ratio of 2 reads 100%.
    caption_->setText(QString("Page %1 of %2 - %3%")
                          .arg(*selected + 1)
                          .arg(document_.count())
                          .arg(std::lround(scale_ * devicePixelRatioF() * 100)));
}

// The part of the page under the page area, in page pixels. It may reach beyond the page: 800 by
// 600 at scale 0.5, centred on (500, 500), starts at (-300, -100) and measures 1600 by 1200.
QRectF PageViewer::visibleSource() const {
    const QSizeF view = QSizeF(pageArea().size()) / scale_;
    return QRectF(centre_ - QPointF(view.width() / 2, view.height() / 2), view);
}

// Gathers what the task needs on the viewer's own thread, so that the task reads neither
// `document_` nor the view's members. Call it after each change of the centre, the scale or the
// size.
void PageViewer::requestDrawing() {
    update();
    const auto selected = document_.selectedIndex();
    if (!selected || !isVisible()) {
        return;
    }
    ++generation_;
    const qreal ratio = devicePixelRatioF();
    // Drawn in device pixels and marked with the ratio afterwards, so it is sharp on dense
    // displays: 800 by 600 at a ratio of 2 is drawn as 1600 by 1200.
    const QSize target = (QSizeF(pageArea().size()) * ratio).toSize();
    const QRectF source = visibleSource();
    const PageId id = document_.pageId(*selected);
    const auto revision =
        document_.data(document_.index(*selected), PageDocument::RevisionRole).value<quint64>();
    QPointer<PageViewer> viewer(this);
    workers_.clear(); // a request not started yet is out of date now
    workers_.start([source, target, ratio, id, revision, generation = generation_,
                    pixels = document_.pageSource(*selected), loaded = loaded_, viewer] {
        Drawing drawing{generation, source, {}};
        try {
            SharedPageImage page;
            {
                std::lock_guard lock(loaded->mutex);
                // Loads when another page or revision is wanted, or when the last load left
                // nothing. The id and revision are set only after load() has returned; if it
                // throws, the image stays empty and the next request tries again.
                if (loaded->id != id || loaded->revision != revision || !loaded->image) {
                    loaded->image.reset(); // the old page goes before the new one comes
                    loaded->image = pixels.load();
                    loaded->id = id;
                    loaded->revision = revision;
                }
                // A shared handle of its own keeps the page alive while it is drawn without the
                // lock.
                page = loaded->image;
            }
            drawing.image = RenderPageRegion(*page, source, target);
            drawing.image.setDevicePixelRatio(ratio);
        } catch (const std::exception&) {
            // A stored file that went with a later change; the newer request draws again.
        }
        // Queued, because `shown_` and update() belong to the viewer's thread. The pointer is
        // tested once more there, as the viewer may have gone in the meantime.
        QMetaObject::invokeMethod(
            viewer,
            [viewer, drawing = std::move(drawing)]() mutable {
                if (viewer) {
                    viewer->drawingReady(std::move(drawing));
                }
            },
            Qt::QueuedConnection);
    });
}

void PageViewer::drawingReady(Drawing drawing) {
    // No image means that loading or drawing failed; the last drawing stays on the screen.
    if (drawing.image.isNull()) {
        return;
    }
    // One worker thread and an ordered event queue bring drawings in the order they were asked
    // for, so the one that arrives can simply replace the last.
    shown_ = std::move(drawing);
    update();
}

void PageViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = pageArea();
    painter.fillRect(area, QColor(kViewerGrey));
    painter.setClipRect(area);
    const QPointF middle = QRectF(area).center();
    // Maps page pixels to the widget's logical pixels, with `centre_` falling on the middle of the
    // page area.
    const auto toScreen = [&](const QRectF& source) {
        return QRectF(middle + (source.topLeft() - centre_) * scale_, source.size() * scale_);
    };
    const QSizeF page = pageSize();
    if (!page.isEmpty()) {
        painter.fillRect(toScreen(QRectF(QPointF(), page)), Qt::white); // until it is drawn
    }
    if (!shown_.image.isNull()) {
        // Placed by the page part it was made for, not by the present view, so an older drawing
        // moves and stretches with the page until its successor comes.
        painter.drawImage(toScreen(shown_.source), shown_.image);
    }
}

void PageViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    bar_->setGeometry(0, 0, width(), bar_->sizeHint().height());
    // A fitted page follows the new size; one zoomed by hand keeps its scale and centre.
    if (fitted_) {
        fit();
    } else {
        requestDrawing();
    }
}

void PageViewer::wheelEvent(QWheelEvent* event) {
    // One notch of an ordinary wheel is 120. The division drops the rest, so an event of less than
    // a notch scrolls but does not zoom. Two notches with Ctrl zoom by 1.25 squared, about 1.56,
    // around the pointer; without Ctrl the distance is divided by the scale, so a notch moves the
    // picture equally far at any zoom.
    const int steps = event->angleDelta().y() / 120;
    if (event->modifiers() & Qt::ControlModifier) {
        if (steps != 0) {
            setScale(scale_ * std::pow(kZoomStep, steps), event->position());
        }
    } else {
        // Without Ctrl the wheel scrolls the page up and down.
        centre_.ry() -= event->angleDelta().y() / scale_;
        keepCentreOnPage();
        requestDrawing();
    }
    event->accept();
}

void PageViewer::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        panning_ = true;
        panFrom_ = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
    }
    setFocus();
}

void PageViewer::mouseMoveEvent(QMouseEvent* event) {
    if (!panning_) {
        return;
    }
    const QPoint at = event->position().toPoint();
    // The page follows the pointer, so the centre goes the other way: 50 pixels to the right at
    // scale 0.5 move it 100 page pixels to the left. `panFrom_` then advances, so each move counts
    // only from the one before.
    centre_ -= QPointF(at - panFrom_) / scale_;
    panFrom_ = at;
    keepCentreOnPage();
    update(); // the drawing moves at once; the newly uncovered part comes from the worker
    requestDrawing();
}

void PageViewer::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        panning_ = false;
        setCursor(Qt::OpenHandCursor);
    }
}

// Keys without a meaning here, and plus, minus, 0 and 1 without Ctrl, go to QWidget and return
// early. They must not reach the accept() at the end, which would keep them from the parent
// widget.
void PageViewer::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        hide();
        emit closed();
        break;
    case Qt::Key_PageDown:
        nextPage();
        break;
    case Qt::Key_PageUp:
        previousPage();
        break;
    // On many keyboards plus is the shifted equals key, so both zoom in and Shift is not needed.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (!control) {
            QWidget::keyPressEvent(event);
            return;
        }
        zoomIn();
        break;
    case Qt::Key_Minus:
        if (!control) {
            QWidget::keyPressEvent(event);
            return;
        }
        zoomOut();
        break;
    case Qt::Key_0:
        if (!control) {
            QWidget::keyPressEvent(event);
            return;
        }
        fit();
        break;
    case Qt::Key_1:
        if (!control) {
            QWidget::keyPressEvent(event);
            return;
        }
        actualSize();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace folvane
