/*
 * Applies the post-scan settings to one page in place, from a snapshot that PageCorrections::From
 * takes, so that the work itself need not read SettingsValues.
 */
#include "ScannedPageCorrections.h"

#include "imaging/ImageOps.h"
#include "settings/SettingsValues.h"

namespace folvane {

PageCorrections PageCorrections::From(const SettingsValues& values, bool cutLegal) {
    // Filled by position: negative, greyscale, cutLegal. All three are bool, so a swap would still
    // compile.
    return {values.negative, values.convcolor, cutLegal && values.convletter};
}

void CorrectScannedPage(PageImage& image, const PageCorrections& corrections) {
    if (corrections.negative && image.isOneBit()) {
        Negative(image);
    }
    if (corrections.greyscale && !image.isOneBit()) {
        Greyscale(image);
    }
    if (corrections.cutLegal) {
        CutLegalToLetter(image);
    }
}

void CorrectScannedPage(PageImage& image, const SettingsValues& values, bool cutLegal) {
    CorrectScannedPage(image, PageCorrections::From(values, cutLegal));
}

} // namespace folvane
