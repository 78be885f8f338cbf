// The window recovering a session left behind whose page files are damaged.
#include "ScriptedPrompts.h"
#include "TempHomeTest.h"
#include "app/TFormScan.h"
#include "document/SessionRecovery.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// Leaves a three-page session behind, spoils one page file, and lets a new window recover what
// remains and save it as a PDF. The scripted prompts stand in for the user, so their answers have
// to be queued before the window asks for them.
class RecoveredWindow : public test::TempHomeTest {
protected:
    SettingsValues values;
    test::ScriptedPrompts prompts;
};

TEST_F(RecoveredWindow, APageWhosePixelsAreDamagedIsToldAndTheOthersSaved) {
    std::vector<PageImage> left;
    {
        PageDocument document;
        document.attachStore(std::make_shared<PageStore>(SessionsRoot()));
        for (unsigned i = 0; i < 3; ++i) {
            DecodedPage page;
            // Widths of 40, 41 and 42 make each page a different size. The copy kept in left has
            // to be taken before the page is moved into the document.
            page.image = test::RandomColourPage(40 + static_cast<int>(i), 30, i);
            left.push_back(page.image);
            document.deliverPage(std::move(page), PagePlace::End);
        }
        document.waitForStoredWrites();
    } // left without ending the session, as a crash would
    const QString folder = FindOrphanSessions().at(0).folder;
    const std::filesystem::path second = ReadSession(folder).pages.at(1).path.toStdString();
    ByteBuffer bytes = test::ReadFileBytes(second);
    // One flipped bit near the end leaves the file's length and its beginning as they were.
    bytes[bytes.size() - 2] ^= 8;
    test::WriteFileBytes(second, bytes);

    prompts.answers = {Prompts::Answer::Recover};
    auto form = std::make_unique<TFormScan>(values, prompts);
    form->attachPageStore(std::make_shared<PageStore>(SessionsRoot()));
    form->offerRecovery();
    form->document().waitForStoredWrites();
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].contains("Page 2 cannot be recovered"))
        << prompts.messages[0].toStdString();
    ASSERT_EQ(form->document().count(), 2);
    // The second page is left out and the others close up, so index 1 now holds what was the third
    // page.
    EXPECT_EQ(*form->document().pageImage(0), left[0]);
    EXPECT_EQ(*form->document().pageImage(1), left[2]);

    // The pages that came back are saved.
    const std::string pdf = dir.file("out.pdf").string();
    prompts.saveFiles = {QString::fromStdString(pdf)};
    form->SpeedButton2Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->saving(); }, 60000));
    // Still the one message from the recovery: saving the two remaining pages adds none.
    EXPECT_EQ(prompts.messages.size(), 1) << prompts.messages.join("\n").toStdString();
    EXPECT_EQ(test::QpdfCheck(pdf), "");
    EXPECT_EQ(test::ListImages(pdf).size(), 2u);
}

} // namespace
} // namespace folvane
