/*
 * Parses the P1 to P6 image formats and turns their pixels into pages, or only locates the images
 * so that they can be read later. Every path goes through one forward cursor and one header
 * reader, which leaves the cursor where the pixels begin. A file may hold several images in a row:
 * after each one, space and comments are skipped, and a further P with at least one byte after it
 * starts the next. A caller can decode all images in sequence, or first take an outline and then
 * decode single pages from the byte ranges it records. Bad input is refused by an ImagingError,
 * which the locating functions catch and turn into a partial or empty answer.
 */
#include "NetpbmReader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace folvane {
namespace {

[[noreturn]] void Refuse(const std::string& why) {
    throw ImagingError("not a readable PBM/PGM/PPM image: " + why);
}

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over bytes it does not own, which must outlive it. The parsing methods check for the
// end themselves, but here() and skip() do not: callers compare with left() first, because a
// position past the end would make left() wrap round to a huge number.
class Scanner {
public:
    Scanner(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void skipSpaceAndComments() {
        while (at_ < size_) {
            if (data_[at_] == '#') {
                // The line end is left for the next round of the outer loop, which takes it as
                // space, so several comment lines in a row are passed in one call.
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
        // The first character after the digits is not consumed, which lets ReadHeader insist on
        // the white space that ends a raw header.
        while (at_ < size_ && data_[at_] >= '0' && data_[at_] <= '9') {
            value = value * 10 + (data_[at_++] - '0');
            // Testing after each digit keeps the 64-bit value from overflowing however many digits
            // follow: 4294967295 passes and 4294967296 is refused.
            if (value > 0xFFFFFFFFu) {
                Refuse(std::string("the ") + what + " is too large");
            }
        }
        return static_cast<std::uint32_t>(value);
    }
    // One digit of a plain PBM raster, where digits need no space between them.
    bool plainBit() {
        // The text 0110 is four pixels here, where number() would take it as the single value 110.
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
    // Needs a maximum above 0, which ReadHeader ensures. Throws for a sample above the maximum,
    // since its result would not fit a byte.
    std::uint8_t operator()(std::uint32_t value) const {
        if (value > maximum) {
            Refuse("a sample of " + std::to_string(value) + " is above the maximum " +
                   std::to_string(maximum));
        }
        // Adding half the maximum rounds to the nearest level: 3 of 31 gives (765 + 15) / 31 = 25,
        // where plain division would give 24. The largest product, 65535 x 255, still fits 32
        // bits.
        return maximum == 255 ? static_cast<std::uint8_t>(value)
                              : static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
    }
};

// One image's header, checked against the bytes that follow it.
struct Header {
    // Kept as the digit character itself, so that the raw kinds are those from '4' up.
    char kind = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maximum = 0;
    std::size_t channels = 1;
    // Meaningful for raw grey and colour samples only; plain samples are decimal text of varying
    // length.
    std::size_t sampleBytes = 1;
    std::size_t rasterBytes = 0; // exact for raw rasters, the least possible for plain ones
    bool bitmap() const { return kind == '1' || kind == '4'; }
    bool raw() const { return kind >= '4'; }
    PixelLayout layout() const { return bitmap() ? PixelLayout::OneBit : PixelLayout::Bgr24; }
};

// Reads the header; with `rasterFollows`, also checks that the file holds its pixels.
Header ReadHeader(Scanner& in, bool rasterFollows = true) {
    if (in.left() < 2 || in.here()[0] != 'P' || in.here()[1] < '1' || in.here()[1] > '6') {
        Refuse("the file does not start with P1 to P6");
    }
    Header header;
    header.kind = static_cast<char>(in.here()[1]);
    in.skip(2);
    header.width = in.number("width");
    header.height = in.number("height");
    // Bitmaps carry no maximum in their header, so nothing may be read for them here; the 1 lets
    // them pass the range check below.
    header.maximum = header.bitmap() ? 1 : in.number("maximum sample value");
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    if (width == 0 || height == 0) {
        Refuse("the image has no pixels (" + std::to_string(width) + " x " +
               std::to_string(height) + ")");
    }
    if (header.maximum == 0 || header.maximum > 65535) {
        Refuse("the maximum sample value " + std::to_string(header.maximum) + " is not 1 to 65535");
    }
    // The size is checked before it is multiplied out, and before callers narrow width and height
    // to signed 32-bit numbers.
    PageImage::CheckSize(width, height, header.layout());
    header.channels = header.kind == '3' || header.kind == '6' ? 3 : 1;
    const std::size_t samples = static_cast<std::size_t>(width) * height * header.channels;
    header.sampleBytes = header.maximum > 255 ? 2 : 1;
    if (header.raw()) {
        // Exactly one white-space character ends the header.
        if (in.atEnd() || !IsSpace(*in.here())) {
            Refuse("no white space after the header");
        }
        // Only this one byte may be skipped: the first pixel byte can itself have the value of a
        // space or a '#', and skipping further would eat pixels.
        in.skip(1);
        // Bitmap rows are padded to whole bytes, so 10 x 3 takes 2 x 3 = 6 bytes; the same size in
        // colour with a maximum of 65535 takes 10 x 3 x 3 x 2 = 180.
        header.rasterBytes = header.bitmap() ? (static_cast<std::size_t>(width) + 7) / 8 * height
                                             : samples * header.sampleBytes;
    } else {
        header.rasterBytes = samples; // at least one character a sample
    }
    // Refusing here comes before ReadOne allocates the page, so a few bytes that claim a huge
    // image cost no memory for it. A caller that passes false has to compare rasterBytes with the
    // real length itself.
    if (rasterFollows && in.left() < header.rasterBytes) {
        Refuse("the file ends inside the pixels (" + std::to_string(header.rasterBytes) +
               " bytes needed, " + std::to_string(in.left()) + " there)");
    }
    return header;
}

// Decodes the image at the cursor and leaves the cursor just past its pixels, which the loop in
// ReadNetpbm relies on to find the next one.
DecodedPage ReadOne(Scanner& in, std::int32_t dpi) {
    const Header header = ReadHeader(in);
    const char kind = header.kind;
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const std::uint32_t maximum = header.maximum;
    const PixelLayout layout = header.layout();
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    const std::size_t channels = header.channels;
    const bool raw = header.raw();
    const std::size_t sampleBytes = header.sampleBytes;
    const std::size_t rasterBytes = header.rasterBytes;

    // Each branch below has to write every pixel of the page itself.
    PageImage image = PageImage::ForOverwrite(w, h, layout);
    const std::size_t rowBytes = image.rowBytes();
    const Scale scale{maximum};
    if (kind == '4') {
        // One call covers the whole raster, which relies on a 1-bit page row taking (width + 7) /
        // 8 bytes, the row length ReadHeader counted with.
        MapBits(in.here(), image.pixels().data(), rowBytes * height, 0x00, 0xFF);
        in.skip(rowBytes * height);
    } else if (kind == '1') {
        for (std::int32_t y = 0; y < h; ++y) {
            std::uint8_t* dst = image.row(y);
            // The row starts as all paper and only ink bits are cleared, since a 1 in the file is
            // ink while a 1 in the page is paper. Pixel 10 clears 0x20 in byte 1, and the padding
            // bits stay set.
            std::memset(dst, 0xFF, rowBytes);
            for (std::int32_t x = 0; x < w; ++x) {
                if (in.plainBit()) {
                    dst[x >> 3] = static_cast<std::uint8_t>(dst[x >> 3] & ~(0x80u >> (x & 7)));
                }
            }
        }
    } else if (raw && maximum == 255) {
        // The usual files: bytes as they are, only the order of the colours changes.
        const std::uint8_t* src = in.here();
        for (std::int32_t y = 0; y < h; ++y, src += channels * width) {
            std::uint8_t* dst = image.row(y);
            if (channels == 3) {
                CopySwappingRedAndBlue(src, dst, w);
            } else {
                for (std::int32_t x = 0; x < w; ++x, dst += 3) {
                    // Pages have no grey layout, so a grey sample fills all three colour bytes.
                    dst[0] = dst[1] = dst[2] = src[x];
                }
            }
        }
        in.skip(rasterBytes);
    } else if (raw) {
        const std::uint8_t* src = in.here();
        for (std::int32_t y = 0; y < h; ++y) {
            std::uint8_t* dst = image.row(y);
            for (std::int32_t x = 0; x < w; ++x, dst += 3) {
                std::uint8_t value[3];
                // The source pointer runs on from row to row without a reset, as these rasters
                // have no padding. Two-byte samples come high byte first: 0x01 0x02 is 258.
                for (std::size_t c = 0; c < channels; ++c, src += sampleBytes) {
                    value[c] = scale(sampleBytes == 2 ? std::uint32_t{src[0]} << 8 | src[1]
                                                      : std::uint32_t{src[0]});
                }
                // Colour samples arrive as red, green, blue and are stored the other way round,
                // from indexes 2, 1 and 0; with one channel all three indexes come to 0.
                dst[0] = value[channels - 1]; // blue, or the grey level
                dst[1] = value[channels == 3 ? 1 : 0];
                dst[2] = value[0];
            }
        }
        // The loop moved its own pointer, so the cursor has to be brought past the pixels
        // separately.
        in.skip(rasterBytes);
    } else {
        for (std::int32_t y = 0; y < h; ++y) {
            std::uint8_t* dst = image.row(y);
            for (std::int32_t x = 0; x < w; ++x, dst += 3) {
                std::uint8_t value[3];
                for (std::size_t c = 0; c < channels; ++c) {
                    // Reading moves the cursor, so no skip follows. The header check only counted
                    // one character a sample, so the text can still run out here, which number()
                    // refuses.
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

} // namespace

namespace {

// Walks the images of bytes in memory that begin `base` bytes into the file, adding to `outline`.
void OutlineInMemory(const std::uint8_t* data, std::size_t size, std::uint64_t base,
                     ImageOutline& outline) {
    Scanner in(data, size);
    try {
        do {
            PageOutline page;
            page.start = base + static_cast<std::uint64_t>(in.here() - data);
            page.end = base + size; // until the walk knows better
            // The page is entered before its header is read, so an image that turns out to be
            // broken still counts, and reading it later gives the reason. Empty input therefore
            // gives one page.
            outline.pageList.push_back(page);
            ++outline.pages;
            const Header header = ReadHeader(in);
            // The list holds a copy of the page, so later facts must go into that copy; the
            // reference is good only until the next page is added.
            PageOutline& last = outline.pageList.back();
            last.rowsInFile = header.kind == '6' && header.maximum == 255;
            last.pixelBytes =
                RowBytesFor(header.layout(), static_cast<std::int32_t>(header.width)) *
                std::uint64_t{header.height};
            outline.rowsInFile = outline.rowsInFile && last.rowsInFile;
            outline.pixelBytes += last.pixelBytes;
            if (header.raw()) {
                in.skip(header.rasterBytes);
            } else if (header.bitmap()) {
                // The length of a plain raster cannot be told from its header, so its digits are
                // read through and dropped just to find where it ends.
                for (std::uint64_t i = 0; i < std::uint64_t{header.width} * header.height; ++i) {
                    in.plainBit();
                }
            } else {
                for (std::size_t i = 0; i < header.rasterBytes; ++i) {
                    // The value is not compared with the maximum here; a sample above it is
                    // refused only when the page is decoded.
                    in.number("sample");
                }
            }
            last.end = base + static_cast<std::uint64_t>(in.here() - data);
            in.skipSpaceAndComments();
        } while (in.left() >= 2 && in.here()[0] == 'P');
    } catch (const ImagingError&) {
        // The reader refuses the file at the same image and says why.
        outline.rowsInFile = false;
    }
}

} // namespace

ImageOutline OutlineNetpbm(const ByteSource& source) {
    // The count starts at 0 rather than at its default of 1 because each image adds one, and
    // rowsInFile starts true because each image can only turn it off.
    ImageOutline outline{0, 0, true, {}};
    if (source.data() != nullptr) {
        OutlineInMemory(source.data(), static_cast<std::size_t>(source.size()), 0, outline);
        return outline;
    }
    // From the file: each raw image's header is read and its pixels are stepped over, so that
    // the walk reads almost nothing of a long file. Plain images, and headers longer than a
    // look at the file shows, are walked in memory from there on.
    constexpr std::size_t kLook = 64 << 10;
    std::vector<std::uint8_t> look;
    std::uint64_t at = 0;
    for (;;) {
        look.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kLook, source.size() - at)));
        // The buffer is cut to what was really read, so that the scanner never sees bytes left
        // from the fill or an earlier look.
        look.resize(source.read(at, look.data(), look.size()));
        Scanner in(look.data(), look.size());
        std::optional<Header> header;
        try {
            // The look seldom holds the pixels too, so their presence is checked further down
            // against the size of the file.
            header = ReadHeader(in, false);
        } catch (const ImagingError&) {
        }
        const std::uint64_t headerEnd = at + static_cast<std::uint64_t>(in.here() - look.data());
        // A header cut off by the end of the look fails as a bad one does, and both go to the walk
        // in memory. A last number cut in half cannot pass for a shorter one, as a raw header must
        // end in white space.
        if (!header || !header->raw() || look.size() < 2) {
            std::vector<std::uint8_t> rest(static_cast<std::size_t>(source.size() - at));
            rest.resize(source.read(at, rest.data(), rest.size()));
            // Passing the position as base keeps these pages' places counted from the start of the
            // file, after the pages already listed.
            OutlineInMemory(rest.data(), rest.size(), at, outline);
            return outline;
        }
        PageOutline page;
        page.start = at;
        // For "P6 100 50 255" and a line end at the start of the file, the header takes 14 bytes
        // and the pixels 15000, so the page ends at 15014. The end is held to the file's size when
        // the pixels are cut short.
        page.end = std::min<std::uint64_t>(headerEnd + header->rasterBytes, source.size());
        page.rowsInFile = header->kind == '6' && header->maximum == 255;
        page.pixelBytes = RowBytesFor(header->layout(), static_cast<std::int32_t>(header->width)) *
                          std::uint64_t{header->height};
        outline.rowsInFile = outline.rowsInFile && page.rowsInFile;
        outline.pixelBytes += page.pixelBytes;
        outline.pageList.push_back(page);
        ++outline.pages;
        // The cut page stays in the list and in the count, and the walk stops because nothing can
        // follow it.
        if (headerEnd + header->rasterBytes > source.size()) {
            outline.rowsInFile = false; // cut short: the reader says so
            return outline;
        }
        // Space and comments up to the next image, if one follows.
        at = page.end;
        look.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kLook, source.size() - at)));
        look.resize(source.read(at, look.data(), look.size()));
        Scanner gap(look.data(), look.size());
        gap.skipSpaceAndComments();
        if (gap.left() < 2 || gap.here()[0] != 'P') {
            return outline;
        }
        // The position moves on to the P itself, so the next look begins exactly at a header.
        at += static_cast<std::uint64_t>(gap.here() - look.data());
    }
}

ImageOutline OutlineNetpbm(const std::uint8_t* data, std::size_t size) {
    return OutlineNetpbm(ByteSource(data, size));
}

namespace {

// A raw 8-bit colour image read from a file piece by piece: its rows are read a band at a time
// straight into the image, so that the page is held once and not also as the file's bytes. None
// when the image is otherwise, or its header or rows cannot be read whole: reading all of its
// bytes then tells what is wrong.
std::optional<DecodedPage> ReadColourRowsInPlace(const ByteSource& source, std::uint64_t start,
                                                 std::size_t size, std::int32_t dpi) {
    std::uint8_t head[4096];
    const std::size_t got = source.read(start, head, std::min(size, sizeof head));
    Scanner in(head, got);
    Header header;
    try {
        // A header that does not fit the bytes read fails here and sends the caller to the general
        // path.
        header = ReadHeader(in, false);
    } catch (const ImagingError&) {
        return std::nullopt;
    }
    const auto offset = static_cast<std::size_t>(in.here() - head);
    // The subtraction cannot wrap, because the cursor lies within the bytes read and those are at
    // most size.
    if (header.kind != '6' || header.maximum != 255 || size - offset < header.rasterBytes) {
        return std::nullopt;
    }
    const auto width = static_cast<std::int32_t>(header.width);
    const auto height = static_cast<std::int32_t>(header.height);
    PageImage image = PageImage::ForOverwrite(width, height, PixelLayout::Bgr24);
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    // A band is about 1 MiB in whole rows, and at least one row however wide the image: at 2550
    // pixels a row takes 7650 bytes and a band holds 137 rows.
    const std::size_t bandRows = std::max<std::size_t>(1, (std::size_t{1} << 20) / rowBytes);
    std::vector<std::uint8_t> band(bandRows * rowBytes);
    for (std::int32_t y = 0; y < height;) {
        const std::size_t rows = std::min(bandRows, static_cast<std::size_t>(height - y));
        const std::uint64_t at = start + offset + static_cast<std::uint64_t>(y) * rowBytes;
        // A short read drops the half-filled image; the caller then reads the bytes again and
        // reports what is missing.
        if (source.read(at, band.data(), rows * rowBytes) != rows * rowBytes) {
            return std::nullopt;
        }
        // This inner loop also advances y, which is what moves the outer loop to the next band.
        for (std::size_t row = 0; row < rows; ++row, ++y) {
            CopySwappingRedAndBlue(band.data() + row * rowBytes, image.row(y), width);
        }
    }
    return DecodedPage{std::move(image), dpi, dpi};
}

} // namespace

// Decodes one page from the range its outline gives, without touching the pages before it. The
// number serves only to name the page in the error message.
DecodedPage ReadNetpbmPage(const ByteSource& source, const PageOutline& page, std::size_t number,
                           std::int32_t dpi) {
    try {
        // The range is held to the present size of the source, so an outline that reaches past it
        // yields a short or empty image, which ReadHeader refuses, and not a read beyond the end.
        const std::uint64_t end = std::min(page.end, source.size());
        const std::uint64_t start = std::min(page.start, end);
        auto size = static_cast<std::size_t>(end - start);
        std::vector<std::uint8_t> bytes;
        const std::uint8_t* data = source.data() != nullptr ? source.data() + start : nullptr;
        if (data == nullptr) {
            // Only a source without bytes in memory takes this path; when it gives nothing, the
            // page's whole range is read and decoded by ReadOne.
            if (std::optional<DecodedPage> read = ReadColourRowsInPlace(source, start, size, dpi)) {
                return std::move(*read);
            }
            bytes.resize(size);
            // A file cut while it is read gives fewer bytes than its size said: the image is
            // then read as cut short, never from the rest of the buffer.
            size = source.read(start, bytes.data(), size);
            bytes.resize(size);
            data = bytes.data();
        }
        Scanner in(data, size);
        return ReadOne(in, dpi);
    } catch (const ImagingError& error) {
        throw ImagingError("page " + std::to_string(number) + ": " + error.what());
    }
}

// The answer is for the file as a whole: a single image of another kind, or one that is broken or
// cut short, gives none, even if earlier images would have qualified.
std::optional<std::vector<RgbRowsInFile>> LocateNetpbmRgbRows(const std::uint8_t* data,
                                                              std::size_t size, std::int32_t dpi) {
    Scanner in(data, size);
    std::vector<RgbRowsInFile> pages;
    try {
        do {
            const Header header = ReadHeader(in);
            if (header.kind != '6' || header.maximum != 255) {
                return std::nullopt;
            }
            // The cursor stands on the first pixel byte once the header is read, so its distance
            // from the start is the offset. Rows follow each other without padding, hence a stride
            // of three bytes a pixel.
            pages.push_back(RgbRowsInFile{static_cast<std::int32_t>(header.width),
                                          static_cast<std::int32_t>(header.height),
                                          static_cast<std::size_t>(in.here() - data),
                                          3 * static_cast<std::size_t>(header.width), dpi});
            in.skip(header.rasterBytes);
            in.skipSpaceAndComments();
        } while (in.left() >= 2 && in.here()[0] == 'P');
    } catch (const ImagingError&) {
        return std::nullopt;
    }
    return pages;
}

void ReadNetpbm(const std::uint8_t* data, std::size_t size, std::int32_t dpi,
                const std::function<void(DecodedPage)>& deliver) {
    Scanner in(data, size);
    do {
        // Each page is handed over before the next header is read, so pages delivered earlier
        // stand even if a later image is refused. The first image is read without a test, so empty
        // input throws and does not pass as a file of no pages.
        deliver(ReadOne(in, dpi));
        in.skipSpaceAndComments();
    } while (in.left() >= 2 && in.here()[0] == 'P');
}

} // namespace folvane
