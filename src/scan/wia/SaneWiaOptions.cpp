/*
 * Interprets a device's option list for the items, which check property writes with it, and for
 * the transfer, which builds its request and reports its result. The functions keep no state and
 * judge just the list they are given, so answers follow the device's options as they change.
 * Lookups go through Find, which makes an inactive option count as absent.
 */
#include "SaneWiaOptions.h"

#include "scan/sane/SaneNames.h"

#include <cmath>

namespace folvane::sanewia {

using sane::OptionConstraint;

// The pointer leads into the given list's storage and is valid only as long as that is.
const OptionDescriptor* Find(const QList<OptionDescriptor>& options, const QString& name) {
    for (const auto& option : options) {
        if (option.name == name && option.active) {
            return &option;
        }
    }
    return nullptr;
}

bool Offers(const OptionDescriptor& option, double value) {
    // Absorbs rounding in the floating-point values, so that a value on a limit is not refused.
    constexpr double kSlack = 1e-6;
    switch (option.constraint) {
    case OptionConstraint::Range:
        if (value < option.minimum - kSlack || value > option.maximum + kSlack) {
            return false;
        }
        if (option.quantum > 0) {
            // Steps count from the minimum, not from zero. With minimum 75 and quantum 25, 300 is
            // 9 steps and passes, while 310 is 9.4 and is refused.
            const double steps = (value - option.minimum) / option.quantum;
            return std::abs(steps - std::round(steps)) < 1e-3;
        }
        return true;
    case OptionConstraint::WordList:
        for (double word : option.words) {
            if (std::abs(word - value) < kSlack) {
                return true;
            }
        }
        return false;
    // Other constraints set no numeric limit, so any number passes.
    default:
        return true;
    }
}

// Takes the first of the two options with a usable number. Values below 1 are skipped, because
// callers divide by the result.
double CurrentResolution(const QList<OptionDescriptor>& options) {
    for (const char* name : {"resolution", "x-resolution"}) {
        if (const OptionDescriptor* option = Find(options, name);
            option != nullptr && option->value.canConvert<double>()) {
            const double dpi = option->value.toDouble();
            if (dpi >= 1) {
                return dpi;
            }
        }
    }
    return 300;
}

// The result is not empty in either case, which callers rely on to have at least one image item.
QStringList Sources(const QList<OptionDescriptor>& options) {
    const OptionDescriptor* source = Find(options, "source");
    if (source == nullptr || source->constraint != OptionConstraint::StringList ||
        source->strings.isEmpty()) {
        return {"Flatbed"}; // a device without a choice of source scans from its bed
    }
    return source->strings;
}

// Takes the first feeder in the device's own order when it lists several.
std::optional<QString> FeederSource(const QList<OptionDescriptor>& options) {
    for (const QString& name : Sources(options)) {
        if (sane::IsFeederSource(name)) {
            return name;
        }
    }
    return std::nullopt;
}

// None for a device whose sources are all feeders, which makes a request for the flatbed fail.
std::optional<QString> BedSource(const QList<OptionDescriptor>& options) {
    for (const QString& name : Sources(options)) {
        if (!sane::IsFeederSource(name)) {
            return name;
        }
    }
    return std::nullopt;
}

// An unknown data type gives none, and the property write is then refused.
std::optional<sane::ColourMode> ModeOf(std::int32_t dataType) {
    switch (dataType) {
    case kWiaDataThreshold:
        return sane::ColourMode::Lineart;
    case kWiaDataGrayscale:
        return sane::ColourMode::Grey;
    case kWiaDataColor:
        return sane::ColourMode::Colour;
    default:
        return std::nullopt;
    }
}

// Without a "mode" option offering a list of names, every mode is refused. Only lineart has a
// substitute; grey and colour must be listed themselves.
bool OffersMode(const QList<OptionDescriptor>& options, sane::ColourMode mode) {
    const OptionDescriptor* option = Find(options, "mode");
    if (option == nullptr || option->constraint != OptionConstraint::StringList) {
        return false;
    }
    if (sane::ModeName(option->strings, mode)) {
        return true;
    }
    // Lineart from a grey scan: the scanner thread makes the pages 1-bit.
    return mode == sane::ColourMode::Lineart &&
           sane::ModeName(option->strings, sane::ColourMode::Grey);
}

// Several statuses share one answer, so the caller cannot tell an empty feeder from missing
// documents, or a lost device from a read error. Statuses not named here become a general failure.
WiaResult ResultOf(sane::ScanStatus status) {
    switch (status) {
    case sane::ScanStatus::Good:
        return kWiaOk;
    case sane::ScanStatus::Cancelled:
        return kWiaCancelled;
    case sane::ScanStatus::Jammed:
        return kWiaPaperJam;
    case sane::ScanStatus::NoDocs:
    case sane::ScanStatus::FeederEmpty:
        return kWiaPaperEmpty;
    case sane::ScanStatus::NoDevice:
    case sane::ScanStatus::IoError:
        return kWiaDeviceGone;
    default:
        return kWiaFail;
    }
}

} // namespace folvane::sanewia
