/*
 * Shows a frameless, fixed-size splash window and takes it away by itself. showSplash centres it
 * and starts the single-shot timer, whose timeout hides it and emits gone; paintEvent draws the
 * whole picture.
 */
#include "TForm1.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QScreen>

namespace folvane {

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("Form1");
    setFixedSize(280, 122);
    Timer1.setSingleShot(true);
    Timer1.setInterval(3000);
    connect(&Timer1, &QTimer::timeout, this, [this] {
        hide();
        emit gone();
    });
}

void TForm1::showSplash() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The screen's centre less the window's own centre gives the top left corner: for an area
        // of 1920 x 1040 at the origin, (959, 519) - (139, 60) = (820, 459).
        move(screen->availableGeometry().center() - rect().center());
    }
    show();
    Timer1.start();
}

void TForm1::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::black);
    QLinearGradient strip(0, 60, 0, 113);
    strip.setColorAt(0, QColor(0, 45, 89));
    strip.setColorAt(1, QColor(40, 110, 170));
    painter.fillRect(QRect(8, 60, 265, 53), strip);
    // Covers rows 8 to 60, so it must come after the strip, which starts at row 60.
    painter.fillRect(QRect(8, 8, 265, 53), QColor(225, 232, 240));
    painter.setPen(Qt::white);
    painter.drawRect(QRect(8, 8, 265, 53));
    painter.drawPixmap(14, 14, QIcon(":/folvane/folvane.svg").pixmap(40, 40));
    QFont title("Arial");
    // Sized in pixels, like the fixed positions around it.
    title.setPixelSize(21);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(0, 0, 128));
    painter.drawText(QPoint(64, 42), "Kestu Folvane");
    QFont small = font();
    small.setPixelSize(11);
    painter.setFont(small);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(72, 84), QString::fromUtf8("\u00A9 2024-2026 Kestu Software"));
    painter.drawText(QPoint(112, 104), "Version 2.27");
}

} // namespace folvane
