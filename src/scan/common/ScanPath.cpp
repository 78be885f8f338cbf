/*
 * Keeps the state of one scan at a time: beginScan resets the flags and the page count, endScan
 * reports that count once.
 */
#include "ScanPath.h"

namespace folvane {

void ScanPath::setStatusText(const QString& text) {
    statusText_ = text;
    emit statusTextChanged(text);
}

bool ScanPath::beginScan() {
    if (scanning_) {
        return false;
    }
    scanning_ = true;
    cancelRequested_ = false;
    pagesThisScan_ = 0;
    return true;
}

void ScanPath::endScan(ScanEndKind kind, const QString& message) {
    if (!scanning_) {
        return;
    }
    // Cleared before the signal, so that a slot may begin the next scan.
    scanning_ = false;
    emit scanEnded(ScanEnd{kind, pagesThisScan_, message});
}

} // namespace folvane
