#pragma once

#include "document/PageDocument.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QThreadPool>
#include <QWidget>
#include <memory>

class QToolButton;
class QLabel;

namespace folvane {

// One page shown large, in place of the strip: fitted to the window or at a chosen scale (100 %
// is one page pixel to one screen pixel), dragged to pan, Ctrl+wheel and Ctrl++ / Ctrl+- to zoom,
// Page Up / Page Down for the page before or after, Esc back to the strip. It shows the
// document's selected page, so that the window's commands (turns, delete) act on what is shown.
// The pixels are read and drawn on a worker at the resolution the screen needs; until a drawing
// comes, the one before is shown moved and scaled, so the window thread never waits for one.
class PageViewer final : public QWidget {
    Q_OBJECT

public:
    PageViewer(PageDocument& document, QWidget* parent);
    ~PageViewer() override;

    // Shows the selected page, fitted.
    void open();
    void fit();
    void actualSize();
    void zoomIn();
    void zoomOut();
    void nextPage();
    void previousPage();

    bool fitted() const { return fitted_; }
    // Screen pixels per page pixel.
    double scale() const { return scale_; }
    // The page point at the middle of the view.
    QPointF centre() const { return centre_; }
    // Whether the drawing for what is asked now is still being made, for tests.
    bool drawing() const { return shown_.generation != generation_; }
    // The last drawing, for tests.
    const QImage& drawn() const { return shown_.image; }

    // The buttons of the viewer's bar, which the window connects to its commands.
    QToolButton* rotateLeftButton;
    QToolButton* rotateRightButton;
    QToolButton* deleteButton;

signals:
    void closed(); // Esc or the Back button: the strip is wanted again

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Drawing {
        quint64 generation = 0;
        QRectF source; // the page area it shows
        QImage image;
    };
    QRect pageArea() const; // where the page is drawn, below the bar
    QSizeF pageSize() const;
    double fitScale() const;
    void setScale(double scale, QPointF anchor);
    void keepCentreOnPage();
    QRectF visibleSource() const;
    void requestDrawing();
    void drawingReady(Drawing drawing);
    void pageChanged();
    void showCaption();

    PageDocument& document_;
    QWidget* bar_;
    QLabel* caption_;
    double scale_ = 1;
    bool fitted_ = true;
    QPointF centre_;
    quint64 generation_ = 0;
    Drawing shown_;
    bool panning_ = false;
    QPoint panFrom_;
    QThreadPool workers_;
    // The last page read, shared with the workers, so that zooming reads it once.
    struct LoadedPage;
    std::shared_ptr<LoadedPage> loaded_;
};

} // namespace folvane
