#include "ScanPath.h"

namespace folvane {

void ScanPath::setStatusText(const QString& text) {
    statusText_ = text;
    emit statusTextChanged(text);
}

} // namespace folvane
