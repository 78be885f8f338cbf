#pragma once

#include "SaneTypes.h"
#include "imaging/PageImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace folvane::sane {

// Turns the frames a device sends for one page into a page image: a 1-bit grey frame becomes a
// 1-bit page (SANE sends 1 for black; pages keep paper as 1), every other frame a 24-bit page.
// Handles 8- and 16-bit samples, one-pass and three-pass colour, frames of unknown line count,
// and padding at line ends. Every size a device reports is checked before anything is allocated;
// a frame that ends short is filled with paper.
class FrameConverter {
public:
    // Starts the next frame of the page; throws SaneError(BadFrame) for parameters that cannot
    // describe a page, or that do not fit the frames already received for it.
    void beginFrame(const FrameParameters& parameters);
    // Takes the next bytes of the current frame, in any pieces.
    void addData(const std::uint8_t* data, std::size_t size);
    // Ends the current frame. True when that was the page's last frame.
    bool endFrame();

    // The page, once the last frame has ended; the converter is ready for the next page.
    PageImage takePage();

    // Bytes received in the current frame.
    std::int64_t frameBytes() const { return frameBytes_; }
    // Bytes the current frame should have, or -1 when its length is unknown.
    std::int64_t expectedFrameBytes() const;

private:
    void convertLine(const std::uint8_t* line);
    std::uint8_t sample(const std::uint8_t* line, std::int64_t index) const;
    std::uint8_t* outputRow(std::int32_t y);

    FrameParameters parameters_;
    bool inFrame_ = false;
    bool oneBitPage_ = false;
    int framesDone_ = 0;
    std::int32_t width_ = 0;
    std::int32_t knownLines_ = -1;  // from the first frame's parameters
    std::int32_t linesInFrame_ = 0; // lines converted in the current frame
    std::int32_t pageLines_ = 0;    // the longest frame so far
    std::size_t usefulLineBytes_ = 0;
    std::vector<std::uint8_t> partialLine_;
    std::vector<std::uint8_t> rows_; // the page's rows in its layout, grown as lines arrive
    std::int64_t frameBytes_ = 0;
};

} // namespace folvane::sane
