/*
 * Turns scan statuses into sentences for the user and decides whether an option, as its descriptor
 * stands, admits a proposed value. OptionTakes checks the option's state and the value's type
 * first, then passes numbers to NumberFits for the range, step or word list. No state is kept
 * between calls, so an answer is only as fresh as the descriptor passed in.
 */
#include "SaneTypes.h"

#include <cmath>

namespace folvane::sane {

QString StatusMessage(ScanStatus status) {
    switch (status) {
    case ScanStatus::Good:
        return {};
    case ScanStatus::Unsupported:
        return "The scanner does not support this.";
    case ScanStatus::Cancelled:
        return "The scan was cancelled.";
    case ScanStatus::DeviceBusy:
        return "The scanner is busy. Wait until it is free and try again.";
    case ScanStatus::Invalid:
        return "The scanner refused the settings.";
    case ScanStatus::Eof:
        return "The scanner ended the page early.";
    case ScanStatus::Jammed:
        return "The paper is jammed in the scanner.";
    case ScanStatus::NoDocs:
        return "There is no paper in the scanner.";
    case ScanStatus::CoverOpen:
        return "The scanner's cover is open.";
    case ScanStatus::IoError:
        return "The scanner stopped answering (input/output error). Check its cable or network "
               "and its power.";
    case ScanStatus::NoMemory:
        return "The scanner ran out of memory.";
    case ScanStatus::AccessDenied:
        return "Access to the scanner was denied.";
    case ScanStatus::BadFrame:
        return "The scanner sent an image that cannot be used.";
    case ScanStatus::NoDevice:
        return "The scanner is not available. It may be unplugged or switched off.";
    case ScanStatus::FeederEmpty:
        return "The feeder is empty.";
    }
    // The switch names each enumerator and has no default, so a compiler can warn when a new
    // status lacks its sentence; only a value outside the enum gets here.
    return "The scanner failed.";
}

SaneError::SaneError(ScanStatus status)
    : std::runtime_error(StatusMessage(status).toStdString()), status_(status) {}

int DefaultStallTimeoutMs() {
    bool ok = false;
    const double seconds = qEnvironmentVariable("FOLVANE_SCANNER_TIMEOUT").toDouble(&ok);
    // Unset or unparsable text leaves ok false and gives 30 seconds. The upper bound keeps the
    // product below 86,400,000, well inside an int; "2.5" gives 2500.
    return ok && seconds > 0 && seconds < 86400 ? static_cast<int>(seconds * 1000) : 30000;
}

namespace {

// Fixed values come through SANE in steps of 1/65536; a value read back may differ from the one
// written by that much.
constexpr double kSlack = 1e-4;

bool NumberFits(const OptionDescriptor& option, double number) {
    // NaN must go first: its comparisons are all false, so it would slip past the range test
    // below.
    if (!std::isfinite(number)) {
        return false;
    }
    if (option.type == OptionType::Int && std::abs(number - std::round(number)) > kSlack) {
        return false;
    }
    switch (option.constraint) {
    case OptionConstraint::Range: {
        if (number < option.minimum - kSlack || number > option.maximum + kSlack) {
            return false;
        }
        if (option.quantum > 0) {
            // Steps count from the minimum, not from zero. With minimum 50 and quantum 25, 125 is
            // 3 steps and fits; 130 is 3.2 steps, and 0.2 * 25 = 5 exceeds the slack. Multiplying
            // back by the quantum keeps the slack in the option's own units.
            const double steps = (number - option.minimum) / option.quantum;
            return std::abs(steps - std::round(steps)) * option.quantum <= kSlack;
        }
        return true;
    }
    case OptionConstraint::WordList:
        for (double word : option.words) {
            if (std::abs(word - number) <= kSlack) {
                return true;
            }
        }
        return false;
    case OptionConstraint::StringList:
        return false;
    case OptionConstraint::None:
        break;
    }
    return true;
}

bool IsNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

// The result points into the caller's list, so it must not outlive that list or a change to it.
// The first match wins.
const OptionDescriptor* FindOption(const QList<OptionDescriptor>& options, const QString& name) {
    for (const OptionDescriptor& option : options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

bool OptionTakes(const OptionDescriptor& option, const QVariant& value) {
    if (!option.active || !option.settable) {
        return false;
    }
    switch (option.type) {
    case OptionType::Bool:
        return value.typeId() == QMetaType::Bool;
    case OptionType::Int:
    case OptionType::Fixed: {
        QVariantList numbers;
        if (value.typeId() == QMetaType::QVariantList) {
            numbers = value.toList();
            // An array is taken whole or not at all; one number too few or too many refuses it.
            if (numbers.size() != option.valueCount) {
                return false;
            }
        } else if (option.valueCount == 1) {
            // A lone value becomes a list of one, so the loop below serves both forms.
            numbers << value;
        } else {
            return false;
        }
        for (const QVariant& number : numbers) {
            if (!IsNumber(number) || !NumberFits(option, number.toDouble())) {
                return false;
            }
        }
        return true;
    }
    case OptionType::String:
        // Without a string list any text passes; with one, the match is exact, including case.
        return value.typeId() == QMetaType::QString &&
               (option.constraint != OptionConstraint::StringList ||
                option.strings.contains(value.toString()));
    case OptionType::Button:
    case OptionType::Group:
        break;
    }
    return false;
}

bool DeviceInfo::isVirtualTestScanner() const {
    // The colon keeps out other backends whose names merely begin with "test".
    return name == "test" || name.startsWith("test:");
}

QString DeviceInfo::description() const {
    if (isVirtualTestScanner()) {
        return "Virtual test scanner";
    }
    // The outer trim drops the joining space when vendor or model is blank.
    const QString text = (vendor.trimmed() + " " + model.trimmed()).trimmed();
    return text.isEmpty() ? name : text;
}

} // namespace folvane::sane
