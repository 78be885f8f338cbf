/*
 * Builds one page image from the frames of a scan. beginFrame checks the parameters, lets the
 * first frame settle the page's layout and width, and picks a line routine; addData cuts the
 * incoming bytes into lines, and convertLine writes each to the row outputRow supplies. endFrame
 * completes a broken-off line and reports whether the page is finished, after which takePage hands
 * it over and resets the frame count. Three-pass colour goes over the same rows once per channel,
 * so the row counter restarts with each frame while the page's state lasts until takePage.
 */
#include "FrameConverter.h"

#include <algorithm>
#include <cstring>

namespace folvane::sane {
namespace {

// The widest line a real page can have: the widest page at 16 bits in three channels, plus room
// for padding.
constexpr std::int64_t kMaxBytesPerLine = kMaxImageSide * 6 + 65536;

bool IsChannel(FrameFormat format) {
    return format == FrameFormat::Red || format == FrameFormat::Green ||
           format == FrameFormat::Blue;
}

[[noreturn]] void Refuse(const std::string& why) {
    throw SaneError(ScanStatus::BadFrame, "the scanner sent an unusable frame: " + why);
}

// The high byte of a 16-bit sample, which SANE sends in the machine's byte order.
inline std::uint8_t High(const std::uint8_t* sample) {
    std::uint16_t value = 0;
    std::memcpy(&value, sample, 2);
    return static_cast<std::uint8_t>(value >> 8);
}

// The padding bits of a 1-bit row read as paper.
inline void PadWithPaper(std::uint8_t* row, std::int32_t width) {
    if (const int used = width % 8; used != 0) {
        row[width / 8] |= static_cast<std::uint8_t>(0xFFu >> used);
    }
}

// A 1-bit row from a test of each pixel: a set bit (paper) where `light` holds.
template <typename Light> void PackLight(std::uint8_t* row, std::int32_t width, Light light) {
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        unsigned bits = 0;
        for (int k = 0; k < 8; ++k) {
            // Shifting left puts the first of the eight pixels in the top bit, the order 1-bit
            // rows use.
            bits = (bits << 1) | (light(x + k) ? 1u : 0u);
        }
        row[x / 8] = static_cast<std::uint8_t>(bits);
    }
    if (x < width) {
        unsigned bits = 0xFF; // padding is paper
        for (int k = 0; x + k < width; ++k) {
            if (!light(x + k)) {
                bits &= ~(0x80u >> k);
            }
        }
        row[x / 8] = static_cast<std::uint8_t>(bits);
    }
}

} // namespace

// Depends on oneBitPage_, so beginFrame must set that before asking. A colour page due for
// thresholding is still Bgr24 here.
PixelLayout FrameConverter::pageLayout() const {
    return oneBitPage_ ? PixelLayout::OneBit : PixelLayout::Bgr24;
}

