// folvane recover never writes its PDF over the files of the session it recovers, and says why
// a session it is named is not recovered.
#include "TempHomeTest.h"
#include "document/PageStore.h"
#include "document/SessionRecovery.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// Builds real sessions on disk with a PageDocument and its PageStore, then runs the built
// program's recover command on them as a separate process and judges it by exit code, output and
// files. The first test lets the document go before the command runs, so the session is an orphan
// that can be recovered. The second keeps its document alive, so the session it names is still
// held by this process.
QString QtPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

using RecoverCommandFaults = test::TempHomeTest;

TEST_F(RecoverCommandFaults, IntoTheSessionsFolderIsRefusedAndTheSessionKept) {
    namespace fs = std::filesystem;
    {
        // The scope ends the document and its store without clear(), so the session stays on disk
        // and the search below finds it as an orphan.
        PageDocument document;
        document.attachStore(std::make_shared<PageStore>(SessionsRoot()));
        DecodedPage first;
        first.image = test::RandomColourPage(40, 30, 1);
        document.deliverPage(std::move(first), PagePlace::End);
        DecodedPage second;
        second.image = test::RandomOneBitPage(64, 20, 2);
        document.deliverPage(std::move(second), PagePlace::End);
        document.waitForStoredWrites();
    }
    ASSERT_EQ(FindOrphanSessions().size(), 1u);
    const fs::path folder = FindOrphanSessions().front().folder.toStdString();
    // Whole contents by path, so that one comparison after each run catches a file that was
    // changed, added or removed.
    std::map<fs::path, ByteBuffer> before;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        before[entry.path()] = test::ReadFileBytes(entry.path());
    }
    const fs::path pageFile = ReadSession(QtPath(folder)).pages.front().path.toStdString();
    // The last path leaves the folder and enters it again through "..", so a check that only
    // compared the text of the paths would let it pass.
    const std::pair<const char*, fs::path> cases[] = {
        {"over its journal", folder / "journal"},
        {"over a page file", pageFile},
        {"beside them", folder / "recovered.pdf"},
        {"by a way round",
         folder.parent_path() / folder.filename() / ".." / folder.filename() / "recovered.pdf"},
    };
    for (const auto& [name, output] : cases) {
        SCOPED_TRACE(name);
        const test::ProgramResult result =
            test::RunProgram({FOLVANE_BINARY, "recover", "-o", output.string()});
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find("is in the session's folder"), std::string::npos)
            << result.output;
        std::map<fs::path, ByteBuffer> after;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            after[entry.path()] = test::ReadFileBytes(entry.path());
        }
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(ReadSession(QtPath(folder), true).pages.size(), 2u);
}

TEST_F(RecoverCommandFaults, ASessionInUseIsToldAsInUse) {
    // This document lives until the test ends, so its store still holds the session while the
    // command runs.
    PageDocument document;
    document.attachStore(std::make_shared<PageStore>(SessionsRoot()));
    DecodedPage page;
    page.image = test::RandomOneBitPage(64, 20, 3);
    document.deliverPage(std::move(page), PagePlace::End);
    document.waitForStoredWrites();
    const QString folder = document.store()->sessionFolder();
    ASSERT_FALSE(folder.isEmpty());
    const test::ProgramResult result = test::RunProgram(
        {FOLVANE_BINARY, "recover", folder.toStdString(), "-o", dir.file("out.pdf").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("is in use by a running program"), std::string::npos)
        << result.output;
    // The refusal comes before anything is written, even at an output path outside the session.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
}

} // namespace
} // namespace folvane
