/*
 * Stores the program's names in Qt's static application properties, where a default-constructed
 * QSettings looks them up.
 */
#include "ApplicationNames.h"

#include <QGuiApplication>

namespace folvane {

void SetApplicationNames() {
    QCoreApplication::setOrganizationName("Kestu");
    QCoreApplication::setApplicationName("folvane");
    QGuiApplication::setApplicationDisplayName("Kestu Folvane");
}

} // namespace folvane
