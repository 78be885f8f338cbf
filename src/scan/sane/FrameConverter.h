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
//
// Lines are converted whole, by a routine chosen once per frame, straight into the page's own
// pixels when the device tells the page's length; only a page of unknown length is gathered
// first and copied once at its end.
class FrameConverter {
public:
    // With `oneBit`, grey and colour frames become a 1-bit page: a pixel is paper when its
    // lightness is at least half way (IsLightColour), for devices that cannot scan lineart.
    void setOneBitOutput(bool oneBit) { thresholdToOneBit_ = oneBit; }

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
    // How one line of the current frame becomes a row of the page.
    enum class LineKind {
        OneBitGrey,     // 1-bit grey to a 1-bit row
        Grey8,          // to a colour row
        Grey16,         // to a colour row
        Grey8ToOneBit,  // thresholded
        Grey16ToOneBit, // thresholded
        Rgb8,           // to a colour row
        Rgb16,          // to a colour row
        Channel8,       // one channel of a colour row
        Channel16,      // one channel of a colour row
        AnyBySample,    // the rare rest (1-bit colour), a sample at a time
    };

    void convertLine(const std::uint8_t* line);
    std::uint8_t sample(const std::uint8_t* line, std::int64_t index) const;
    std::uint8_t* outputRow(std::int32_t y);
    PixelLayout pageLayout() const;

    FrameParameters parameters_;
    LineKind kind_ = LineKind::Grey8;
    int channel_ = 0; // for Channel8 and Channel16: the byte of a blue-green-red pixel
    bool thresholdToOneBit_ = false;
    bool inFrame_ = false;
    bool oneBitPage_ = false;     // the page comes out 1-bit
    bool thresholdAtEnd_ = false; // colour frames, made 1-bit once the page is whole
    int framesDone_ = 0;
    std::int32_t width_ = 0;
    std::int32_t knownLines_ = -1;  // from the first frame's parameters
    std::int32_t linesInFrame_ = 0; // lines converted in the current frame
    std::int32_t pageLines_ = 0;    // the longest frame so far
    std::size_t usefulLineBytes_ = 0;
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> partialLine_;
    PageImage page_;    // the page's rows when its length is known
    PixelBuffer grown_; // the page's rows, grown as lines arrive, when it is not
    std::int64_t frameBytes_ = 0;
};

} // namespace folvane::sane
