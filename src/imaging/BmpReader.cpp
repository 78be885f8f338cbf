/*
 * Decodes Windows bitmaps into pages that are either 1-bit or 24-bit blue-first. ReadBmpFile
 * checks the file header and passes on its pixel offset, ReadDib starts straight at the
 * information header, and both end in Decode. Decode takes the header, masks, palette and pixels
 * in that order, because each position depends on the sizes found before it. Bad input ends in an
 * ImagingError thrown by Refuse.
 */
#include "BmpReader.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace folvane {
namespace {

// Bitmap compression values of the information header.
constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kRunLength8 = 1;
constexpr std::uint32_t kRunLength4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;

[[noreturn]] void Refuse(const std::string& why) {
    throw ImagingError("not a readable bitmap: " + why);
}

// Little-endian reads that never pass the end of the data.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The value is put together by shifts, so neither the host's byte order nor the alignment of
    // the data matters: bytes 78 56 34 12 read as 0x12345678.
    std::uint32_t u32(std::size_t at, const char* what) const {
        need(at, 4, what);
        return static_cast<std::uint32_t>(data_[at]) |
               static_cast<std::uint32_t>(data_[at + 1]) << 8 |
               static_cast<std::uint32_t>(data_[at + 2]) << 16 |
               static_cast<std::uint32_t>(data_[at + 3]) << 24;
    }
    std::int32_t i32(std::size_t at, const char* what) const {
        return static_cast<std::int32_t>(u32(at, what));
    }
    std::uint16_t u16(std::size_t at, const char* what) const {
        need(at, 2, what);
        return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
    }
    // The second test subtracts instead of adding, so a huge `count` cannot overflow `at + count`;
    // the first test keeps that subtraction from wrapping below zero.
    void need(std::size_t at, std::size_t count, const char* what) const {
        if (at > size_ || count > size_ - at) {
            Refuse(std::string("the data ends inside the ") + what);
        }
    }
    // Gives a bare pointer without a check, so the caller must first have tested the range it will
    // read, with `need` or its own comparison.
    const std::uint8_t* at(std::size_t offset) const { return data_ + offset; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

struct Colour {
    std::uint8_t blue, green, red;
    bool operator==(const Colour&) const = default;
};

// One colour channel given by a bit mask: where it sits and how wide it is.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // Takes the shift from the lowest set bit and the width from the number of set bits: 0x07E0
    // gives shift 5 and 6 bits. A zero mask is accepted and makes a channel that reads 0 for every
    // pixel.
    static Channel From(std::uint32_t mask) {
        Channel channel{mask, 0, 0};
        if (mask != 0) {
            channel.shift = std::countr_zero(mask);
            channel.bits = std::popcount(mask);
            // A single run of ones, shifted down, shares no bit with itself plus one: 0x3F & 0x40
            // is 0. A mask with a gap does: binary 101 & 110 leaves 100, and the mask is refused.
            if (((mask >> channel.shift) & ((mask >> channel.shift) + 1)) != 0) {
                Refuse("a colour mask is not one run of bits");
            }
        }
        return channel;
    }
    std::uint8_t read(std::uint32_t pixel) const {
        if (bits == 0) {
            return 0;
        }
        const std::uint32_t value = (pixel & mask) >> shift;
        // Wider channels keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
        if (bits >= 8) {
            return static_cast<std::uint8_t>(value >> (bits - 8));
        }
        // Narrow channels are stretched so that their maximum gives exactly 255, and adding half
        // the maximum rounds to nearest: a 5-bit 16 gives (16 * 255 + 15) / 31 = 132.
        const std::uint32_t maximum = (1u << bits) - 1;
        return static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
    }
};

struct Header {
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // rows as stored; negative in the file means top row first
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = kUncompressed;
    std::int32_t pixelsPerMetreX = 0;
    std::int32_t pixelsPerMetreY = 0;
    std::uint32_t coloursUsed = 0;
    std::array<Channel, 3> channels{}; // red, green, blue
};

// Reads either the 12-byte header, with unsigned 16-bit sides and no compression or resolution
// fields, or the longer kind. On return both sides lie between 1 and kMaxImageSide, the depth is
// one of the six listed, and the compression suits the depth; the later steps rely on this instead
// of testing again.
Header ReadHeader(const ByteReader& in, std::size_t at) {
    Header header;
    header.headerSize = in.u32(at, "information header");
    if (header.headerSize == kCoreHeaderSize) {
        header.width = in.u16(at + 4, "information header");
        header.height = in.u16(at + 6, "information header");
        header.bitCount = in.u16(at + 10, "information header");
    } else if (header.headerSize >= kInfoHeaderSize && header.headerSize <= 1024) {
        // The whole declared header must be present, not just the fields read here, as the palette
        // position is counted from its end.
        in.need(at, header.headerSize, "information header");
        header.width = in.i32(at + 4, "information header");
        header.height = in.i32(at + 8, "information header");
        header.bitCount = in.u16(at + 14, "information header");
        header.compression = in.u32(at + 16, "information header");
        header.pixelsPerMetreX = in.i32(at + 24, "information header");
        header.pixelsPerMetreY = in.i32(at + 28, "information header");
        header.coloursUsed = in.u32(at + 32, "information header");
    } else {
        Refuse("unknown information header size " + std::to_string(header.headerSize));
    }
    // The plane count sits just before the bit count, so its place differs between the two kinds
    // of header.
    if (in.u16(at + (header.headerSize == kCoreHeaderSize ? 8 : 12), "information header") != 1) {
        Refuse("the number of planes is not 1");
    }
    if (header.height < 0) {
        header.topDown = true;
        // The height is held in 64 bits, so even the lowest 32-bit value, -2147483648, can be
        // negated without overflow.
        header.height = -header.height;
    }
    if (header.width <= 0 || header.height <= 0) {
        Refuse("the image has no pixels (" + std::to_string(header.width) + " x " +
               std::to_string(header.height) + ")");
    }
    if (header.width > kMaxImageSide || header.height > kMaxImageSide) {
        Refuse("the image is " + std::to_string(header.width) + " x " +
               std::to_string(header.height) + " pixels, more than the " +
               std::to_string(kMaxImageSide) + " a page may have on a side");
    }
    switch (header.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        Refuse("unsupported depth of " + std::to_string(header.bitCount) + " bits per pixel");
    }
    const bool runLength = header.compression == kRunLength8 || header.compression == kRunLength4;
    if (header.compression == kRunLength8 && header.bitCount != 8) {
        Refuse("8-bit run-length coding on a " + std::to_string(header.bitCount) + "-bit image");
    }
    if (header.compression == kRunLength4 && header.bitCount != 4) {
        Refuse("4-bit run-length coding on a " + std::to_string(header.bitCount) + "-bit image");
    }
    // The run-length painter in Decode turns the rows over without looking at `topDown`, so such a
    // header must not get that far.
    if (runLength && header.topDown) {
        Refuse("a run-length coded bitmap cannot store its top row first");
    }
    const bool bitFields =
        header.compression == kBitFields || header.compression == kAlphaBitFields;
    if (bitFields && header.bitCount != 16 && header.bitCount != 32) {
        Refuse("colour masks on a " + std::to_string(header.bitCount) + "-bit image");
    }
    if (!runLength && !bitFields && header.compression != kUncompressed) {
        Refuse("unsupported compression " + std::to_string(header.compression));
    }
    // A 4-bit image may name at most 16 entries. This bound also keeps ReadPalette's allocation
    // small, whatever count the header claims.
    if (header.bitCount <= 8 && header.coloursUsed > (1u << header.bitCount)) {
        Refuse("the palette has " + std::to_string(header.coloursUsed) + " entries, more than " +
               std::to_string(1u << header.bitCount) + " a " + std::to_string(header.bitCount) +
               "-bit image can use");
    }
    return header;
}

// The bit layout of 16- and 32-bit pixels, from the header's masks or the defaults.
std::size_t ReadMasks(const ByteReader& in, std::size_t at, Header& header) {
    // Counts the mask bytes lying between the header and the palette. It stays 0 when the masks
    // are inside a longer header, because the header size already covers them.
    std::size_t extra = 0;
    if (header.compression == kBitFields || header.compression == kAlphaBitFields) {
        // The masks start 40 bytes in either way: right after a 40-byte header, or inside a longer
        // one, which then needs at least 40 + 3 * 4 = 52 bytes. An alpha mask is stepped over but
        // not read.
        std::size_t masksAt = at + kInfoHeaderSize;
        if (header.headerSize == kInfoHeaderSize) {
            extra = header.compression == kAlphaBitFields ? 16 : 12; // masks follow the header
        } else if (header.headerSize < 52) {
            Refuse("the information header is too short for its colour masks");
        }
        header.channels = {Channel::From(in.u32(masksAt, "colour masks")),
                           Channel::From(in.u32(masksAt + 4, "colour masks")),
                           Channel::From(in.u32(masksAt + 8, "colour masks"))};
    } else if (header.bitCount == 16) {
        // Without masks, 16-bit pixels hold five bits per colour and the top bit is ignored:
        // 0x7C00 is full red.
        header.channels = {Channel::From(0x7C00), Channel::From(0x03E0), Channel::From(0x001F)};
    } else if (header.bitCount == 32) {
        header.channels = {Channel::From(0xFF0000), Channel::From(0xFF00), Channel::From(0xFF)};
    }
    return extra;
}

std::vector<Colour> ReadPalette(const ByteReader& in, std::size_t at, const Header& header) {
    if (header.bitCount > 8) {
        return {};
    }
    // A count of zero stands for the full palette, so an 8-bit image then has 256 entries.
    const std::size_t count =
        header.coloursUsed != 0 ? header.coloursUsed : (std::size_t{1} << header.bitCount);
    // Entries are blue, green, red, with a fourth byte after them in all but the 12-byte header's
    // palettes; that byte is skipped.
    const std::size_t entryBytes = header.headerSize == kCoreHeaderSize ? 3 : 4;
    in.need(at, count * entryBytes, "palette");
    std::vector<Colour> palette(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = in.at(at + i * entryBytes);
        palette[i] = Colour{entry[0], entry[1], entry[2]};
    }
    return palette;
}

// Walks the codes of a run-length coded image, rows as stored (bottom up), and hands each run
// of pixels to `paint(x, y, count, index of pixel i)`. The same walk first checks the codes
// without painting, so that no page is allocated for data that cannot describe it.
template <typename Paint>
void WalkRunLength(const ByteReader& in, std::size_t at, std::size_t end, const Header& header,
                   Paint paint) {
    const auto width = static_cast<std::size_t>(header.width);
    const auto height = static_cast<std::size_t>(header.height);
    const bool fourBit = header.compression == kRunLength4;
    // The position counts stored pixels, so row 0 is the bottom of the picture. The codes only
    // ever move it forward, along the row or on to a later one, so no pixel is painted twice.
    std::size_t x = 0;
    std::size_t y = 0;
    std::size_t p = at;
    auto next = [&]() -> std::uint8_t {
        if (p >= end) {
            Refuse("the run-length data ends before its end-of-bitmap code");
        }
        return *in.at(p++);
    };
    auto fits = [&](std::size_t count) {
        // After a full row `x` equals the width, no columns are left, and a further run is refused
        // until an end-of-line code or a jump moves on.
        if (y >= height || count > width - std::min(x, width)) {
            Refuse("a run-length code leaves the image at column " + std::to_string(x + count) +
                   ", row " + std::to_string(y));
        }
    };
    for (;;) {
        const std::uint8_t count = next();
        const std::uint8_t value = next();
        if (count > 0) {
            fits(count);
            // In 4-bit coding the value byte holds two indices painted in turn, high half first: a
            // count of 5 with 0x12 paints 1 2 1 2 1.
            paint(x, y, count, [value, fourBit](std::size_t i) {
                return fourBit ? static_cast<std::uint8_t>((i & 1) ? value & 0x0F : value >> 4)
                               : value;
            });
            x += count;
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return;
        case 2: { // delta
            // The first byte moves right and the second moves on by rows. Landing exactly on the
            // edge is allowed, as nothing is painted until `fits` has been asked.
            x += next();
            y += next();
            if (x > width || y > height) {
                Refuse("a run-length jump leaves the image");
            }
            break;
        }
        default: { // absolute run of `value` pixels, padded to a 16-bit boundary
            // Two 4-bit pixels share a byte and an odd one still takes a whole byte: 5 pixels use
            // (5 + 1) / 2 = 3 bytes, and one byte of padding then moves `p` by 4.
            const std::size_t bytes = fourBit ? (value + 1u) / 2u : value;
            fits(value);
            in.need(p, bytes, "run-length data");
            const std::uint8_t* run = in.at(p);
            paint(x, y, value, [run, fourBit](std::size_t i) {
                return fourBit ? static_cast<std::uint8_t>((i & 1) ? run[i / 2] & 0x0F
                                                                   : run[i / 2] >> 4)
                               : run[i];
            });
            x += value;
            p += bytes + (bytes & 1);
            // `need` has already covered the run itself, so only the padding byte can carry `p`
            // past the end.
            if (p > end) {
                Refuse("the run-length data ends before its end-of-bitmap code");
            }
        }
        }
        // `y` may equal the height, since the last row can close with an end-of-line code before
        // the end-of-bitmap code comes.
        if (y > height) {
            Refuse("run-length rows go past the image");
        }
    }
}

Colour PaletteColour(const std::vector<Colour>& palette, std::size_t index) {
    // The palette can be shorter than the depth allows: with 10 entries in a 4-bit image, index 12
    // is readable from the data but has no colour.
    if (index >= palette.size()) {
        Refuse("palette index " + std::to_string(index) + " is beyond the palette of " +
               std::to_string(palette.size()) + " entries");
    }
    return palette[index];
}

// 1-bit rows are kept or inverted so that paper reads 1: each palette entry counts as paper when
// it is light (so exactly white-then-black is inverted and black-then-white kept).
struct OneBitRule {
    bool zeroIsPaper = false;
    bool oneIsPaper = true;
    // The two masks are handed to MapBits: `keep` is full when a stored 1 is paper, `flip` when a
    // stored 0 is. Black then white gives 0xFF and 0x00, white then black gives 0x00 and 0xFF, and
    // two light entries give 0xFF for both.
    std::uint8_t keep() const { return oneIsPaper ? 0xFF : 0x00; }
    std::uint8_t flip() const { return zeroIsPaper ? 0xFF : 0x00; }
};

OneBitRule OneBitRuleFor(const std::vector<Colour>& palette) {
    auto isPaper = [&palette](std::size_t index) {
        // An entry missing from a one-colour palette counts as ink here, where PaletteColour would
        // refuse it.
        return index < palette.size() &&
               IsLightColour(palette[index].red, palette[index].green, palette[index].blue);
    };
    return OneBitRule{isPaper(0), isPaper(1)};
}

// Does the work for both kinds of input. `pixelsAt` is the offset given by a file header; without
// one, the pixels are taken to follow the palette directly.
DecodedPage Decode(const ByteReader& in, std::size_t headerAt, std::optional<std::size_t> pixelsAt,
                   std::int32_t dpiWhenNone) {
    Header header = ReadHeader(in, headerAt);
    const std::size_t masks = ReadMasks(in, headerAt, header);
    const std::size_t paletteAt = headerAt + header.headerSize + masks;
    const std::vector<Colour> palette = ReadPalette(in, paletteAt, header);
    // Deeper images may carry a palette too (a hint for displays); the pixels follow it.
    const std::size_t paletteEntries = header.bitCount <= 8 ? palette.size() : header.coloursUsed;
    const std::size_t paletteBytes =
        paletteEntries * (header.headerSize == kCoreHeaderSize ? 3 : 4);
    // ReadHeader bounds the count only up to 8 bits per pixel, so for deeper images this limit
    // must hold before the count is used to place the pixels.
    if (paletteEntries > 65536) {
        Refuse("the palette has " + std::to_string(paletteEntries) + " entries");
    }
    const std::size_t dataAt = pixelsAt.value_or(paletteAt + paletteBytes);

    const auto width = static_cast<std::int32_t>(header.width);
    const auto height = static_cast<std::int32_t>(header.height);
    const PixelLayout layout = header.bitCount == 1 ? PixelLayout::OneBit : PixelLayout::Bgr24;
    PageImage::CheckSize(width, height, layout);
    // Stored rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, and (120
    // + 31) / 32 * 4 gives 16 bytes, not 15.
    const std::size_t stride =
        (static_cast<std::size_t>(width) * static_cast<std::size_t>(header.bitCount) + 31) / 32 * 4;
    const bool runLength = header.compression == kRunLength8 || header.compression == kRunLength4;
    // The raw field has to be tested as well as the result, because the conversion turns zero and
    // negative values into 300 and would hide that no resolution was recorded.
    const auto resolution = [&header, dpiWhenNone](std::int32_t pixelsPerMetre) {
        const std::int32_t dpi = DotsPerInchFromPixelsPerMetre(pixelsPerMetre);
        return pixelsPerMetre > 0 && dpi > 0 ? dpi : dpiWhenNone;
    };
    if (runLength) {
        if (dataAt > in.size()) {
            Refuse("the pixel data starts past the end of the data");
        }
        // Check every code before the page exists. Pixels no code gives (jumped over, or left
        // by an early end of a line or of the bitmap) read index 0, but they may not outnumber
        // the pixels given, plus a row: otherwise a few bytes could ask for a gigabyte.
        std::uint64_t given = 0;
        // The painter of this first walk only adds up the counts, but every code is checked as it
        // will be in the second walk.
        WalkRunLength(in, dataAt, in.size(), header,
                      [&given](auto, auto, std::size_t count, auto) { given += count; });
        const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        // For a 100 x 100 image, 4950 given pixels are just enough, as 2 * 4950 + 100 = 10000;
        // with 4949 the image is refused.
        if (pixels > 2 * given + static_cast<std::uint64_t>(width)) {
            Refuse("the run-length codes give only " + std::to_string(given) + " of the " +
                   std::to_string(pixels) + " pixels");
        }
        const Colour background = PaletteColour(palette, 0);
        PageImage image = PageImage::ForOverwrite(width, height, layout);
        std::uint8_t* pixel = image.pixels().data();
        // The whole page is filled first, since the second walk writes only the pixels that codes
        // give. The loop steps through the buffer as one run of 3-byte pixels, so it relies on the
        // page's rows having no padding between them.
        for (std::size_t i = 0; i < image.pixels().size(); i += 3) {
            pixel[i] = background.blue;
            pixel[i + 1] = background.green;
            pixel[i + 2] = background.red;
        }
        WalkRunLength(in, dataAt, in.size(), header,
                      [&](std::size_t x, std::size_t row, std::size_t count, auto indexAt) {
                          // Stored row 0 is the bottom one, so it goes to page row height - 1.
                          std::uint8_t* dst =
                              image.row(height - 1 - static_cast<std::int32_t>(row)) + 3 * x;
                          for (std::size_t i = 0; i < count; ++i, dst += 3) {
                              const Colour c = PaletteColour(palette, indexAt(i));
                              dst[0] = c.blue;
                              dst[1] = c.green;
                              dst[2] = c.red;
                          }
                      });
        return DecodedPage{std::move(image), resolution(header.pixelsPerMetreX),
                           resolution(header.pixelsPerMetreY)};
    }
    // One check covers all the rows, so the pointer taken for each row below needs no test of its
    // own. It also comes before the page is allocated, so a short file costs no memory for pixels.
    in.need(dataAt, stride * static_cast<std::size_t>(height), "pixel data");
    PageImage image = PageImage::ForOverwrite(width, height, layout);

    const OneBitRule oneBit = OneBitRuleFor(palette);
    const std::size_t rowBytes = image.rowBytes();
    for (std::int32_t row = 0; row < height; ++row) {
        const std::int32_t y = header.topDown ? row : height - 1 - row; // where the row goes
        std::uint8_t* dst = image.row(y);
        const std::uint8_t* src = in.at(dataAt + stride * static_cast<std::size_t>(row));
        switch (header.bitCount) {
        case 1:
            MapBits(src, dst, rowBytes, oneBit.keep(), oneBit.flip());
            break;
        case 4:
        case 8:
            for (std::int32_t x = 0; x < width; ++x) {
                // For 4-bit pixels the even columns are in the high half of a byte: column 2 is
                // the high half of `src[1]` and column 3 the low half.
                const std::size_t index =
                    header.bitCount == 8 ? src[x] : ((x & 1) ? src[x / 2] & 0x0F : src[x / 2] >> 4);
                const Colour c = PaletteColour(palette, index);
                dst[3 * x] = c.blue;
                dst[3 * x + 1] = c.green;
                dst[3 * x + 2] = c.red;
            }
            break;
        case 24:
            // The stored order is already blue, green, red, as in the page. The length is the
            // page's own row size, as `stride` may include padding.
            std::memcpy(dst, src, rowBytes);
            break;
        default: { // 16 and 32 bits through the channel masks
            const int bytes = header.bitCount / 8;
            for (std::int32_t x = 0; x < width; ++x) {
                // The pixel's bytes are joined lowest first, to match the masks: the 16-bit pair
                // 00 7C becomes 0x7C00, which the default masks read as red 255.
                std::uint32_t pixel = 0;
                for (int b = 0; b < bytes; ++b) {
                    pixel |= static_cast<std::uint32_t>(src[bytes * x + b]) << (8 * b);
                }
                // The channels are held red, green, blue while the page wants blue first, hence
                // the reversed indices.
                dst[3 * x] = header.channels[2].read(pixel);
                dst[3 * x + 1] = header.channels[1].read(pixel);
                dst[3 * x + 2] = header.channels[0].read(pixel);
            }
        }
        }
    }
    return DecodedPage{std::move(image), resolution(header.pixelsPerMetreX),
                       resolution(header.pixelsPerMetreY)};
}

} // namespace

