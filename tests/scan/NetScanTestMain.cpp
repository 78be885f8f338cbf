// Runs the network scanner tests inside a QApplication, each test process in a network of its
// own where the system allows it, so that the saned fixture's fixed port is never shared.
#include "NetScanners.h"
#include "app/ApplicationNames.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // First, while the process has a single thread. FOLVANE_TEST_SHARED_NETWORK=1 keeps the
    // machine's network, to try the turn-taking at saned's port.
    if (qEnvironmentVariable("FOLVANE_TEST_SHARED_NETWORK") != "1") {
        folvane::test::EnterPrivateNetwork();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A TEMP of its own, for the window's transfer files (see QtTestMain.cpp).
    const folvane::test::TempDir temp;
    const folvane::test::ScopedEnvironment ownTemp("TEMP", temp.path().c_str());
    QApplication app(argc, argv);
    folvane::SetApplicationNames();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
