#pragma once

#include "PageImage.h"

namespace folvane {

// Flips every pixel of a 1-bit image (paper becomes ink and ink paper); other images are left
// alone. Padding bits flip too, which no reader looks at.
void Negative(PageImage& image);

// A 24-bit copy of any page image: 1-bit paper becomes white and ink black.
PageImage ToColour(const PageImage& image);

// Turns a page grey in place: a 1-bit image is left alone, any other becomes 24-bit colour whose
// three channels all hold (21 x red + 71 x green + 8 x blue) div 100.
void Greyscale(PageImage& image);

// Cuts a legal-length page to letter length: when 5 x H >= 8 x W, keeps the top (H div 14) x 11
// rows. An image under 14 rows is left uncut, since the rule would leave no rows at all.
// Returns whether the image was cut.
bool CutLegalToLetter(PageImage& image);

// A 24-bit copy scaled to fit within max width x max height, its aspect ratio kept, each pixel
// the average of the source area it covers (so 1-bit text thins to grey, not to nothing).
PageImage ScaleToFit(const PageImage& image, std::int32_t maxWidth, std::int32_t maxHeight);

} // namespace folvane
