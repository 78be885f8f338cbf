#pragma once

#include "imaging/PageImage.h"

#include <QImage>
#include <QRectF>
#include <QSize>

namespace folvane {

// Draws the part `source` of a page (in page pixels; it may reach beyond the page, which shows as
// the viewer's grey) into an image of `target` pixels, in the format the window paints without
// converting. Shrunk, each pixel is the average of the page area it covers, so that 1-bit text
// stays legible; enlarged, page pixels become sharp blocks.
QImage RenderPageRegion(const PageImage& page, const QRectF& source, const QSize& target);

inline const QRgb kViewerGrey = qRgb(96, 100, 106);

} // namespace folvane
