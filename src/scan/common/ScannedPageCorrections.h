#pragma once

#include "imaging/PageImage.h"

namespace folvane {

class SettingsValues;

// The corrections every scanned page gets from the post-scan settings: a 1-bit page inverted
// when "Correct negative image" is on, any deeper page turned grey when "Convert Color to
// Greyscale" is on; and, on the TWAIN path only (`cutLegal`), a legal-length page cut to letter
// length when "Convert Legal to Letter size" is on.
void CorrectScannedPage(PageImage& image, const SettingsValues& values, bool cutLegal);

} // namespace folvane
