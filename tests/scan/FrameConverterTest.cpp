// Frames as devices send them, turned into pages.

#include "scan/sane/FrameConverter.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace folvane::sane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a device announces and the bytes it then sends. The two may disagree on purpose, for frames
// that are cut short or run over.
struct Frame {
    FrameParameters parameters;
    Bytes data;
};

// Takes a scan through the converter in the order it needs: the output mode first, then begin,
// data and end for each frame, and the page last. A piece of 0 hands over each frame in one call;
// any other value cuts it into pieces of that many bytes.
PageImage Convert(const std::vector<Frame>& frames, std::size_t piece = 0, bool oneBit = false) {
    FrameConverter converter;
    converter.setOneBitOutput(oneBit);
    for (const Frame& frame : frames) {
        converter.beginFrame(frame.parameters);
        if (piece == 0) {
            converter.addData(frame.data.data(), frame.data.size());
        } else {
            for (std::size_t at = 0; at < frame.data.size(); at += piece) {
                // The last piece may be shorter: ten bytes in pieces of four go as 4, 4 and 2.
                converter.addData(frame.data.data() + at, std::min(piece, frame.data.size() - at));
            }
        }
        converter.endFrame();
    }
    return converter.takePage();
}

// bytesPerLine may be more than the pixels need, which stands for padding at line ends. A line
// count of -1 means unknown, and last is false for every pass but the final one of a three-pass
// scan.
FrameParameters Params(FrameFormat format, int depth, int pixels, int bytesPerLine, int lines,
                       bool last = true) {
    FrameParameters p;
    p.format = format;
    p.depth = depth;
    p.pixelsPerLine = pixels;
    p.bytesPerLine = bytesPerLine;
    p.lines = lines;
    p.lastFrame = last;
    return p;
}

// A 24-bit page from rows of (red, green, blue) triples.
PageImage Colour(int width, const std::vector<std::vector<std::array<int, 3>>>& rows) {
    PageImage page(width, static_cast<std::int32_t>(rows.size()), PixelLayout::Bgr24);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < width; ++x) {
            const auto& rgb = rows[y][static_cast<std::size_t>(x)];
            // Three bytes a pixel, blue first, so the triple is stored back to front.
            std::uint8_t* px = page.row(static_cast<std::int32_t>(y)) + 3 * x;
            px[0] = static_cast<std::uint8_t>(rgb[2]);
            px[1] = static_cast<std::uint8_t>(rgb[1]);
            px[2] = static_cast<std::uint8_t>(rgb[0]);
        }
    }
    return page;
}

// Grey frames become 24-bit pages too, with the same value in all three channels.
PageImage Grey(int width, const std::vector<std::vector<int>>& rows) {
    std::vector<std::vector<std::array<int, 3>>> triples;
    for (const auto& row : rows) {
        auto& out = triples.emplace_back();
        for (int v : row) {
            out.push_back({v, v, v});
        }
    }
    return Colour(width, triples);
}

// Lets a case give sample values instead of bytes, so the same expectations hold on little-endian
// and big-endian machines.
Bytes Samples16(const std::vector<std::uint16_t>& samples) {
    Bytes bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size()); // the machine's byte order
    return bytes;
}

struct Case {
    const char* name;
    std::vector<Frame> frames;
    PageImage expected;
    bool oneBit = false; // lineart asked of a device that scans grey or colour only
};

