#pragma once

#include "scan/common/ScanPath.h"
#include "scan/wia/WiaAcquisition.h"
#include "settings/SettingsValues.h"

#include <QString>
#include <QTimer>
#include <vector>

namespace folvane {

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
// by Timer3. It tells the window what to show through the signals of its path.
class WiaScanSession final : public ScanPath {
    Q_OBJECT

public:
    WiaScanSession(WiaAcquisition& io, PageDocument& document, SettingsValues& values,
                   QObject* parent = nullptr);

    void chosen() override { GetBestWiaDevice(); }
    void settingsLoaded() override { ConnectStoredDevice(); }
    void select() override;
    void initialise() override;
    void scan() override { Button3Click(); }
    void cancel() override;
    // The layer lets go of the device after every transfer and dialog: nothing is held here.
    void release() override {}
    std::optional<QString> runHeadless(const ScanOverrides& overrides) override;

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

    QTimer Timer3; // removal of pages that arrived empty, 100 ms after each

private:
    bool selectedPageIsEmpty() const;
    void acquire();
    void acquired(bool ok);

    WiaAcquisition& io_;
    PageDocument& document_;
    SettingsValues& values_;
    std::vector<PageId> emptyPages_; // pages that arrived without pixels, for Timer3 to remove
};

} // namespace folvane
