// The window's switch between the two scanner paths, over SANE's test scanner.
#include "SaneTestSupport.h"
#include "app/ScriptedPrompts.h"
#include "app/TFormScan.h"
#include "scan/common/ScanTexts.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace folvane {
namespace {

TEST(WiaWindow, UseNativeWiaTransferTakesSelectScanAndTheInitialisationToThisPathAndBack) {
    test::UseProjectSaneConfig();
    const test::TempDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config").string()));
    SettingsValues values;
    test::ScriptedPrompts prompts;
    TFormScan window(values, prompts);
    window.show();
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activation);
    values.dialog = false;
    values.color = 0;
    values.dpi = 0;
    values.setPapersize(1); // A5 keeps the pages small

    // The scanner control of the other path opens the device at start; this path takes it over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Twain1->options().isEmpty(); }, 30000));

    // Checking the box in the shown dialog picks the best device and starts the initialisation.
    window.Timer1.stop();
    window.settingsDialog().show();
    window.settingsDialog().CheckBox6->click();
    ASSERT_TRUE(values.nativewia);
    EXPECT_TRUE(window.Timer1.isActive());
    window.Timer1Timer();
    EXPECT_EQ(window.Label2->text(), "Virtual test scanner");

    // This path neither reads the other path's status text nor touches its control.
    window.twainSession->setStatusText(kNoScannersFound);
    window.SpeedButton1Click();
    EXPECT_FALSE(window.Twain1->scanning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.document().count() == 10; }, 30000));
    EXPECT_EQ(window.Label3->text(), "10 Page Document");
    EXPECT_TRUE(window.document().pageImage(9)->isOneBit());
    EXPECT_EQ(ReadSetting("rsaved224"), ""); // a scan on this path saves no settings

    // Unchecked: the other path again, which saves the settings after its scan.
    window.settingsDialog().CheckBox6->click();
    ASSERT_FALSE(values.nativewia);
    EXPECT_TRUE(window.Timer1.isActive());
    window.Timer1Timer();
    EXPECT_EQ(window.Label2->text(), "Virtual test scanner");
    window.SpeedButton1Click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadSetting("rsaved224") == "True"; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.document().count() > 10; }, 30000));
    // The same paper, resolution and mode give the same lineart on both paths.
    EXPECT_EQ(test::RowBitsWithoutPadding(*window.document().pageImage(10)),
              test::RowBitsWithoutPadding(*window.document().pageImage(0)));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("\n").toStdString();
}

} // namespace
} // namespace folvane