void FrameConverter::beginFrame(const FrameParameters& p) {
    if (p.depth != 1 && p.depth != 8 && p.depth != 16) {
        Refuse("a depth of " + std::to_string(p.depth) + " bits");
    }
    if (p.pixelsPerLine <= 0 || p.pixelsPerLine > kMaxImageSide) {
        Refuse(std::to_string(p.pixelsPerLine) + " pixels a line");
    }
    // A count of -1 means the device does not know the length yet; zero and other negatives are
    // refused.
    if (p.lines == 0 || p.lines < -1 || p.lines > kMaxImageSide) {
        Refuse(std::to_string(p.lines) + " lines");
    }
    const std::int64_t channels = p.format == FrameFormat::Rgb ? 3 : 1;
    // Rounded up to whole bytes: 10 grey pixels at 1 bit need (10 + 7) / 8 = 2. A longer line is
    // accepted as padded, a shorter one would make the converters read past its end.
    const std::int64_t needed = (std::int64_t{p.pixelsPerLine} * channels * p.depth + 7) / 8;
    if (p.bytesPerLine < needed || p.bytesPerLine > kMaxBytesPerLine) {
        Refuse(std::to_string(p.bytesPerLine) + " bytes for a line of " +
               std::to_string(p.pixelsPerLine) + " pixels");
    }
    if (framesDone_ == 0) {
        const bool grey = p.format == FrameFormat::Gray;
        oneBitPage_ = grey && (p.depth == 1 || thresholdToOneBit_);
        // Colour waits until takePage because the lightness of a pixel needs all three channels,
        // which three-pass devices send in separate frames.
        thresholdAtEnd_ = !grey && thresholdToOneBit_;
        width_ = p.pixelsPerLine;
        knownLines_ = p.lines;
        try {
            // A page of unknown length is checked as if it had one line; outputRow repeats the
            // check as it grows.
            PageImage::CheckSize(width_, std::max(knownLines_, 1), pageLayout());
        } catch (const ImagingError& error) {
            Refuse(error.what());
        }
        rowBytes_ = RowBytesFor(pageLayout(), width_);
        grown_.clear();
        page_ = PageImage();
        if (knownLines_ > 0) {
            page_ = PageImage::ForOverwrite(width_, knownLines_, pageLayout());
            if (IsChannel(p.format)) {
                // Each frame writes one channel of every pixel; what no frame writes is paper.
                std::memset(page_.pixels().data(), 0xFF, page_.pixels().size());
            }
        }
        // Only single-channel frames may follow the first. Their line count may differ: addData
        // drops rows beyond a known page length, and pageLines_ keeps the longest frame.
        pageLines_ = 0;
    } else if (!IsChannel(p.format) || p.pixelsPerLine != width_ || oneBitPage_) {
        Refuse("a further frame that does not match the first");
    }
    parameters_ = p;
    switch (p.format) {
    case FrameFormat::Gray:
        kind_ = p.depth == 1   ? LineKind::OneBitGrey
                : p.depth == 8 ? (oneBitPage_ ? LineKind::Grey8ToOneBit : LineKind::Grey8)
                               : (oneBitPage_ ? LineKind::Grey16ToOneBit : LineKind::Grey16);
        break;
    case FrameFormat::Rgb:
        kind_ = p.depth == 8    ? LineKind::Rgb8
                : p.depth == 16 ? LineKind::Rgb16
                                : LineKind::AnyBySample;
        break;
    case FrameFormat::Red:
    case FrameFormat::Green:
    case FrameFormat::Blue:
        // The byte offset within a blue-green-red pixel.
        channel_ = p.format == FrameFormat::Red ? 2 : p.format == FrameFormat::Green ? 1 : 0;
        kind_ = p.depth == 8    ? LineKind::Channel8
                : p.depth == 16 ? LineKind::Channel16
                                : LineKind::AnyBySample;
        break;
    }
    // Leaves out the padding at the line's end, which must not be mapped into the row.
    usefulLineBytes_ = static_cast<std::size_t>(needed);
    partialLine_.clear();
    partialLine_.reserve(static_cast<std::size_t>(p.bytesPerLine));
    linesInFrame_ = 0;
    frameBytes_ = 0;
    inFrame_ = true;
}

// Counts padding too, as frameBytes_ does, so the two can be compared. Also -1 outside a frame.
std::int64_t FrameConverter::expectedFrameBytes() const {
    if (!inFrame_ || parameters_.lines < 0) {
        return -1;
    }
    return std::int64_t{parameters_.bytesPerLine} * parameters_.lines;
}

