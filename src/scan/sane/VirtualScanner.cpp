/*
 * Makes SANE's test scanner available by changing this process's environment: the option handler
 * calls UseVirtualScanner, which looks up the shipped folder and prepends it to the search path.
 */
#include "VirtualScanner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace folvane::sane {

QString VirtualScannerConfigFolder() {
    const QString program = QCoreApplication::applicationDirPath();
    for (const QString& folder : {program + "/sane", program + "/../share/folvane/sane"}) {
        // The folder counts only if it holds this entry, so an unrelated "sane" directory is
        // passed over.
        if (QFileInfo::exists(folder + "/dll.d/folvane")) {
            return QFileInfo(folder).canonicalFilePath();
        }
    }
    return {};
}

bool UseVirtualScanner() {
    const QString folder = VirtualScannerConfigFolder();
    if (folder.isEmpty()) {
        return false;
    }
    const QString before = qEnvironmentVariable("SANE_CONFIG_DIR");
    // With nothing set before, the trailing ':' stands for the system's folders.
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(folder + ":" + before));
    return true;
}

// The option is removed even when the folder is missing, so false does not tell whether it was
// given.
bool TakeVirtualScannerOption(QStringList& arguments) {
    if (arguments.removeAll("--virtual-scanner") == 0) {
        return false;
    }
    return UseVirtualScanner();
}

} // namespace folvane::sane
