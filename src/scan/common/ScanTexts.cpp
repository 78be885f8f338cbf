/*
 * Builds the wording shown for the scanner's state and holds the small rules that go with it:
 * which status means no scanner, which page is too small, and which resolution a list index stands
 * for. The functions keep no state between calls; only NoScannerMessage reads a setting, afresh on
 * each call.
 */
#include "ScanTexts.h"

#include "settings/SettingsStore.h"

namespace folvane {
namespace {

const QString kCrLf = "\r\n";

} // namespace

QString NoScannerMessage() {
    QString support = ReadSetting("supportemail").trimmed();
    // The value is trimmed first, so a setting of only spaces counts as missing and the built-in
    // address is used.
    if (support.isEmpty()) {
        support = "support@kestu.example";
    }
    return "No Scanning devices have been found on your system" + kCrLf + kCrLf +
           "If this is a newly installed PC or Scanner then most likely the device drivers are "
           "not installed please contact your device manufacturers for drivers/support" +
           kCrLf + kCrLf +
           "If yor scanner has been working and this problem has just started then try the "
           "actions below:" +
           kCrLf + kCrLf +
           "1) Exit \"Folvane\" and restart it, then press the \"Select\" button and re-select "
           "your scanner" +
           kCrLf + "2) Check your scanner USB lead is connected securely then reboot your PC" +
           kCrLf +
           "3) Power your scanner/MFD off and on but do not just use the standby button. "
           "Actually unplug it from the mains for 10 seconds" +
           kCrLf + "4) If none of the above work you can contact support at " + support;
}

QString NoScannerSelectedMessage() {
    return "There is no scanner selected, press the \"Select\" button and select a scanning "
           "source";
}

QString PageCountText(int count) {
    return QString::number(count) + " Page Document";
}

QString ScanningPageText(int page) {
    return "Scanning page " + QString::number(page);
}

bool SaysNoScanner(const QString& statusText) {
    // Compares the whole text, so a status with anything added to either constant does not count.
    return statusText == kNoScannersFound || statusText == kNoWiaScannersFound;
}

bool IsTooSmallForAPage(int width, int height) {
    // A side of exactly 16 passes: 16 x 2000 is large enough, 15 x 2000 is too small.
    return width < kSmallestPageSide || height < kSmallestPageSide;
}

QString TooSmallPageMessage(int width, int height) {
    return QString("The scanner sent a page of only %1 x %2 pixels, so it was not added. Check "
                   "the scanner's resolution and scan area.")
        .arg(width)
        .arg(height);
}

int ResolutionForIndex(int index) {
    static constexpr int kDpi[] = {100, 150, 200, 300, 400, 600};
    // The bound 6 is the table's length and must change with it. Index 3 gives 300; -1 and 6 both
    // give 200.
    return index >= 0 && index < 6 ? kDpi[index] : 200;
}

} // namespace folvane
