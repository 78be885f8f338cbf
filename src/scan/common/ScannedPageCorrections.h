#pragma once

#include "imaging/PageImage.h"

namespace folvane {

class SettingsValues;

// The post-scan settings as they read when a page arrives, to be applied away from the window
// thread.
struct PageCorrections {
    bool negative = false;  // "Correct negative image"
    bool greyscale = false; // "Convert Color to Greyscale"
    bool cutLegal = false;  // "Convert Legal to Letter size", on the TWAIN path only

    static PageCorrections From(const SettingsValues& values, bool cutLegal);
};

// The corrections every scanned page gets from the post-scan settings: a 1-bit page inverted
// when "Correct negative image" is on, any deeper page turned grey when "Convert Color to
// Greyscale" is on; and, on the TWAIN path only (`cutLegal`), a legal-length page cut to letter
// length when "Convert Legal to Letter size" is on.
void CorrectScannedPage(PageImage& image, const PageCorrections& corrections);
void CorrectScannedPage(PageImage& image, const SettingsValues& values, bool cutLegal);

} // namespace folvane