void FrameConverter::addData(const std::uint8_t* data, std::size_t size) {
    if (!inFrame_) {
        Refuse("data outside a frame");
    }
    // Counted before the loop, so bytes dropped past the announced length are included.
    frameBytes_ += static_cast<std::int64_t>(size);
    const auto lineBytes = static_cast<std::size_t>(parameters_.bytesPerLine);
    while (size > 0) {
        if (knownLines_ > 0 && linesInFrame_ >= knownLines_) {
            return; // more than the device announced: the page keeps its announced size
        }
        // Only when nothing is pending, or bytes would get out of order. With 100-byte lines, a
        // piece of 250 converts two lines and keeps 50; the next piece first gives 50 to finish
        // that line.
        if (partialLine_.empty() && size >= lineBytes) {
            // Whole lines straight from the buffer.
            convertLine(data);
            data += lineBytes;
            size -= lineBytes;
            continue;
        }
        const std::size_t take = std::min(size, lineBytes - partialLine_.size());
        partialLine_.insert(partialLine_.end(), data, data + take);
        if (partialLine_.size() == lineBytes) {
            convertLine(partialLine_.data());
            partialLine_.clear();
        }
        data += take;
        size -= take;
    }
}

bool FrameConverter::endFrame() {
    if (!inFrame_) {
        Refuse("the end of a frame that never began");
    }
    if (!partialLine_.empty()) {
        // A line cut short: what came is kept, the rest of it is paper.
        const std::uint8_t paper =
            parameters_.depth == 1 && parameters_.format == FrameFormat::Gray ? 0x00 : 0xFF;
        // Filled to the full line length because convertLine reads a whole line. The filler is in
        // the device's terms, where a set bit in 1-bit grey is ink.
        partialLine_.resize(static_cast<std::size_t>(parameters_.bytesPerLine), paper);
        if (knownLines_ < 0 || linesInFrame_ < knownLines_) {
            convertLine(partialLine_.data());
        }
        partialLine_.clear();
    }
    // The passes of a three-pass page may differ in length; the longest one decides.
    pageLines_ = std::max(pageLines_, linesInFrame_);
    inFrame_ = false;
    ++framesDone_;
    return parameters_.lastFrame;
}

namespace {

// A colour page made 1-bit: paper where the colour is light.
PageImage Threshold(const PageImage& colour) {
    PageImage page(colour.width(), colour.height(), PixelLayout::OneBit);
    for (std::int32_t y = 0; y < colour.height(); ++y) {
        const std::uint8_t* in = colour.row(y);
        std::uint8_t* out = page.row(y);
        for (std::int32_t x = 0; x < colour.width(); ++x, in += 3) {
            if (!IsLightColour(in[2], in[1], in[0])) {
                out[x >> 3] = static_cast<std::uint8_t>(out[x >> 3] & ~(0x80u >> (x & 7)));
            }
        }
    }
    return page;
}

} // namespace

PageImage FrameConverter::takePage() {
    // Reset before anything can throw, so the next beginFrame starts a new page even after a
    // refusal.
    framesDone_ = 0;
    if (pageLines_ <= 0) {
        grown_ = PixelBuffer();
        page_ = PageImage();
        Refuse("a page without lines");
    }
    PageImage page;
    if (knownLines_ > 0) {
        // The lines a short frame left out are paper.
        const std::size_t written = rowBytes_ * static_cast<std::size_t>(pageLines_);
        std::memset(page_.pixels().data() + written, 0xFF, page_.pixels().size() - written);
        page = std::move(page_);
    } else {
        page = PageImage::ForOverwrite(width_, pageLines_, pageLayout());
        std::memcpy(page.pixels().data(), grown_.data(), page.pixels().size());
        grown_ = PixelBuffer();
    }
    page_ = PageImage();
    if (thresholdAtEnd_) {
        return Threshold(page);
    }
    return page; // moved out, not copied
}

// For a growing page the pointer holds only until the next resize, so a row must be finished
// before another is asked for.
std::uint8_t* FrameConverter::outputRow(std::int32_t y) {
    if (knownLines_ > 0) {
        return page_.row(y);
    }
    const std::size_t end = rowBytes_ * (static_cast<std::size_t>(y) + 1);
    // Later passes of a three-pass page find their rows already there and must not disturb them.
    if (grown_.size() < end) {
        // A frame of unknown length grows line by line, up to the largest page.
        try {
            PageImage::CheckSize(width_, std::int64_t{y} + 1, pageLayout());
        } catch (const ImagingError&) {
            Refuse("a frame longer than the largest page");
        }
        // New rows start as 0xFF so that channels not received yet read as full strength.
        grown_.resize(end, 0xFF);
    }
    return grown_.data() + rowBytes_ * static_cast<std::size_t>(y);
}

