#pragma once

#include "scan/sane/SaneScanner.h"
#include "scan/wia/WiaLayer.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace folvane {

struct SaneWiaBridge;

// The acquisition layer over SANE, through the scanner thread. SANE devices are the devices (all
// scanners); a device's root item holds one image item per paper source it offers; item
// properties map to the device's mode, resolution, scan area and source, and values the device
// does not offer are refused. A transfer scans with the written settings and hands each page
// over as a bottom-up device-independent bitmap in bands of the scanner thread's read size, with
// a new-page message before each further page, then the end.
//
// The layer's device calls (listing, creating a device) are answered at once as the engine
// expects, so they wait for the scanner thread; a transfer does not: its messages come through
// the event loop on the window thread, one at a time, while SANE reads on its own thread.
class SaneWiaLayer final : public WiaPlatform {
public:
    SaneWiaLayer();
    ~SaneWiaLayer() override;
    SaneWiaLayer(const SaneWiaLayer&) = delete;
    SaneWiaLayer& operator=(const SaneWiaLayer&) = delete;

    bool Initialize() override { return true; }
    void Uninitialize() override {}
    std::shared_ptr<WiaDeviceManager> CreateDeviceManager() override;
    // SANE options by name, set at the start of every transfer; the scanner thread refuses
    // those the device does not take, and the transfer fails.
    bool SetNamedOptions(const QList<QPair<QString, QVariant>>& options) override;
    QString LastTransferProblem() const override;
    // The transfers that follow start a page only while the pixel bytes of the pages they gave
    // that are still held leave room for it under `bytes` (ScanRequest::heldPixelBytes); 0: no
    // limit. For a run that lets go of each page once it has used it.
    void limitPagesHeld(std::uint64_t bytes);

    // The device selection dialog (the source list) and the device's own dialog (its options);
    // tests put their own answers here. The first gives the chosen SANE device name; the second
    // true when the user asked to scan. The second's title is the device's SANE name, under which
    // the dialog keeps its size and the device's values.
    std::function<std::optional<QString>(sane::SaneScanner& lister,
                                         const QList<sane::DeviceInfo>& known, QWidget* parent)>
        chooseDevice;
    std::function<bool(sane::SaneScanner& device, const QList<sane::OptionDescriptor>& options,
                       const QString& title, QWidget* parent)>
        runDeviceDialog;

    // How long a device call waits for the scanner thread before it counts as failed.
    int waitMilliseconds = 30000;

private:
    std::shared_ptr<SaneWiaBridge> bridge_;
};

// The bytes of one band: what the scanner thread reads from SANE at a time.
inline constexpr std::size_t kSaneWiaBandSize = 64 * 1024;

} // namespace folvane
