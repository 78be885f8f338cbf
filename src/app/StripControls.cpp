/*
 * Makes a slider tied both ways to the strip's thumbnail size.
 */
#include "StripControls.h"

namespace folvane {

QSlider* MakeStripSizeSlider(ThumbnailView& strip, QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName("StripSize");
    slider->setToolTip("Thumbnail size (Ctrl+wheel over the pages)");
    slider->setRange(ThumbnailView::kSmallestSize, 100);
    slider->setSingleStep(5);
    slider->setPageStep(10);
    // Set before connecting, so the starting value is not sent back to the strip.
    slider->setValue(strip.sizePercent());
    slider->setFocusPolicy(Qt::ClickFocus);
    slider->setMaximumWidth(137);
    QObject::connect(slider, &QSlider::valueChanged, &strip, &ThumbnailView::setSizePercent);
    // The two connections cannot loop: QSlider reports only a changed value.
    QObject::connect(&strip, &ThumbnailView::sizePercentChanged, slider, &QSlider::setValue);
    return slider;
}

} // namespace folvane
