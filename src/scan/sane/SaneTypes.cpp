#include "SaneTypes.h"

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
    return "The scanner failed.";
}

SaneError::SaneError(ScanStatus status)
    : std::runtime_error(StatusMessage(status).toStdString()), status_(status) {}

int DefaultStallTimeoutMs() {
    bool ok = false;
    const double seconds = qEnvironmentVariable("FOLVANE_SCANNER_TIMEOUT").toDouble(&ok);
    return ok && seconds > 0 && seconds < 86400 ? static_cast<int>(seconds * 1000) : 30000;
}

bool DeviceInfo::isVirtualTestScanner() const {
    return name == "test" || name.startsWith("test:");
}

QString DeviceInfo::description() const {
    if (isVirtualTestScanner()) {
        return "Virtual test scanner";
    }
    const QString text = (vendor.trimmed() + " " + model.trimmed()).trimmed();
    return text.isEmpty() ? name : text;
}

} // namespace folvane::sane
