#pragma once

#include "scan/wia/WiaAcquisition.h"
#include "settings/SettingsValues.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

namespace folvane {

// What the session shows and starts in the main window.
struct WiaSessionWindow {
    std::function<void(const QString& text)> setStatusText; // the scanner-state text
    std::function<void()> showPageCount;                    // "<count> Page Document"
    std::function<void()> startTimer1;                      // the scanner initialisation
};

// The value of the data-type property for an index of the colour list; none for another index.
std::optional<std::int32_t> WiaDataType(int colourIndex);
// A scan extent in pixels: the inch text times the resolution, as a single-precision product,
// rounded half to even. Throws std::invalid_argument for a text that is not a number.
std::int32_t WiaExtent(const QString& inches, int dotsPerInch);

// The property writes of a scan without the device's dialog, in their order: the data type (when
// there is one), both resolutions, the scan origin and extent on the first image item, then the
// feeder and auto-advance on the device. Refusals change nothing in the order; the answer tells
// whether the device took both resolutions, as a page scanned at another one is not what was
// asked for.
bool WriteScanProperties(TWiaEngine& engine, std::optional<std::int32_t> dataType, int dotsPerInch,
                         const QString& widthInches, const QString& heightInches);

// The scanner path taken when "Use Native WIA Transfer" is on: naming the device, choosing it,
// the best-device choice, the scan with or without the device's dialog, and the handling of each
// page after it has entered the document, with the removal of pages that arrived without pixels
// by Timer3.
class WiaScanSession : public QObject {
    Q_OBJECT

public:
    WiaScanSession(WiaAcquisition& io, PageDocument& document, SettingsValues& values,
                   QTimer& timer3, WiaSessionWindow window, QObject* parent = nullptr);

    // The settings load: the stored device index becomes the device in use.
    void ConnectStoredDevice();
    // The scanner initialisation on this path: names the device or reports that there is none.
    void Initialisation();
    // Select on this path.
    void SelectSource();
    // Connects the first device that is a scanner and starts the initialisation again.
    void GetBestWiaDevice();
    // Scan on this path (the hidden "Scan WIA" button).
    void Button3Click();

    void IO1AcquireBitmap(DecodedPage& bitmap, bool& handled);
    void IO1AfterAcquireBitmap(int index);
    void Timer3Timer();

private:
    bool selectedPageIsEmpty() const;

    WiaAcquisition& io_;
    PageDocument& document_;
    SettingsValues& values_;
    QTimer& timer3_;
    WiaSessionWindow window_;
    std::vector<PageId> emptyPages_; // pages that arrived without pixels, for Timer3 to remove
};

} // namespace folvane
