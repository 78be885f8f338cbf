/*
 * Shows a guide file in a top-level window that belongs to its owner widget. The window is looked
 * up among the owner's direct children instead of being kept in a pointer, and closing it only
 * hides it, so a later call finds the same window and loads its file anew.
 */
#include "HelpWindow.h"

#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace folvane {

HelpWindow::HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("HelpWindow");
    setWindowTitle("Folvane Help");
    browser_ = new QTextBrowser(this);
    browser_->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    connect(new QShortcut(QKeySequence::Close, this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, this, &QWidget::close);
    // As tall as a page of the guide reads well, and never beyond the screen.
    QSize size(680, 760);
    // Without an owner the size stays 680 by 760. Otherwise each side is held to nine tenths of
    // the free screen area: 700 free pixels of height give 630.
    if (const QScreen* screen = owner != nullptr ? owner->screen() : nullptr) {
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    resize(size);
}

HelpWindow* HelpWindow::Show(QWidget* owner, const QString& file) {
    auto* window = owner->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (window == nullptr) {
        window = new HelpWindow(owner);
    }
    window->browser_->setSource(QUrl::fromLocalFile(file));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace folvane