// The index counts samples, not pixels. In 1-bit colour the red of pixel 3 is sample 9: byte 1,
// bit 6.
std::uint8_t FrameConverter::sample(const std::uint8_t* line, std::int64_t index) const {
    switch (parameters_.depth) {
    case 1: {
        const bool set = (line[index >> 3] >> (7 - (index & 7))) & 1;
        // In grey frames a set bit is black; in colour frames it is the channel at full strength.
        const bool bright = parameters_.format == FrameFormat::Gray ? !set : set;
        return bright ? 0xFF : 0x00;
    }
    case 16:
        return High(line + 2 * index);
    default:
        return line[index];
    }
}

void FrameConverter::convertLine(const std::uint8_t* line) {
    // The row is fetched before the count goes up, so a refusal to grow leaves linesInFrame_ at
    // the rows really converted.
    std::uint8_t* out = outputRow(linesInFrame_);
    ++linesInFrame_;
    const std::int32_t width = width_;
    switch (kind_) {
    case LineKind::OneBitGrey:
        MapBits(line, out, usefulLineBytes_, 0x00, 0xFF); // SANE's ink is 1, ours 0
        // Must follow the mapping, which also writes the unused bits of the last byte from
        // whatever the device sent there.
        PadWithPaper(out, width);
        return;
    case LineKind::Grey8ToOneBit:
        PackLight(out, width, [line](std::int32_t x) { return line[x] >= 128; });
        return;
    case LineKind::Grey16ToOneBit:
        // Compares the high byte only, so 0x7FFF is still ink and 0x8000 is paper, the same split
        // as for 8 bits.
        PackLight(out, width, [line](std::int32_t x) { return High(line + 2 * x) >= 128; });
        return;
    case LineKind::Grey8:
        for (std::int32_t x = 0; x < width; ++x, out += 3) {
            out[0] = out[1] = out[2] = line[x];
        }
        return;
    case LineKind::Grey16:
        for (std::int32_t x = 0; x < width; ++x, out += 3) {
            out[0] = out[1] = out[2] = High(line + 2 * x);
        }
        return;
    case LineKind::Rgb8:
        for (std::int32_t x = 0; x < width; ++x, out += 3, line += 3) {
            out[0] = line[2];
            out[1] = line[1];
            out[2] = line[0];
        }
        return;
    case LineKind::Rgb16:
        // Each pixel is six bytes, red first; the output order is reversed.
        for (std::int32_t x = 0; x < width; ++x, out += 3, line += 6) {
            out[0] = High(line + 4);
            out[1] = High(line + 2);
            out[2] = High(line);
        }
        return;
    case LineKind::Channel8:
        for (std::int32_t x = 0; x < width; ++x) {
            // Touches one byte in three, leaving what the other passes wrote.
            out[3 * x + channel_] = line[x];
        }
        return;
    case LineKind::Channel16:
        for (std::int32_t x = 0; x < width; ++x) {
            out[3 * x + channel_] = High(line + 2 * x);
        }
        return;
    case LineKind::AnyBySample:
        if (parameters_.format == FrameFormat::Rgb) {
            for (std::int32_t x = 0; x < width; ++x) {
                const std::int64_t i = 3 * std::int64_t{x};
                out[3 * x + 2] = sample(line, i);
                out[3 * x + 1] = sample(line, i + 1);
                out[3 * x] = sample(line, i + 2);
            }
        } else {
            for (std::int32_t x = 0; x < width; ++x) {
                out[3 * x + channel_] = sample(line, x);
            }
        }
        return;
    }
}

} // namespace folvane::sane
