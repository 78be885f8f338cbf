#pragma once

#include <QPalette>

namespace folvane {

// The window draws its own light-blue panels behind its labels, check box and flat buttons. The
// colours of everything drawn straight on them are set here together, text and background, so
// that the panels read the same under every desktop theme, light or dark.
QPalette PanelPalette(const QPalette& desktop);

// A dark desktop theme, for pictures of the window and for tests.
QPalette DarkDesktopPalette();

} // namespace folvane
