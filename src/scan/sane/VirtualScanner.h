#pragma once

#include <QString>
#include <QStringList>

namespace folvane::sane {

// The folder of SANE configuration the program ships for the virtual test scanner: "sane" beside
// the program (the build tree) or the installed share/folvane/sane. Empty when neither exists.
QString VirtualScannerConfigFolder();

// Adds SANE's test scanner to the real ones for this process alone, by putting our folder first
// in SANE_CONFIG_DIR with a trailing ':' that keeps the system's folders after it. Must run
// before the first scanner client starts SANE. Returns false when the folder is missing.
bool UseVirtualScanner();

// Takes "--virtual-scanner" out of the arguments; when it was there, uses the virtual scanner.
bool TakeVirtualScannerOption(QStringList& arguments);

} // namespace folvane::sane
