// Runs the tests inside a QApplication, offscreen unless a display is asked for.
#include "app/ApplicationNames.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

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
    // The window writes its scanner transfer files into TEMP's working folder under fixed names,
    // and test processes run side by side: each has a TEMP of its own, so that none reads a file
    // another is writing.
    const folvane::test::TempDir temp;
    const folvane::test::ScopedEnvironment ownTemp("TEMP", temp.path().c_str());
    QApplication app(argc, argv);
    folvane::SetApplicationNames(); // the program's own names, as main() sets them
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