std::int32_t DotsPerInchFromPixelsPerMetre(std::int32_t pixelsPerMetre) {
    // An inch is 0.0254 metres, so 2835 pixels per metre gives 72.009 and is taken as 72. The
    // largest 32-bit input gives about 54.5 million, which still fits the result.
    const double dotsPerInch = std::nearbyint(static_cast<double>(pixelsPerMetre) * 0.0254);
    return dotsPerInch <= 0 ? 300 : static_cast<std::int32_t>(dotsPerInch);
}

DecodedPage ReadBmpFile(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone) {
    const ByteReader in(data, size);
    // This must come first, as the two signature bytes below are read without a check.
    in.need(0, kFileHeaderSize, "file header");
    if (data[0] != 'B' || data[1] != 'M') {
        Refuse("the file does not start with \"BM\"");
    }
    const std::uint32_t pixelsAt = in.u32(10, "file header");
    // The least offset is 14 + 12 = 26, the file header plus the smallest information header. An
    // offset equal to the size passes here, but Decode then refuses the file for want of pixel
    // data.
    if (pixelsAt < kFileHeaderSize + kCoreHeaderSize || pixelsAt > size) {
        Refuse("the pixel data offset " + std::to_string(pixelsAt) + " lies outside the file");
    }
    return Decode(in, kFileHeaderSize, pixelsAt, dpiWhenNone);
}

DecodedPage ReadDib(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone) {
    return Decode(ByteReader(data, size), 0, std::nullopt, dpiWhenNone);
}

} // namespace folvane
