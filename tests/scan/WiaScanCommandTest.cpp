// `folvane scan --path wia` against the other path, on SANE's test scanner.
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>

namespace folvane {
namespace {

TEST(WiaScanCommand, BothPathsGiveTheSameFeederPagesAsSoundPdfs) {
    const test::TempDir dir;
    const test::ScopedEnvironment config("XDG_CONFIG_HOME", dir.file("config").c_str());
    const test::ScopedEnvironment sane("SANE_CONFIG_DIR", FOLVANE_SANE_CONFIG_DIR);
    const std::vector<std::string> common = {"--resolution", "100",    "--paper",
                                             "A5",           "--mode", "lineart"};
    auto scan = [&](std::vector<std::string> arguments, const std::string& output) {
        arguments.insert(arguments.begin(), {FOLVANE_BINARY, "scan"});
        arguments.insert(arguments.end(), common.begin(), common.end());
        arguments.insert(arguments.end(), {"-o", dir.file(output).string()});
        return test::RunProgram(arguments);
    };
    const test::ProgramResult wia = scan({"--path", "wia"}, "wia.pdf");
    ASSERT_EQ(wia.exitCode, 0) << wia.output;
    const test::ProgramResult twain = scan({"--source", "adf"}, "twain.pdf");
    ASSERT_EQ(twain.exitCode, 0) << twain.output;

    EXPECT_EQ(test::QpdfCheck(dir.file("wia.pdf")), "");
    EXPECT_EQ(test::ListImages(dir.file("wia.pdf")), test::ListImages(dir.file("twain.pdf")));
    const test::TempDir wiaImages;
    const test::TempDir twainImages;
    const auto fromWia =
        test::ExtractImages(test::ReadFileBytes(dir.file("wia.pdf")), wiaImages, "-j");
    const auto fromTwain =
        test::ExtractImages(test::ReadFileBytes(dir.file("twain.pdf")), twainImages, "-j");
    ASSERT_EQ(fromWia.size(), 10u);
    ASSERT_EQ(fromTwain.size(), 10u);
    EXPECT_EQ(test::ReadFileBytes(fromWia[0]), test::ReadFileBytes(fromTwain[0]));

    // Options by name reach the device on this path too; one it lacks is refused, saying why,
    // and nothing is written.
    const test::ProgramResult refused = scan({"--path", "wia", "--set", "bogus=1"}, "no.pdf");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("the scanner has no option \"bogus\""), std::string::npos)
        << refused.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("no.pdf")));
}

// Both paths hand the scanner's pages to the coder, each its own way: the PDFs of the same
// scan are the same to the byte, in every mode, and with the post-scan corrections.
TEST(WiaScanCommand, BothPathsWriteTheSamePdf) {
    const test::TempDir dir;
    const test::ScopedEnvironment config("XDG_CONFIG_HOME", dir.file("config").c_str());
    const test::ScopedEnvironment sane("SANE_CONFIG_DIR", FOLVANE_SANE_CONFIG_DIR);
    const test::ScopedEnvironment date("SOURCE_DATE_EPOCH", "1700000000");
    const struct {
        const char* mode;
        const char* correction; // a post-scan setting turned on, or none
    } cases[] = {{"lineart", nullptr},
                 {"gray", nullptr},
                 {"color", nullptr},
                 {"lineart", "negative"},
                 {"color", "convcolor"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + (c.correction ? c.correction : "as scanned"));
        std::filesystem::create_directories(dir.file("config/Kestu"));
        {
            std::ofstream settings(dir.file("config/Kestu/folvane.conf"));
            settings << "[settings]\nrsaved224=True\ndialog=False\ndpi=2\ncolor=0\n";
            for (const char* setting : {"negative", "filetrx", "convletter", "convcolor"}) {
                const bool on = c.correction != nullptr && std::string(setting) == c.correction;
                settings << setting << (on ? "=True\n" : "=False\n");
            }
            settings << "defsave=False\nnativewia=False\nautoclear=True\nautoopen=False\n"
                        "folderpath=/tmp\nrej=7\njpg=5\npapersize=0\nwiaconnected=0\n";
        }
        std::vector<ByteBuffer> pdfs;
        for (const char* path : {"wia", "twain"}) {
            const std::string output = dir.file(std::string(path) + ".pdf").string();
            const test::ProgramResult result = test::RunProgram(
                {FOLVANE_BINARY, "scan", "--path", path, "--source", "adf", "--mode", c.mode,
                 "--resolution", "100", "--paper", "A5", "-o", output});
            ASSERT_EQ(result.exitCode, 0) << result.output;
            pdfs.push_back(test::ReadFileBytes(output));
        }
        EXPECT_EQ(pdfs[0], pdfs[1]);
    }
}

// A resolution the device refuses leaves it at its own, and the extents written for ours then
// cut out some other part of the page: such a scan is refused, not written.
TEST(WiaScanCommand, ResolutionTheScannerLacksIsRefused) {
    const test::TempDir dir;
    const test::ScopedEnvironment config("XDG_CONFIG_HOME", dir.file("config").c_str());
    const test::ScopedEnvironment sane("SANE_CONFIG_DIR", FOLVANE_SANE_CONFIG_DIR);
    const test::ProgramResult result =
        test::RunProgram({FOLVANE_BINARY, "scan", "--path", "wia", "--resolution", "2400",
                          "--paper", "A5", "-o", dir.file("none.pdf").string()});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("folvane scan: the scanner does not scan at 2400 dpi"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.pdf")));
}

} // namespace
} // namespace folvane
