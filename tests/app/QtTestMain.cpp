// Runs the tests inside a QApplication, offscreen unless a display is asked for.
#include "app/ApplicationNames.h"
#include "app/CommandLine.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifdef FOLVANE_SANE_CONFIG_DIR
    // SANE's test scanner alone, from the project's own configuration: never the machine's.
    qputenv("SANE_CONFIG_DIR", FOLVANE_SANE_CONFIG_DIR);
#endif
    QApplication app(argc, argv);
    folvane::SetApplicationNames(); // the program's own names, as main() sets them
    ::testing::InitGoogleTest(&argc, argv);
    // Ends as the program does, so that a backend's dead thread holding a library lock cannot
    // hang the end of a run whose tests have all been told.
    folvane::EndProgram(RUN_ALL_TESTS());
}
