// Runs the tests inside a QApplication, offscreen unless a display is asked for.
#include "app/ApplicationNames.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    folvane::SetApplicationNames(); // the program's own names, as main() sets them
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
