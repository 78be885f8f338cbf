/*
 * Makes a parented, auto-raised tool button whose face is either the glyph or the text, not both,
 * so the tooltip has to explain an icon-only button.
 */
#include "FlatToolButton.h"

#include <QIcon>

namespace folvane {

QToolButton* FlatToolButton(const QString& text, const QString& glyph, const QString& hint,
                            QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    if (glyph.isEmpty()) {
        button->setText(text);
    } else {
        button->setIcon(QIcon(glyph));
        button->setIconSize(QSize(20, 20));
    }
    return button;
}

} // namespace folvane
