#include "app/WorkingFolder.h"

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
    const std::string temp = "  " + dir.path().string() + "/t  ";
    test::ScopedEnvironment env("TEMP", temp.c_str());
    EXPECT_EQ(TemporaryFolder(), QString::fromStdString(dir.path().string() + "/t"));
    const QString working = MakeWorkingFolder();
    EXPECT_EQ(working, QString::fromStdString(dir.path().string() + "/t/Kestu/Tarpel1"));
    EXPECT_TRUE(QFileInfo(working).isDir());
    const auto rights = std::filesystem::status(working.toStdString()).permissions();
    EXPECT_EQ(rights & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_EQ(MakeWorkingFolder(), working); // already there
}

TEST(WorkingFolder, BlankTempMeansTheSystemTemporaryFolder) {
    test::ScopedEnvironment env("TEMP", "   ");
    EXPECT_EQ(TemporaryFolder(), QDir::tempPath());
}

TEST(WorkingFolder, RefusesALinkOrSomeoneElsesFolder) {
    test::TempDir dir;
    test::ScopedEnvironment env("TEMP", dir.path().c_str());
    std::filesystem::create_directory(dir.file("elsewhere"));
    std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("Kestu"));
    EXPECT_EQ(MakeWorkingFolder(), QString());
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere/Tarpel1")));

    if (geteuid() == 0) {
        std::filesystem::remove(dir.file("Kestu"));
        std::filesystem::create_directory(dir.file("Kestu"));
        ASSERT_EQ(chown(dir.file("Kestu").c_str(), 65534, 65534), 0);
        EXPECT_EQ(MakeWorkingFolder(), QString());
    }
}

TEST(WorkingFolder, ACreationFailureStillGivesThePath) {
    test::TempDir dir;
    const std::string temp = dir.path().string() + "/locked";
    std::filesystem::create_directory(temp);
    std::filesystem::permissions(temp, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_exec);
    test::ScopedEnvironment env("TEMP", temp.c_str());
    EXPECT_EQ(MakeWorkingFolder(), QString::fromStdString(temp + "/Kestu/Tarpel1"));
}

} // namespace
} // namespace folvane
