// A page read alone from a file that is cut short after its size was taken (another program
// rewriting it while it loads): the read fails and says so, and never fills the missing rows.
#include "imagefiles/ImageFileReader.h"
#include "imaging/NetpbmReader.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace folvane {
namespace {

ByteBuffer Netpbm(const std::string& header, std::size_t bytes, unsigned seed) {
    ByteBuffer file = test::Bytes(header);
    const ByteBuffer pixels = test::RandomBytes(bytes, seed);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// The file as a reader sees it when it is cut at `cutAt` after its size was taken: the size it
// was, and nothing from `cutAt` on.
ByteSource CutWhileRead(const ByteBuffer& file, std::uint64_t cutAt) {
    return ByteSource(
        file.size(),
        [&file, cutAt](std::uint64_t at, std::uint8_t* into, std::size_t count) -> std::size_t {
            if (at >= cutAt) {
                return 0;
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, cutAt - at));
            std::copy_n(file.data() + at, n, into);
            return n;
        });
}

struct CutCase {
    const char* name;
    ByteBuffer file;
};

TEST(FileCutWhileRead, APageOfNetpbmIsRefused) {
    const CutCase cases[] = {
        // Rows read straight into the page, in one piece and in several.
        {"colour, 255", Netpbm("P6 40 30 255\n", 40 * 30 * 3, 1)},
        {"colour, 255, several pieces", Netpbm("P6 700 600 255\n", 700 * 600 * 3, 2)},
        {"colour, 16-bit", Netpbm("P6 40 30 65535\n", 40 * 30 * 6, 3)},
        {"grey", Netpbm("P5 40 30 255\n", 40 * 30, 4)},
        {"bitmap", Netpbm("P4 40 30\n", 5 * 30, 5)},
        {"plain colour", test::Bytes("P3 2 2 255 1 2 3 4 5 6 7 8 9 10 11 12\n")},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageOutline outline = OutlineNetpbm(c.file.data(), c.file.size());
        ASSERT_EQ(outline.pageList.size(), 1u);
        ASSERT_NO_THROW(
            ReadNetpbmPage(CutWhileRead(c.file, c.file.size()), outline.pageList[0], 1, 300));
        for (const std::uint64_t cutAt :
             {c.file.size() - 4, c.file.size() / 2, std::uint64_t{20}}) {
            SCOPED_TRACE(cutAt);
            EXPECT_THROW(ReadNetpbmPage(CutWhileRead(c.file, cutAt), outline.pageList[0], 1, 300),
                         ImagingError);
        }
    }
}

// A whole file read that ends before the size the file gave: a file of the system's that tells a
// size it does not have stands for one cut while it is read.
TEST(FileCutWhileRead, AWholeFileThatEndsEarlyIsToldAsCutShort) {
    const QString shorter = "/sys/devices/system/cpu/online";
    if (QFileInfo(shorter).size() != 4096 ||
        test::ReadFileBytes(shorter.toStdString()).size() >= 4096) {
        GTEST_SKIP() << "no file here tells a size it does not have";
    }
    try {
        ReadImageFile(shorter);
        ADD_FAILURE() << "read without a failure";
    } catch (const ImagingError& error) {
        EXPECT_NE(std::string(error.what()).find("cut short as it was read"), std::string::npos)
            << error.what();
    }
}

} // namespace
} // namespace folvane
