#pragma once

// The values that cross between the scanner thread and its clients. Plain data only: nothing here
// needs the SANE headers, so the scanner layers above can use it without touching libsane.

#include "imaging/BmpReader.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace folvane::sane {

// What became of a request: SANE's status codes, plus our own for frames we refuse.
enum class ScanStatus {
    Good,
    Unsupported,
    Cancelled,
    DeviceBusy,
    Invalid,
    Eof,
    Jammed,
    NoDocs,
    CoverOpen,
    IoError,
    NoMemory,
    AccessDenied,
    BadFrame,   // the device described or sent a frame that cannot be a page
    NoDevice,   // no device open, or the device is gone
    FeederEmpty // the feeder had no paper before the first page of a batch
};

// A plain sentence for the user, such as "The paper is jammed in the scanner."
QString StatusMessage(ScanStatus status);

// Failure inside the SANE layer; crosses to other threads only as its status and message.
class SaneError : public std::runtime_error {
public:
    SaneError(ScanStatus status, const std::string& what)
        : std::runtime_error(what), status_(status) {}
    explicit SaneError(ScanStatus status);
    ScanStatus status() const { return status_; }

private:
    ScanStatus status_;
};

// One device as the backends name it.
struct DeviceInfo {
    QString name; // what open() takes, for example "test:0" or "airscan:e0:Office"
    QString vendor;
    QString model;
    QString type; // "flatbed scanner", "virtual device" ...
    // The text a person sees: "Virtual test scanner" for SANE's test device, otherwise vendor and
    // model.
    QString description() const;
    bool isVirtualTestScanner() const;
};

enum class OptionType { Bool, Int, Fixed, String, Button, Group };
enum class OptionUnit { None, Pixel, Bit, Millimetre, Dpi, Percent, Microsecond };
enum class OptionConstraint { None, Range, WordList, StringList };

// One option of an open device, as its descriptor and current value tell it.
struct OptionDescriptor {
    int index = 0; // SANE's option number; 0 is the option count
    QString name;  // "resolution", "mode", "tl-x" ...; empty for groups
    QString title;
    QString description;
    OptionType type = OptionType::Int;
    OptionUnit unit = OptionUnit::None;
    int valueCount = 1; // more than one for array options
    bool active = true;
    bool settable = true; // software-settable
    bool readable = true;
    bool advanced = false;
    bool automatic = false; // the backend can choose the value itself
    OptionConstraint constraint = OptionConstraint::None;
    double minimum = 0; // Range: Fixed options in their real units, not SANE_Fixed
    double maximum = 0;
    double quantum = 0;
    QList<double> words; // WordList
    QStringList strings; // StringList
    // Bool: bool; Int and Fixed: double (a QVariantList of doubles for arrays); String: QString;
    // Button and Group: invalid.
    QVariant value;
};

// Whether the option takes `value` as it is now: it is active and settable, and the value has the
// option's type (a bool, a number, as many numbers as an array holds, or a text) and lies within
// its constraint (inside the range and on its steps, one of the list's words or texts).
bool OptionTakes(const OptionDescriptor& option, const QVariant& value);

// The option of that name in a list of descriptors, or none.
const OptionDescriptor* FindOption(const QList<OptionDescriptor>& options, const QString& name);

// How a frame's data is laid out, from sane_get_parameters after start.
enum class FrameFormat { Gray, Rgb, Red, Green, Blue };

struct FrameParameters {
    FrameFormat format = FrameFormat::Gray;
    bool lastFrame = true;
    std::int32_t bytesPerLine = 0;
    std::int32_t pixelsPerLine = 0;
    std::int32_t lines = 0; // -1 when the device does not know (hand scanners)
    std::int32_t depth = 8;
};

// The colour modes a scan can ask for; each backend has its own names for them.
enum class ColourMode { Lineart, Grey, Colour };
// Where the paper comes from.
enum class PaperSource { Flatbed, Feeder };

// A scan area in millimetres from the top-left corner.
struct ScanArea {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// 30 seconds, or the seconds in the environment variable FOLVANE_SCANNER_TIMEOUT.
int DefaultStallTimeoutMs();

// Everything one scan asks of the device. The scanner thread applies the remembered values
// first, then the typed wishes (source, mode, resolution, area), each mapped to this device's own
// names and clamped to its ranges, then the raw options by name, then starts.
struct ScanRequest {
    // Values from an earlier session with the device, set before everything else, in their
    // order. Each is set only where the device still takes it as it is (OptionTakes, asked
    // afresh before each); an option the device no longer offers or cannot set now, a value
    // outside its constraint and a value the device refuses are all passed over without a word.
    QList<QPair<QString, QVariant>> remembered;
    std::optional<PaperSource> source;
    std::optional<ColourMode> mode;
    std::optional<double> resolution; // dots per inch
    std::optional<ScanArea> area;
    QList<QPair<QString, QVariant>> options; // by SANE name; text values are converted to the
                                             // option's type
    // Pages to scan; -1 scans until the feeder is empty.
    int pageLimit = 1;
    // How long the scanner may send nothing (no byte of a page, no answer to a start) before the
    // scan is taken as failed: network backends whose server has gone keep answering "no data
    // yet" for ever, and some never answer at all.
    int stallTimeoutMs = DefaultStallTimeoutMs();
    // The pixel bytes of this scan's pages that may still be held elsewhere when the next page
    // is started; 0: no limit. The scanner waits between pages until its client has let go of
    // enough of them, though always starts a page when none is held: a client that codes each
    // page and lets it go keeps its memory to a page or two this way.
    std::uint64_t heldPixelBytes = 0;
};

// A scanned page as it leaves the scanner thread: shared, so that it reaches the page document
// without being copied on the way.
using ScannedPage = std::shared_ptr<const DecodedPage>;

// How a scan ended, after its last page (or before its first).
struct ScanOutcome {
    ScanStatus status = ScanStatus::Good;
    QString message; // empty when the batch ended normally
    int pages = 0;   // pages delivered in this scan
    bool isFailure() const { return status != ScanStatus::Good; }
};

} // namespace folvane::sane

Q_DECLARE_METATYPE(folvane::sane::DeviceInfo)
Q_DECLARE_METATYPE(folvane::sane::OptionDescriptor)
Q_DECLARE_METATYPE(folvane::sane::FrameParameters)
Q_DECLARE_METATYPE(folvane::sane::ScanRequest)
Q_DECLARE_METATYPE(folvane::sane::ScanOutcome)
Q_DECLARE_METATYPE(folvane::DecodedPage)
Q_DECLARE_METATYPE(folvane::sane::ScannedPage)
