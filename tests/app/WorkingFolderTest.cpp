/*
 * Checks where the program puts its working folder and which rights that folder gets. Each test
 * points the environment at a fresh directory for its own scope, calls MakeWorkingFolder and
 * expects the base folder plus /Kestu/Tarpel1. The base is the trimmed TEMP; when that is blank it
 * is XDG_RUNTIME_DIR if that folder exists and is the user's own, otherwise the cache folder. A
 * Kestu that is a link or another user's must raise an exception, while a plain creation failure
 * still returns the path.
 */
#include "app/WorkingFolder.h"

#include "document/DocumentError.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace folvane {
namespace {

TEST(WorkingFolder, MadeUnderTempWithOwnerOnlyRights) {
    test::TempDir dir;
    // The blanks must be trimmed, and t does not exist yet, so the whole chain t/Kestu/Tarpel1 has
    // to be made.
    const std::string temp = "  " + dir.path().string() + "/t  ";
    test::ScopedEnvironment env("TEMP", temp.c_str());
    EXPECT_EQ(TemporaryFolder(), QString::fromStdString(dir.path().string() + "/t"));
    const QString working = MakeWorkingFolder();
    EXPECT_EQ(working, QString::fromStdString(dir.path().string() + "/t/Kestu/Tarpel1"));
    EXPECT_TRUE(QFileInfo(working).isDir());
    const auto rights = std::filesystem::status(working.toStdString()).permissions();
    // The mask keeps the nine read, write and execute bits, so the folder must be exactly 0700.
    EXPECT_EQ(rights & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_EQ(MakeWorkingFolder(), working); // already there
}

// The shared temporary folder is never used unasked: another user's Kestu folder there once
// left this user with an empty working folder, and transfer files at /twain.
TEST(WorkingFolder, BlankTempMeansAFolderOfTheUsersOwn) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("runtime"));
    std::filesystem::create_directory(dir.file("theirs"));
    const bool root = geteuid() == 0;
    if (root) {
        // Giving a folder away needs root; for other users "theirs" stays their own and is
        // accepted.
        ASSERT_EQ(chown(dir.file("theirs").c_str(), 65534, 65534), 0);
    }
    const std::string cache = dir.file("cache").string();
    const struct {
        const char* runtime; // XDG_RUNTIME_DIR, nullptr: unset
        std::string expected;
    } cases[] = {
        {nullptr, cache},
        {"runtime", dir.file("runtime").string()},
        {"theirs", root ? cache : dir.file("theirs").string()},
        {"missing", cache},
    };
    test::ScopedEnvironment temp("TEMP", "   ");
    test::ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime ? c.runtime : "no XDG_RUNTIME_DIR");
        // Kept in a variable so that the pointer handed to ScopedEnvironment stays valid for the
        // whole pass.
        const std::string runtime = c.runtime ? dir.file(c.runtime).string() : std::string();
        test::ScopedEnvironment env("XDG_RUNTIME_DIR", c.runtime ? runtime.c_str() : nullptr);
        EXPECT_EQ(TemporaryFolder(), QString::fromStdString(c.expected));
        const QString working = MakeWorkingFolder();
        EXPECT_EQ(working, QString::fromStdString(c.expected + "/Kestu/Tarpel1"));
        const auto rights = std::filesystem::status(working.toStdString()).permissions();
        EXPECT_EQ(rights & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    }
}

TEST(WorkingFolder, RefusesALinkOrSomeoneElsesFolderByName) {
    test::TempDir dir;
    test::ScopedEnvironment env("TEMP", dir.path().c_str());
    const auto expectRefused = [&] {
        try {
            const QString working = MakeWorkingFolder();
            ADD_FAILURE() << "gave " << working.toStdString();
        } catch (const DocumentError& error) {
            // The message has to name the offending Kestu path, so that the user can find it.
            EXPECT_NE(std::string(error.what()).find(dir.file("Kestu").string()), std::string::npos)
                << error.what();
        }
    };
    std::filesystem::create_directory(dir.file("elsewhere"));
    std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("Kestu"));
    expectRefused();
    // The refusal must come before anything is created through the link.
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere/Tarpel1")));

    if (geteuid() == 0) {
        // Removes just the link, not its target, to make room for a real folder.
        std::filesystem::remove(dir.file("Kestu"));
        std::filesystem::create_directory(dir.file("Kestu"));
        ASSERT_EQ(chown(dir.file("Kestu").c_str(), 65534, 65534), 0);
        expectRefused();
    }
}

TEST(WorkingFolder, ACreationFailureStillGivesThePath) {
    test::TempDir dir;
    const std::string temp = dir.path().string() + "/locked";
    std::filesystem::create_directory(temp);
    // Without the write bit Kestu cannot be created; root is not held back by this, but the
    // expected path is the same.
    std::filesystem::permissions(temp, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec);
    test::ScopedEnvironment env("TEMP", temp.c_str());
    EXPECT_EQ(MakeWorkingFolder(), QString::fromStdString(temp + "/Kestu/Tarpel1"));
}

} // namespace
} // namespace folvane
