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

} // namespace

void FrameConverter::beginFrame(const FrameParameters& p) {
    if (p.depth != 1 && p.depth != 8 && p.depth != 16) {
        Refuse("a depth of " + std::to_string(p.depth) + " bits");
    }
    if (p.pixelsPerLine <= 0 || p.pixelsPerLine > kMaxImageSide) {
        Refuse(std::to_string(p.pixelsPerLine) + " pixels a line");
    }
    if (p.lines == 0 || p.lines < -1 || p.lines > kMaxImageSide) {
        Refuse(std::to_string(p.lines) + " lines");
    }
    const std::int64_t channels = p.format == FrameFormat::Rgb ? 3 : 1;
    const std::int64_t needed = (std::int64_t{p.pixelsPerLine} * channels * p.depth + 7) / 8;
    if (p.bytesPerLine < needed || p.bytesPerLine > kMaxBytesPerLine) {
        Refuse(std::to_string(p.bytesPerLine) + " bytes for a line of " +
               std::to_string(p.pixelsPerLine) + " pixels");
    }
    if (framesDone_ == 0) {
        oneBitPage_ = p.format == FrameFormat::Gray && p.depth == 1;
        width_ = p.pixelsPerLine;
        knownLines_ = p.lines;
        const PixelLayout layout = oneBitPage_ ? PixelLayout::OneBit : PixelLayout::Bgr24;
        try {
            PageImage::CheckSize(width_, std::max(knownLines_, 1), layout);
        } catch (const ImagingError& error) {
            Refuse(error.what());
        }
        rows_.clear();
        if (knownLines_ > 0) {
            rows_.assign(RowBytesFor(layout, width_) * static_cast<std::size_t>(knownLines_), 0xFF);
        }
        pageLines_ = 0;
    } else if (!IsChannel(p.format) || p.pixelsPerLine != width_ || oneBitPage_) {
        Refuse("a further frame that does not match the first");
    }
    parameters_ = p;
    usefulLineBytes_ = static_cast<std::size_t>(needed);
    partialLine_.clear();
    partialLine_.reserve(static_cast<std::size_t>(p.bytesPerLine));
    linesInFrame_ = 0;
    frameBytes_ = 0;
    inFrame_ = true;
}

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
    frameBytes_ += static_cast<std::int64_t>(size);
    const auto lineBytes = static_cast<std::size_t>(parameters_.bytesPerLine);
    while (size > 0) {
        if (knownLines_ > 0 && linesInFrame_ >= knownLines_) {
            return; // more than the device announced: the page keeps its announced size
        }
        const std::size_t take = std::min(size, lineBytes - partialLine_.size());
        if (partialLine_.empty() && take == lineBytes) {
            convertLine(data); // a whole line straight from the buffer
        } else {
            partialLine_.insert(partialLine_.end(), data, data + take);
            if (partialLine_.size() == lineBytes) {
                convertLine(partialLine_.data());
                partialLine_.clear();
            }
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
        partialLine_.resize(static_cast<std::size_t>(parameters_.bytesPerLine), paper);
        if (knownLines_ < 0 || linesInFrame_ < knownLines_) {
            convertLine(partialLine_.data());
        }
        partialLine_.clear();
    }
    pageLines_ = std::max(pageLines_, knownLines_ > 0 ? knownLines_ : linesInFrame_);
    inFrame_ = false;
    ++framesDone_;
    return parameters_.lastFrame;
}

PageImage FrameConverter::takePage() {
    framesDone_ = 0;
    if (pageLines_ <= 0) {
        rows_.clear();
        Refuse("a page without lines");
    }
    PageImage page(width_, pageLines_, oneBitPage_ ? PixelLayout::OneBit : PixelLayout::Bgr24);
    const std::size_t bytes = std::min(page.pixels().size(), rows_.size());
    std::memcpy(page.pixels().data(), rows_.data(), bytes);
    rows_.clear();
    rows_.shrink_to_fit();
    return page;
}

std::uint8_t* FrameConverter::outputRow(std::int32_t y) {
    const std::size_t rowBytes =
        RowBytesFor(oneBitPage_ ? PixelLayout::OneBit : PixelLayout::Bgr24, width_);
    const std::size_t end = rowBytes * (static_cast<std::size_t>(y) + 1);
    if (rows_.size() < end) {
        // A frame of unknown length grows line by line, up to the largest page.
        try {
            PageImage::CheckSize(width_, std::int64_t{y} + 1,
                                 oneBitPage_ ? PixelLayout::OneBit : PixelLayout::Bgr24);
        } catch (const ImagingError&) {
            Refuse("a frame longer than the largest page");
        }
        rows_.resize(end, 0xFF);
    }
    return rows_.data() + rowBytes * static_cast<std::size_t>(y);
}

std::uint8_t FrameConverter::sample(const std::uint8_t* line, std::int64_t index) const {
    switch (parameters_.depth) {
    case 1: {
        const bool set = (line[index >> 3] >> (7 - (index & 7))) & 1;
        // In grey frames a set bit is black; in colour frames it is the channel at full strength.
        const bool bright = parameters_.format == FrameFormat::Gray ? !set : set;
        return bright ? 0xFF : 0x00;
    }
    case 16: {
        std::uint16_t value = 0; // SANE sends 16-bit samples in the machine's byte order
        std::memcpy(&value, line + 2 * index, 2);
        return static_cast<std::uint8_t>(value >> 8);
    }
    default:
        return line[index];
    }
}

void FrameConverter::convertLine(const std::uint8_t* line) {
    std::uint8_t* out = outputRow(linesInFrame_);
    ++linesInFrame_;
    if (oneBitPage_) {
        const std::size_t bytes = usefulLineBytes_;
        for (std::size_t i = 0; i < bytes; ++i) {
            out[i] = static_cast<std::uint8_t>(~line[i]);
        }
        if (const int used = width_ % 8; used != 0) {
            out[bytes - 1] |= static_cast<std::uint8_t>(0xFFu >> used); // padding reads as paper
        }
        return;
    }
    switch (parameters_.format) {
    case FrameFormat::Gray:
        for (std::int32_t x = 0; x < width_; ++x) {
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = sample(line, x);
        }
        break;
    case FrameFormat::Rgb:
        for (std::int32_t x = 0; x < width_; ++x) {
            const std::int64_t i = 3 * std::int64_t{x};
            out[3 * x + 2] = sample(line, i);
            out[3 * x + 1] = sample(line, i + 1);
            out[3 * x] = sample(line, i + 2);
        }
        break;
    case FrameFormat::Red:
    case FrameFormat::Green:
    case FrameFormat::Blue: {
        const int channel = parameters_.format == FrameFormat::Red     ? 2
                            : parameters_.format == FrameFormat::Green ? 1
                                                                       : 0;
        for (std::int32_t x = 0; x < width_; ++x) {
            out[3 * x + channel] = sample(line, x);
        }
        break;
    }
    }
}

} // namespace folvane::sane
