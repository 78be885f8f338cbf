#pragma once

#include <QString>
#include <QToolButton>

namespace folvane {

// A flat tool button that shows its glyph at 20 pixels, or its text when it has no glyph.
QToolButton* FlatToolButton(const QString& text, const QString& glyph, const QString& hint,
                            QWidget* parent);

} // namespace folvane
