#pragma once

#include <QString>

namespace folvane {

// The texts of the scanner state that both paths show.
inline const QString kNoScannersFound = "No Scanners Found!";
inline const QString kNoWiaScannersFound = "No WIA Scanners Found !";
inline const QString kInitializingScanner = "Initializing Scanner";
inline const QString kLookingForScanners = "Looking for scanners...";

// Ends with the support address from the setting "supportemail".
QString NoScannerMessage();
QString NoScannerSelectedMessage();
// "<count> Page Document".
QString PageCountText(int count);
// "Scanning page <page>", shown while that page comes in.
QString ScanningPageText(int page);
// Whether a status text says that no scanner was found, on either path.
bool SaysNoScanner(const QString& statusText);

// A page smaller than this on either side is a scanner set wrong (a resolution near zero, an
// empty scan area), never paper: it is refused with the message below instead of being added.
inline constexpr int kSmallestPageSide = 16;
bool IsTooSmallForAPage(int width, int height);
QString TooSmallPageMessage(int width, int height);

// Resolution list index to dots per inch: 100, 150, 200, 300, 400, 600; 200 for anything else.
int ResolutionForIndex(int index);

} // namespace folvane
