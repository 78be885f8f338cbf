#include "NetpbmReader.h"

#include <cstring>
#include <string>

namespace folvane {
namespace {

[[noreturn]] void Refuse(const std::string& why) {
    throw ImagingError("not a readable PBM/PGM/PPM image: " + why);
}

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

class Scanner {
public:
    Scanner(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void skipSpaceAndComments() {
        while (at_ < size_) {
            if (data_[at_] == '#') {
                while (at_ < size_ && data_[at_] != '\n' && data_[at_] != '\r') {
                    ++at_;
                }
            } else if (IsSpace(data_[at_])) {
                ++at_;
            } else {
                return;
            }
        }
    }
    // A decimal number of the header or of a plain raster.
    std::uint32_t number(const char* what) {
        skipSpaceAndComments();
        if (at_ >= size_ || data_[at_] < '0' || data_[at_] > '9') {
            Refuse(std::string("the ") + what + " is missing");
        }
        std::uint64_t value = 0;
        while (at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9') {
            value = value * 10 + (data_[at_++] - '0');
            if (value > 0xFFFFFFFFu) {
                Refuse(std::string("the ") + what + " is too large");
            }
        }
        return static_cast<std::uint32_t>(value);
    }
    // One digit of a plain PBM raster, where digits need no space between them.
    bool plainBit() {
        skipSpaceAndComments();
        if (at_ >= size_ || (data_[at_] != '0' && data_[at_] != '1')) {
            Refuse("the pixels end early or hold something other than 0 and 1");
        }
        return data_[at_++] == '1';
    }
    std::size_t left() const { return size_ - at_; }
    const std::uint8_t* here() const { return data_ + at_; }
    void skip(std::size_t count) { at_ += count; }
    bool atEnd() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Samples scaled from 0..maximum to 0..255, rounded.
struct Scale {
    std::uint32_t maximum;
    std::uint8_t operator()(std::uint32_t value) const {
        if (value > maximum) {
            Refuse("a sample of " + std::to_string(value) + " is above the maximum " +
                   std::to_string(maximum));
        }
        return maximum == 255 ? static_cast<std::uint8_t>(value)
                              : static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
    }
};

// What the header of one image tells, checked, with the scanner left at its first pixel.
struct ImageHeader {
    char kind = '1';
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maximum = 1;
    std::size_t rasterBytes = 0; // raw: the exact size of the pixels; plain: the least

    bool bitmap() const { return kind == '1' || kind == '4'; }
    bool raw() const { return kind >= '4'; }
    std::size_t channels() const { return kind == '3' || kind == '6' ? 3 : 1; }
    std::size_t samples() const { return std::size_t{width} * height * channels(); }
};

ImageHeader ReadHeader(Scanner& in) {
    if (in.left() < 2 || in.here()[0] != 'P' || in.here()[1] < '1' || in.here()[1] > '6') {
        Refuse("the file does not start with P1 to P6");
    }
    ImageHeader header;
    header.kind = static_cast<char>(in.here()[1]);
    in.skip(2);
    header.width = in.number("width");
    header.height = in.number("height");
    header.maximum = header.bitmap() ? 1 : in.number("maximum sample value");
    if (header.width == 0 || header.height == 0) {
        Refuse("the image has no pixels (" + std::to_string(header.width) + " x " +
               std::to_string(header.height) + ")");
    }
    if (header.maximum == 0 || header.maximum > 65535) {
        Refuse("the maximum sample value " + std::to_string(header.maximum) + " is not 1 to 65535");
    }
    PageImage::CheckSize(header.width, header.height,
                         header.bitmap() ? PixelLayout::OneBit : PixelLayout::Bgr24);
    if (header.raw()) {
        // Exactly one white-space character ends the header.
        if (in.atEnd() || !IsSpace(*in.here())) {
            Refuse("no white space after the header");
        }
        in.skip(1);
        const std::size_t sampleBytes = header.maximum > 255 ? 2 : 1;
        header.rasterBytes = header.bitmap() ? (std::size_t{header.width} + 7) / 8 * header.height
                                             : header.samples() * sampleBytes;
    } else {
        header.rasterBytes = header.samples(); // at least one character a sample
    }
    if (in.left() < header.rasterBytes) {
        Refuse("the file ends inside the pixels (" + std::to_string(header.rasterBytes) +
               " bytes needed, " + std::to_string(in.left()) + " there)");
    }
    return header;
}

DecodedPage ReadOne(Scanner& in, std::int32_t dpi) {
    const ImageHeader header = ReadHeader(in);
    const char kind = header.kind;
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const std::uint32_t maximum = header.maximum;
    const bool raw = header.raw();
    const std::size_t channels = header.channels();
    const std::size_t sampleBytes = maximum > 255 ? 2 : 1;
    const std::size_t rasterBytes = header.rasterBytes;
    const PixelLayout layout = header.bitmap() ? PixelLayout::OneBit : PixelLayout::Bgr24;
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);

    PageImage image = PageImage::ForOverwrite(w, h, layout);
    const std::size_t rowBytes = image.rowBytes();
    const Scale scale{maximum};
    if (kind == '4') {
        MapBits(in.here(), image.pixels().data(), rowBytes * height, 0x00, 0xFF);
        in.skip(rowBytes * height);
    } else if (kind == '1') {
        for (std::int32_t y = 0; y < h; ++y) {
            std::uint8_t* dst = image.row(y);
            std::memset(dst, 0xFF, rowBytes);
            for (std::int32_t x = 0; x < w; ++x) {
                if (in.plainBit()) {
                    dst[x >> 3] = static_cast<std::uint8_t>(dst[x >> 3] & ~(0x80u >> (x & 7)));
                }
            }
        }
    } else if (raw) {
        const std::uint8_t* src = in.here();
        for (std::int32_t y = 0; y < h; ++y) {
            std::uint8_t* dst = image.row(y);
            for (std::int32_t x = 0; x < w; ++x, dst += 3) {
                std::uint8_t value[3];
                for (std::size_t c = 0; c < channels; ++c, src += sampleBytes) {
                    value[c] = scale(sampleBytes == 2 ? std::uint32_t{src[0]} << 8 | src[1]
                                                      : std::uint32_t{src[0]});
                }
                dst[0] = value[channels - 1]; // blue, or the grey level
                dst[1] = value[channels == 3 ? 1 : 0];
                dst[2] = value[0];
            }
        }
        in.skip(rasterBytes);
    } else {
        for (std::int32_t y = 0; y < h; ++y) {
            std::uint8_t* dst = image.row(y);
            for (std::int32_t x = 0; x < w; ++x, dst += 3) {
                std::uint8_t value[3];
                for (std::size_t c = 0; c < channels; ++c) {
                    value[c] = scale(in.number("sample"));
                }
                dst[0] = value[channels - 1];
                dst[1] = value[channels == 3 ? 1 : 0];
                dst[2] = value[0];
            }
        }
    }
    return DecodedPage{std::move(image), dpi, dpi};
}

// Passes over the pixels of the image whose header was just read, as ReadOne would.
void SkipPixels(Scanner& in, const ImageHeader& header) {
    if (header.raw()) {
        in.skip(header.rasterBytes);
    } else if (header.bitmap()) {
        for (std::size_t i = 0; i < header.samples(); ++i) {
            in.plainBit();
        }
    } else {
        for (std::size_t i = 0; i < header.samples(); ++i) {
            in.number("sample");
        }
    }
}

} // namespace

std::size_t CountNetpbmImages(const std::uint8_t* data, std::size_t size) {
    Scanner in(data, size);
    std::size_t count = 0;
    try {
        do {
            const ImageHeader header = ReadHeader(in);
            ++count;
            SkipPixels(in, header);
            in.skipSpaceAndComments();
        } while (in.left() >= 2 && in.here()[0] == 'P');
    } catch (const ImagingError&) {
        return count + (count == 0 ? 1 : 0); // the reader tells what is wrong
    }
    return count;
}

void ReadNetpbm(const std::uint8_t* data, std::size_t size, std::int32_t dpi,
                const std::function<void(DecodedPage)>& deliver) {
    Scanner in(data, size);
    do {
        deliver(ReadOne(in, dpi));
        in.skipSpaceAndComments();
    } while (in.left() >= 2 && in.here()[0] == 'P');
}

} // namespace folvane
