#pragma once

#include "ThumbnailView.h"

#include <QSlider>

namespace folvane {

// The thumbnail size control under the strip: from the full strip height down to a grid that
// shows dozens of pages. It and Ctrl+wheel over the strip move together.
QSlider* MakeStripSizeSlider(ThumbnailView& strip, QWidget* parent);

} // namespace folvane
