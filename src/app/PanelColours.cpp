/*
 * Makes two palettes role by role and returns them by value, setting nothing on the application or
 * on a widget. One lays fixed light colours over a copy of the caller's palette; the other takes
 * no input and is built from dark greys.
 */
#include "PanelColours.h"

namespace folvane {

QPalette PanelPalette(const QPalette& desktop) {
    // Roles not set below, such as Highlight, keep the desktop's colours through this copy.
    QPalette panel = desktop;
    const QColor paper(226, 235, 245); // between the panels' gradient ends
    const QColor navy(0, 0, 128);
    const QColor dimmed(105, 115, 135);
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button}) {
        panel.setColor(role, paper);
    }
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        panel.setColor(QPalette::Active, role, navy);
        panel.setColor(QPalette::Inactive, role, navy);
        panel.setColor(QPalette::Disabled, role, dimmed);
    }
    // What a style draws button faces and check box indicators with.
    panel.setColor(QPalette::Base, Qt::white);
    // Has to follow the Base line above, which writes the disabled group too; the other way round
    // white would replace this colour.
    panel.setColor(QPalette::Disabled, QPalette::Base, paper);
    panel.setColor(QPalette::Light, Qt::white);
    panel.setColor(QPalette::Midlight, paper.lighter(105));
    // darker() divides the HSV value by the percentage: paper's value of 245 becomes about 188
    // here and 153 for Dark.
    panel.setColor(QPalette::Mid, paper.darker(130));
    panel.setColor(QPalette::Dark, paper.darker(160));
    panel.setColor(QPalette::Shadow, QColor(60, 70, 90));
    return panel;
}

QPalette DarkDesktopPalette() {
    // Takes the button colour, then the window colour, and derives the other roles from them; the
    // calls below replace some of those.
    QPalette dark(QColor(53, 53, 53), QColor(42, 42, 42));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    dark.setColor(QPalette::ToolTipBase, QColor(30, 30, 30));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        dark.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
    }
    return dark;
}

} // namespace folvane