// A 1-bit page from rows of '#' (ink) and '.' (paper).
PageImage OneBit(const std::vector<std::string>& rows) {
    // The width comes from the first row, so there must be at least one and all must be equally
    // long. A new page is all paper, and only ink has to be set.
    PageImage page(static_cast<std::int32_t>(rows[0].size()),
                   static_cast<std::int32_t>(rows.size()), PixelLayout::OneBit);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x] == '#') {
                // Clears one bit, leftmost pixel highest: x = 9 lies in byte 1 under the mask
                // 0x40, so the byte is ANDed with 0xBF.
                page.row(static_cast<std::int32_t>(y))[x / 8] &=
                    static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
            }
        }
    }
    return page;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    {
        // 1-bit: SANE's 1 is black, a page's 1 is paper. 10 pixels in 2 bytes, a third byte of
        // padding, and garbage in the padding bits, which must read as paper.
        PageImage page(10, 2, PixelLayout::OneBit);
        page.row(0)[0] = 0b0101'1111; // ink at x = 0, 2
        page.row(0)[1] = 0b0111'1111; // ink at x = 8; the padding bits are paper
        // Ink at x = 7, and in the next byte at x = 9. The device sends these as 0000'0001 and
        // 0111'1111.
        page.row(1)[0] = 0b1111'1110;
        page.row(1)[1] = 0b1011'1111;
        cases.push_back({"one bit with padding bits and bytes",
                         {{Params(FrameFormat::Gray, 1, 10, 3, 2),
                           {0b1010'0000, 0b1011'1111, 0xAA, 0b0000'0001, 0b0111'1111, 0x55}}},
                         page});
    }
    // Three pixels in five bytes: the two 9s closing each line are padding and must not shift the
    // next line.
    cases.push_back(
        {"8-bit grey losing pixels at line ends",
         {{Params(FrameFormat::Gray, 8, 3, 5, 2), {0, 128, 255, 9, 9, 10, 20, 30, 9, 9}}},
         Grey(3, {{0, 128, 255}, {10, 20, 30}})});
    // 0x80FF becomes 128: the low byte is dropped, not rounded up to 129.
    cases.push_back({"16-bit grey keeps the high byte",
                     {{Params(FrameFormat::Gray, 16, 2, 4, 1), Samples16({0xFFFF, 0x80FF})}},
                     Grey(2, {{255, 128}})});
    // Two pixels need six bytes, so the 99 is padding.
    cases.push_back({"8-bit colour in red, green, blue order",
                     {{Params(FrameFormat::Rgb, 8, 2, 7, 1), {255, 0, 0, 1, 2, 3, 99}}},
                     Colour(2, {{{255, 0, 0}, {1, 2, 3}}})});
    cases.push_back({"16-bit colour",
                     {{Params(FrameFormat::Rgb, 16, 1, 6, 2),
                       Samples16({0x1200, 0x3400, 0x5600, 0xFF00, 0, 0})}},
                     Colour(1, {{{0x12, 0x34, 0x56}}, {{255, 0, 0}}})});
    // The format of each frame, not its place in the scan, picks the channel: green comes first
    // here, and its 20 still lands in the middle of the first pixel.
    cases.push_back({"three-pass colour in any order",
                     {{Params(FrameFormat::Green, 8, 2, 2, 1, false), {20, 21}},
                      {Params(FrameFormat::Blue, 8, 2, 2, 1, false), {30, 31}},
                      {Params(FrameFormat::Red, 8, 2, 2, 1, true), {10, 11}}},
                     Colour(2, {{{10, 20, 30}, {11, 21, 31}}})});
    // Six bytes at two a line make three lines.
    cases.push_back({"unknown line count takes the lines that came",
                     {{Params(FrameFormat::Gray, 8, 2, 2, -1), {1, 2, 3, 4, 5, 6}}},
                     Grey(2, {{1, 2}, {3, 4}, {5, 6}})});
    // Six bytes are announced and three come. The second line keeps its one real pixel, and what
    // is missing becomes 255.
    cases.push_back({"a short frame is filled with paper",
                     {{Params(FrameFormat::Gray, 8, 2, 2, 3), {1, 2, 3}}},
                     Grey(2, {{1, 2}, {3, 255}, {255, 255}})});
    {
        PageImage page(3, 2, PixelLayout::OneBit); // all paper
        // The single byte sent sets x = 0, which is ink. The second line never arrives and stays
        // paper.
        page.row(0)[0] = 0b0111'1111;
        cases.push_back({"a short 1-bit frame is filled with paper",
                         {{Params(FrameFormat::Gray, 1, 3, 1, 2), {0b1000'0000}}},
                         page});
    }
    // Lineart from grey and colour frames: paper from half way up. Ten pixels, so that a row
    // has a whole byte and a part of one whose padding must read as paper.
    cases.push_back({"8-bit grey thresholded at half way",
                     {{Params(FrameFormat::Gray, 8, 10, 11, 1),
                       {0, 127, 128, 255, 10, 200, 127, 128, 0, 255, 0}}},
                     OneBit({"##..#.#.#."}),
                     true});
    // 0x7FFF has the high byte 127 and is ink, while 0x8000 has 128 and is paper, so the limit
    // lies between them.
    cases.push_back({"16-bit grey thresholded on its high byte",
                     {{Params(FrameFormat::Gray, 16, 3, 6, 1), Samples16({0x7FFF, 0x8000, 0})}},
                     OneBit({"#.#"}),
                     true});
    cases.push_back(
        // Pure green is just short of half way; light grey is paper.
        {"colour thresholded on its lightness",
         {{Params(FrameFormat::Rgb, 8, 3, 9, 1), {255, 0, 0, 0, 255, 0, 200, 200, 200}}},
         OneBit({"##."}),
         true});
    // The red pass is 255 for both pixels and would make both paper by itself. Only with all three
    // channels together is the first pixel (255, 0, 0), ink, and the second white.
    cases.push_back({"three-pass colour thresholded once whole",
                     {{Params(FrameFormat::Red, 8, 2, 2, 1, false), {255, 255}},
                      {Params(FrameFormat::Green, 8, 2, 2, 1, false), {0, 255}},
                      {Params(FrameFormat::Blue, 8, 2, 2, 1, true), {0, 255}}},
                     OneBit({"#."}),
                     true});
    // The missing fourth pixel must read as paper, not as a zero sample, which would be ink.
    cases.push_back({"a short thresholded frame is filled with paper",
                     {{Params(FrameFormat::Gray, 8, 2, 2, 2), {0, 0, 0}}},
                     OneBit({"##", "#."}),
                     true});
    // The option must neither threshold nor invert a frame that is 1-bit already.
    cases.push_back({"1-bit frames stay as they are when lineart is asked",
                     {{Params(FrameFormat::Gray, 1, 3, 1, 1), {0b1010'0000}}},
                     OneBit({"#.#"}),
                     true});
    // Two lines of one byte are announced, so 9 and 10 have no place on the page.
    cases.push_back({"bytes past the announced lines are dropped",
                     {{Params(FrameFormat::Gray, 8, 1, 1, 2), {7, 8, 9, 10}}},
                     Grey(1, {{7}, {8}})});
    return cases;
}

TEST(FrameConverter, TurnsFramesIntoPages) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert(c.frames, 0, c.oneBit), c.expected);
        // Single bytes split both lines and 16-bit samples between calls, so the converter has to
        // carry an unfinished line over from one addData to the next.
        EXPECT_EQ(Convert(c.frames, 1, c.oneBit), c.expected) << "fed a byte at a time";
    }
}

// No data is sent, so the refusal has to come from the parameters. Ten colour pixels need 30 bytes
// and 29 are announced; -7 is refused although -1 is allowed as unknown; 65536 x 65536 in colour
// would take more bytes than 32 bits can count. Later passes must match the first in width and be
// colour channels.
TEST(FrameConverter, RefusesFramesThatCannotBeAPage) {
    const struct {
        const char* name;
        std::vector<FrameParameters> frames;
    } cases[] = {
        {"depth 4", {Params(FrameFormat::Gray, 4, 8, 4, 1)}},
        {"zero width", {Params(FrameFormat::Gray, 8, 0, 1, 1)}},
        {"negative width", {Params(FrameFormat::Gray, 8, -5, 1, 1)}},
        {"fewer bytes than the line needs", {Params(FrameFormat::Rgb, 8, 10, 29, 1)}},
        {"more bytes than any line holds", {Params(FrameFormat::Gray, 8, 10, 1 << 30, 1)}},
        {"negative line count", {Params(FrameFormat::Gray, 8, 10, 10, -7)}},
        {"zero lines", {Params(FrameFormat::Gray, 8, 10, 10, 0)}},
        {"bigger than any page", {Params(FrameFormat::Rgb, 8, 65536, 3 * 65536, 65536)}},
        {"a second frame of another width",
         {Params(FrameFormat::Red, 8, 10, 10, 1, false), Params(FrameFormat::Green, 8, 11, 11, 1)}},
        {"a second frame that is not a colour channel",
         {Params(FrameFormat::Red, 8, 10, 10, 1, false), Params(FrameFormat::Gray, 8, 10, 10, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new converter for each case, so that nothing left from a refused frame can cause the
        // next refusal.
        FrameConverter converter;
        // Either call may throw, and in the two-frame cases it is the second frame that does not
        // fit the first.
        EXPECT_THROW(
            {
                for (const FrameParameters& p : c.frames) {
                    converter.beginFrame(p);
                    converter.endFrame();
                }
            },
            SaneError);
    }
}

// With the line count unknown, beginFrame has no size to refuse and must accept the frame. The
// limit has to be kept as data arrives: 70000 lines of one pixel are more than a page may have.
TEST(FrameConverter, RefusesAFrameOfUnknownLengthThatOutgrowsAnyPage) {
    FrameConverter converter;
    converter.beginFrame(Params(FrameFormat::Gray, 8, 1, 1, -1));
    const Bytes lines(70000, 0);
    EXPECT_THROW(converter.addData(lines.data(), lines.size()), SaneError);
}

// Ending a frame of unknown length without data is accepted, and the refusal comes only when the
// page is taken, since it would have no height.
TEST(FrameConverter, RefusesAPageWithoutLines) {
    FrameConverter converter;
    converter.beginFrame(Params(FrameFormat::Gray, 8, 4, 4, -1));
    converter.endFrame();
    EXPECT_THROW(converter.takePage(), SaneError);
}

} // namespace
} // namespace folvane::sane
