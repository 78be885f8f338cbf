#pragma once

#include "support/PdfTestSupport.h"

#include <QSettings>
#include <QString>
#include <gtest/gtest.h>

namespace folvane::test {

// A test whose program folders (its settings and sessions) and Qt's user settings are in a
// temporary folder of its own.
class TempHomeTest : public ::testing::Test {
protected:
    TempHomeTest() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(home.dir.file("config").string()));
    }
    TempHome home;
    const TempDir& dir = home.dir;
};

} // namespace folvane::test
