#pragma once

#include "pdf/PageText.h"
#include "scan/sane/SaneTypes.h"
#include "settings/SettingsValues.h"

#include <QString>
#include <QTextStream>
#include <optional>

namespace folvane {

// What `folvane scan --path wia` asks for.
struct WiaScanCommandRequest {
    QString device;                       // the SANE name; the first device when empty
    std::optional<sane::ColourMode> mode; // the saved colour mode when none
    int dotsPerInch = 200;
    int paperIndex = 3;
    std::optional<int> quality; // the saved JPEG quality when none
    QString output;
    PageRecogniser recognise; // the pages' text is recognised for a layer under them when given
};

// Scans on the native path, headless, as the window's scan without the scanner dialog does: the
// same property writes, the feeder when the device has one, the post-scan settings in place and
// pages that arrived without pixels left out; then writes the PDF. The exit status of
// `folvane scan`.
int RunWiaScanCommand(const WiaScanCommandRequest& request, SettingsValues& stored,
                      QTextStream& errors);

} // namespace folvane
