#include "ScannedPageCorrections.h"

#include "imaging/ImageOps.h"
#include "settings/SettingsValues.h"

namespace folvane {

void CorrectScannedPage(PageImage& image, const SettingsValues& values, bool cutLegal) {
    if (values.negative && image.isOneBit()) {
        Negative(image);
    }
    if (values.convcolor && !image.isOneBit()) {
        Greyscale(image);
    }
    if (cutLegal && values.convletter) {
        CutLegalToLetter(image);
    }
}

} // namespace folvane
