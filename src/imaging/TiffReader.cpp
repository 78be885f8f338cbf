#include "TiffReader.h"

#include "SquarePixels.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>

namespace folvane {
namespace {

// The file's bytes as libtiff's client file: reads and seeks, and, when they are all in memory,
// a map of the whole file so that libtiff can take strips in place.
struct MemoryFile {
    const ByteSource& source;
    std::uint64_t at = 0;
    std::string error; // the first error libtiff reported
    // Bytes shown in place of the file's own at `patchAt`: the header's offset of the first
    // directory, so that libtiff opens the file at a later page without walking to it.
    std::uint64_t patchAt = 0;
    std::uint8_t patch[8] = {};
    std::size_t patchLength = 0;

    const std::uint8_t* data() const { return source.data(); }
    std::uint64_t size() const { return source.size(); }
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const std::size_t n = file->source.read(file->at, bytes, static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < file->patchLength; ++i) {
        const std::uint64_t at = file->patchAt + i;
        if (at >= file->at && at - file->at < n) {
            bytes[at - file->at] = file->patch[i];
        }
    }
    file->at += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const std::uint64_t base = whence == SEEK_CUR   ? file->at
                               : whence == SEEK_END ? file->size()
                                                    : 0;
    file->at = base + offset;
    return file->at;
}
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->size();
}
int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->data() == nullptr || file->patchLength > 0) {
        return 0; // read through ReadProc, which shows the patched header
    }
    *base = const_cast<std::uint8_t*>(file->data());
    *size = file->size();
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* file = static_cast<MemoryFile*>(user);
    if (file->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        file->error = module ? std::string(module) + ": " + text : text;
    }
    return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1; // unknown tags and the like; damage shows up as errors
}

class Page {
public:
    Page(TIFF* tiff, MemoryFile& file, int number) : tiff_(tiff), file_(file), number_(number) {}

    [[noreturn]] void refuse(const std::string& why) const {
        throw ImagingError("page " + std::to_string(number_) + " of the TIFF file: " + why);
    }
    void check(bool ok, const char* what) const {
        if (!ok || !file_.error.empty()) {
            refuse(file_.error.empty() ? std::string(what) : file_.error);
        }
    }

    // The width and height of this page of `width` x `height` pixels as it is given once turned
    // upright and made square, with `dpiWhenNone` where it records no resolution.
    std::pair<std::int64_t, std::int64_t> squareSize(std::uint32_t width, std::uint32_t height,
                                                     std::int32_t dpiWhenNone) const {
        DecodedPage resolution;
        resolve(resolution, dpiWhenNone);
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &orientation);
        std::int64_t across = width;
        std::int64_t down = height;
        if (orientation >= ORIENTATION_LEFTTOP) {
            std::swap(across, down);
            std::swap(resolution.resolutionX, resolution.resolutionY);
        }
        return {across, SquareHeight(down, resolution.resolutionX, resolution.resolutionY)};
    }

    DecodedPage read(std::int32_t dpiWhenNone) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        check(TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                  TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) == 1,
              "the page has no size");
        if (width == 0 || height == 0) {
            refuse("the page has no pixels");
        }
        std::uint16_t bits = 1;
        std::uint16_t samples = 1;
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        std::uint16_t photometric = 0;
        if (TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
            // Fax files often leave it out; their 0 is white.
            photometric = samples == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB;
        }
        if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            photometric = PHOTOMETRIC_RGB;
        }
        const bool oneBit =
            bits == 1 && samples == 1 &&
            (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
        const PixelLayout layout = oneBit ? PixelLayout::OneBit : PixelLayout::Bgr24;
        try {
            PageImage::CheckSize(width, height, layout);
        } catch (const ImagingError& error) {
            refuse(error.what());
        }
        width_ = static_cast<std::int32_t>(width);
        height_ = static_cast<std::int32_t>(height);
        if (compression == COMPRESSION_NONE) {
            checkRawDataFillsThePage();
        }
        // Every way of reading below gives the rows as stored (libtiff's RGBA conversion would
        // only flip, never turn); the page is turned upright afterwards.
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &orientation);
        if (orientation != ORIENTATION_TOPLEFT) {
            TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        }
        DecodedPage page;
        if (oneBit) {
            page.image = readOneBit(photometric == PHOTOMETRIC_MINISWHITE);
        } else if (bits == 8 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff_) &&
                   ((photometric == PHOTOMETRIC_RGB && samples == 3) ||
                    ((photometric == PHOTOMETRIC_MINISBLACK ||
                      photometric == PHOTOMETRIC_MINISWHITE) &&
                     samples == 1))) {
            page.image = readEightBitRows(samples, photometric == PHOTOMETRIC_MINISWHITE,
                                          compression == COMPRESSION_NONE);
        } else {
            page.image = readThroughRgba();
        }
        resolve(page, dpiWhenNone);
        if (orientation != ORIENTATION_TOPLEFT) {
            page.image = Upright(std::move(page.image), orientation);
            if (orientation >= ORIENTATION_LEFTTOP) {
                std::swap(page.resolutionX, page.resolutionY);
            }
        }
        return page;
    }

    // Where this page's rows lie in the file, when read() would copy them out of it unchanged
    // but for the order of the colours.
    std::optional<RgbRowsInFile> locateRgbRows(std::int32_t dpiWhenNone) {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint16_t bits = 1;
        std::uint16_t samples = 1;
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        std::uint16_t compression = COMPRESSION_NONE;
        std::uint16_t photometric = PHOTOMETRIC_RGB; // what read() takes when the tag is missing
        std::uint16_t fillOrder = FILLORDER_MSB2LSB;
        if (TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
            TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
            return std::nullopt;
        }
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ORIENTATION, &orientation);
        // A page stored turned is turned as it is read, so its rows are not the page's.
        if (orientation != ORIENTATION_TOPLEFT || bits != 8 || samples != 3 ||
            photometric != PHOTOMETRIC_RGB || planar != PLANARCONFIG_CONTIG ||
            compression != COMPRESSION_NONE || fillOrder != FILLORDER_MSB2LSB ||
            TIFFIsTiled(tiff_) || !file_.error.empty()) {
            return std::nullopt;
        }
        try {
            PageImage::CheckSize(width, height, PixelLayout::Bgr24);
        } catch (const ImagingError&) {
            return std::nullopt;
        }
        width_ = static_cast<std::int32_t>(width);
        height_ = static_cast<std::int32_t>(height);
        const std::uint64_t rowBytes = 3 * std::uint64_t{width};
        if (static_cast<std::uint64_t>(TIFFScanlineSize64(tiff_)) != rowBytes) {
            return std::nullopt;
        }
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::max<std::uint32_t>(1, std::min(rowsPerStrip, height));
        const std::uint32_t strips = TIFFNumberOfStrips(tiff_);
        if (static_cast<std::uint64_t>(strips) * rowsPerStrip < height) {
            return std::nullopt;
        }
        // The file's size is enough to tell: an outline read piece by piece from the open file
        // says the same as one of the bytes in memory, so that the file is then mapped for them.
        const std::uint64_t first = TIFFGetStrileOffset(tiff_, 0);
        if (first > file_.size() || rowBytes * height > file_.size() - first) {
            return std::nullopt;
        }
        for (std::uint32_t strip = 0; strip * std::uint64_t{rowsPerStrip} < height; ++strip) {
            const std::uint64_t firstRow = strip * std::uint64_t{rowsPerStrip};
            const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, height - firstRow);
            if (TIFFGetStrileOffset(tiff_, strip) != first + firstRow * rowBytes ||
                TIFFGetStrileByteCount(tiff_, strip) < rows * rowBytes) {
                return std::nullopt;
            }
        }
        DecodedPage resolution;
        resolve(resolution, dpiWhenNone);
        if (resolution.resolutionX != resolution.resolutionY) {
            return std::nullopt; // read() brings such pages to square pixels
        }
        return RgbRowsInFile{width_, height_, static_cast<std::size_t>(first),
                             static_cast<std::size_t>(rowBytes), resolution.resolutionX};
    }

private:
    // A tile is decoded whole into a buffer of its own. Its size comes from the header alone,
    // so a few bytes could otherwise ask for gigabytes on a page of a few pixels: no tile may
    // hold more pixels than its page, or than 1024 x 1024 where the page is smaller.
    void checkTileSize(std::uint32_t tileWidth, std::uint32_t tileHeight) const {
        if (tileWidth == 0 || tileHeight == 0) {
            refuse("bad tile size");
        }
        const std::uint64_t tilePixels = std::uint64_t{tileWidth} * tileHeight;
        const std::uint64_t pagePixels = std::uint64_t(width_) * std::uint64_t(height_);
        if (tilePixels > std::max<std::uint64_t>(pagePixels, std::uint64_t{1} << 20)) {
            refuse("a tile of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                   " pixels is larger than its page of " + std::to_string(width_) + " x " +
                   std::to_string(height_));
        }
    }

    // Uncompressed pixels must all be in the file before a page is made for them: a few bytes
    // of header could otherwise ask for a gigabyte.
    void checkRawDataFillsThePage() const {
        const bool tiled = TIFFIsTiled(tiff_) != 0;
        const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff_) : TIFFNumberOfStrips(tiff_);
        const std::uint64_t needed =
            tiled ? static_cast<std::uint64_t>(TIFFTileSize64(tiff_)) * pieces
                  : static_cast<std::uint64_t>(TIFFScanlineSize64(tiff_)) * std::uint32_t(height_);
        std::uint64_t present = 0;
        for (std::uint32_t i = 0; i < pieces && present < needed; ++i) {
            const std::uint64_t offset = TIFFGetStrileOffset(tiff_, i);
            const std::uint64_t count = TIFFGetStrileByteCount(tiff_, i);
            if (offset < file_.size()) {
                present += std::min<std::uint64_t>(count, file_.size() - offset);
            }
        }
        if (present < needed) {
            refuse("the file holds " + std::to_string(present) + " of the " +
                   std::to_string(needed) + " bytes of its pixels");
        }
    }

    void resolve(DecodedPage& page, std::int32_t dpiWhenNone) const {
        float x = 0;
        float y = 0;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
        const bool known = TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &x) == 1 &&
                           TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &y) == 1 &&
                           unit != RESUNIT_NONE && x > 0 && y > 0 && x < 1e6f && y < 1e6f;
        const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        auto dpi = [&](float value) {
            const auto rounded = static_cast<std::int32_t>(std::nearbyint(value * perInch));
            return rounded > 0 ? rounded : dpiWhenNone;
        };
        page.resolutionX = known ? dpi(x) : dpiWhenNone;
        page.resolutionY = known ? dpi(y) : dpiWhenNone;
    }

    // Strips or tiles decoded straight into the page's rows; min-is-white inverted in place.
    PageImage readOneBit(bool zeroIsWhite) {
        PageImage image = PageImage::ForOverwrite(width_, height_, PixelLayout::OneBit);
        const std::size_t rowBytes = image.rowBytes();
        if (TIFFIsTiled(tiff_)) {
            std::uint32_t tileWidth = 0;
            std::uint32_t tileHeight = 0;
            TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight);
            checkTileSize(tileWidth, tileHeight);
            if (tileWidth % 8 != 0) {
                refuse("bad tile size");
            }
            std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff_)));
            const std::size_t tileRowBytes = tileWidth / 8;
            for (std::uint32_t ty = 0; ty < static_cast<std::uint32_t>(height_); ty += tileHeight) {
                for (std::uint32_t tx = 0; tx < static_cast<std::uint32_t>(width_);
                     tx += tileWidth) {
                    check(TIFFReadTile(tiff_, tile.data(), tx, ty, 0, 0) >= 0, "a tile is damaged");
                    const std::size_t offset = tx / 8;
                    const std::size_t bytes = std::min(tileRowBytes, rowBytes - offset);
                    for (std::uint32_t r = 0; r < tileHeight && ty + r < std::uint32_t(height_);
                         ++r) {
                        std::memcpy(image.row(static_cast<std::int32_t>(ty + r)) + offset,
                                    tile.data() + r * tileRowBytes, bytes);
                    }
                }
            }
        } else {
            std::uint32_t rowsPerStrip = 0;
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            rowsPerStrip = std::max<std::uint32_t>(
                1, std::min(rowsPerStrip, static_cast<std::uint32_t>(height_)));
            const std::uint32_t strips = TIFFNumberOfStrips(tiff_);
            for (std::uint32_t first = 0, strip = 0; first < std::uint32_t(height_);
                 first += rowsPerStrip, ++strip) {
                if (strip >= strips) {
                    refuse("the page has fewer strips than rows need");
                }
                const std::uint32_t rows =
                    std::min(rowsPerStrip, static_cast<std::uint32_t>(height_) - first);
                const auto want = static_cast<tmsize_t>(rows * rowBytes);
                const tmsize_t got = TIFFReadEncodedStrip(
                    tiff_, strip, image.row(static_cast<std::int32_t>(first)), want);
                check(got == want, "a strip is damaged or cut short");
            }
        }
        if (zeroIsWhite) {
            MapBits(image.pixels().data(), image.pixels().data(), image.pixels().size(), 0x00,
                    0xFF);
        }
        // The fax decoders write only the bits within the width.
        SetPaddingToPaper(image);
        return image;
    }

    // 8-bit grey or red-green-blue rows, one decoded row at a time; uncompressed strips that
    // lie whole in the file are taken from it in place.
    PageImage readEightBitRows(std::uint16_t samples, bool zeroIsWhite, bool uncompressed) {
        PageImage image = PageImage::ForOverwrite(width_, height_, PixelLayout::Bgr24);
        const auto rowBytes = static_cast<std::size_t>(TIFFScanlineSize(tiff_));
        if (rowBytes < static_cast<std::size_t>(width_) * samples) {
            refuse("the rows are shorter than the page");
        }
        const auto convert = [&](const std::uint8_t* from, std::int32_t y) {
            std::uint8_t* dst = image.row(y);
            if (samples == 3) {
                CopySwappingRedAndBlue(from, dst, width_);
            } else {
                for (std::int32_t x = 0; x < width_; ++x, dst += 3) {
                    const std::uint8_t grey = zeroIsWhite ? 255 - from[x] : from[x];
                    dst[0] = dst[1] = dst[2] = grey;
                }
            }
        };
        if (uncompressed && readStripsInPlace(rowBytes, convert)) {
            return image;
        }
        std::vector<std::uint8_t> row(rowBytes);
        for (std::int32_t y = 0; y < height_; ++y) {
            check(TIFFReadScanline(tiff_, row.data(), static_cast<std::uint32_t>(y), 0) == 1,
                  "a row is damaged or cut short");
            convert(row.data(), y);
        }
        return image;
    }

    // Hands every row of an uncompressed page to `convert` straight from the file's bytes, when
    // each strip holds all its rows within the file; false (nothing handed) otherwise, and the
    // rows are then read through libtiff, which reports what is wrong.
    template <typename Convert> bool readStripsInPlace(std::size_t rowBytes, Convert& convert) {
        std::uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_FILLORDER, &fillOrder);
        if (fillOrder != FILLORDER_MSB2LSB || file_.data() == nullptr) {
            return false; // libtiff turns the bits of every byte around for these
        }
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip =
            std::max<std::uint32_t>(1, std::min(rowsPerStrip, static_cast<std::uint32_t>(height_)));
        const std::uint32_t strips = TIFFNumberOfStrips(tiff_);
        const auto height = static_cast<std::uint32_t>(height_);
        if (static_cast<std::uint64_t>(strips) * rowsPerStrip < height) {
            return false;
        }
        for (std::uint32_t strip = 0; strip * std::uint64_t{rowsPerStrip} < height; ++strip) {
            const std::uint32_t rows = std::min(rowsPerStrip, height - strip * rowsPerStrip);
            const std::uint64_t offset = TIFFGetStrileOffset(tiff_, strip);
            const std::uint64_t bytes = static_cast<std::uint64_t>(rows) * rowBytes;
            if (offset > file_.size() || bytes > file_.size() - offset ||
                TIFFGetStrileByteCount(tiff_, strip) < bytes) {
                return false;
            }
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint32_t strip = y / rowsPerStrip;
            const std::uint8_t* from = file_.data() + TIFFGetStrileOffset(tiff_, strip) +
                                       static_cast<std::size_t>(y % rowsPerStrip) * rowBytes;
            convert(from, static_cast<std::int32_t>(y));
        }
        return true;
    }

    // Every other kind of page (palette, 16-bit, CMYK, YCbCr, tiles ...) through libtiff's
    // conversion to RGBA, a strip or tile at a time, transparent parts on white paper.
    PageImage readThroughRgba() {
        char message[1024] = "";
        if (TIFFRGBAImageOK(tiff_, message) != 1) {
            refuse(message);
        }
        PageImage image = PageImage::ForOverwrite(width_, height_, PixelLayout::Bgr24);
        auto put = [&image](const std::uint32_t* abgr, std::int32_t x0, std::int32_t y,
                            std::int32_t count) {
            std::uint8_t* dst = image.row(y) + 3 * static_cast<std::size_t>(x0);
            for (std::int32_t i = 0; i < count; ++i, dst += 3) {
                const std::uint32_t p = abgr[i];
                const std::uint32_t a = TIFFGetA(p);
                auto over = [a](std::uint32_t c) {
                    return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
                };
                dst[0] = over(TIFFGetB(p));
                dst[1] = over(TIFFGetG(p));
                dst[2] = over(TIFFGetR(p));
            }
        };
        if (TIFFIsTiled(tiff_)) {
            std::uint32_t tw = 0;
            std::uint32_t th = 0;
            TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &th);
            checkTileSize(tw, th);
            std::vector<std::uint32_t> tile(static_cast<std::size_t>(tw) * th);
            for (std::uint32_t ty = 0; ty < std::uint32_t(height_); ty += th) {
                for (std::uint32_t tx = 0; tx < std::uint32_t(width_); tx += tw) {
                    check(TIFFReadRGBATile(tiff_, tx, ty, tile.data()) == 1, "a tile is damaged");
                    const auto rows = std::min(th, std::uint32_t(height_) - ty);
                    const auto cols = std::min(tw, std::uint32_t(width_) - tx);
                    // The tile's rows come bottom first, as in a raster with its origin low.
                    for (std::uint32_t r = 0; r < rows; ++r) {
                        put(tile.data() + static_cast<std::size_t>(th - 1 - r) * tw,
                            std::int32_t(tx), std::int32_t(ty + r), std::int32_t(cols));
                    }
                }
            }
        } else {
            std::uint32_t rowsPerStrip = 0;
            TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            rowsPerStrip = std::max<std::uint32_t>(
                1, std::min(rowsPerStrip, static_cast<std::uint32_t>(height_)));
            std::vector<std::uint32_t> strip(static_cast<std::size_t>(width_) * rowsPerStrip);
            for (std::uint32_t first = 0; first < std::uint32_t(height_); first += rowsPerStrip) {
                check(TIFFReadRGBAStrip(tiff_, first, strip.data()) == 1,
                      "a strip is damaged or cut short");
                const auto rows = std::min(rowsPerStrip, std::uint32_t(height_) - first);
                for (std::uint32_t r = 0; r < rows; ++r) {
                    put(strip.data() + static_cast<std::size_t>(rows - 1 - r) * width_, 0,
                        std::int32_t(first + r), width_);
                }
            }
        }
        return image;
    }

    TIFF* tiff_;
    MemoryFile& file_;
    int number_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

} // namespace

namespace {

void (*gReportLibtiff)(const std::string&) = nullptr;

void ReportGlobally(const char* module, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    gReportLibtiff(std::string("libtiff: ") + (module ? std::string(module) + ": " : "") + text);
}

} // namespace

void ReportLibtiffMessages(void (*report)(const std::string& line)) {
    gReportLibtiff = report;
    TIFFSetWarningHandler(report ? ReportGlobally : nullptr);
    TIFFSetErrorHandler(report ? ReportGlobally : nullptr);
}

bool LooksLikeTiff(const std::uint8_t* data, std::size_t size) {
    return size >= 4 &&
           ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) &&
             data[3] == 0) ||
            (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43)));
}

namespace {

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;

TiffHandle OpenTiff(MemoryFile& file) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &file);
    return TiffHandle(TIFFClientOpenExt("TIFF", "r", &file, ReadProc, WriteProc, SeekProc,
                                        CloseProc, SizeProc, MapProc, UnmapProc, options.get()),
                      TIFFClose);
}

} // namespace

ImageOutline OutlineTiff(const ByteSource& source) {
    MemoryFile file{source, 0, {}};
    const TiffHandle tiff = OpenTiff(file);
    ImageOutline outline;
    if (!tiff) {
        return outline;
    }
    // Directory after directory, as the reader walks them.
    outline.pages = 0;
    outline.rowsInFile = true;
    int number = 1;
    for (;;) {
        PageOutline page;
        page.start = TIFFCurrentDirOffset(tiff.get());
        // Pages with and without a resolution get the same both ways, which is all that matters
        // here.
        Page reader(tiff.get(), file, number++);
        page.rowsInFile = reader.locateRgbRows(300).has_value();
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint16_t bits = 1;
        std::uint16_t samples = 1;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        const PixelLayout layout =
            bits == 1 && samples == 1 ? PixelLayout::OneBit : PixelLayout::Bgr24;
        // The pixels as they are given: a page whose resolutions differ is made square, which
        // may multiply its rows, so that a small file may not hide pages far larger.
        const auto [squareWidth, squareHeight] = reader.squareSize(width, height, 300);
        page.pixelBytes =
            RowBytesFor(layout,
                        static_cast<std::int32_t>(std::min<std::int64_t>(squareWidth, 1 << 30))) *
            static_cast<std::uint64_t>(squareHeight);
        outline.rowsInFile = outline.rowsInFile && page.rowsInFile;
        outline.pixelBytes += page.pixelBytes;
        outline.pageList.push_back(std::move(page));
        ++outline.pages;
        const bool damagedBefore = !file.error.empty();
        if (!TIFFReadDirectory(tiff.get())) {
            if (!damagedBefore && !file.error.empty()) {
                // The walk broke off: the reader refuses the file at the next page, and so
                // does this page when it is read alone.
                PageOutline broken;
                broken.damage = file.error;
                outline.pageList.push_back(std::move(broken));
                ++outline.pages;
            }
            break;
        }
    }
    outline.rowsInFile = outline.rowsInFile && file.error.empty();
    return outline;
}

ImageOutline OutlineTiff(const std::uint8_t* data, std::size_t size) {
    return OutlineTiff(ByteSource(data, size));
}

namespace {

// The file opened at the page's directory.
TiffHandle OpenAtPage(MemoryFile& file, const PageOutline& page, std::size_t number) {
    const auto refuse = [number](const std::string& why) {
        throw ImagingError("page " + std::to_string(number) + " of the TIFF file: " + why);
    };
    if (!page.damage.empty()) {
        refuse(page.damage);
    }
    // libtiff would walk every directory before this one to number it; the header is made to
    // name this page's directory as the first instead.
    std::uint8_t header[16] = {};
    file.source.read(0, header, sizeof header);
    const bool bigEndian = header[0] == 'M';
    const bool big = header[bigEndian ? 3 : 2] == 43;
    file.patchAt = big ? 8 : 4;
    file.patchLength = big ? 8 : 4;
    for (std::size_t i = 0; i < file.patchLength; ++i) {
        const std::size_t shift = 8 * (bigEndian ? file.patchLength - 1 - i : i);
        file.patch[i] = static_cast<std::uint8_t>(page.start >> shift);
    }
    TiffHandle tiff = OpenTiff(file);
    if (!tiff || TIFFCurrentDirOffset(tiff.get()) != page.start) {
        refuse(file.error.empty() ? std::string("its directory cannot be read") : file.error);
    }
    return tiff;
}

} // namespace

DecodedPage ReadTiffPage(const ByteSource& source, const PageOutline& page, std::size_t number,
                         std::int32_t dpiWhenNone) {
    MemoryFile file{source, 0, {}};
    const TiffHandle tiff = OpenAtPage(file, page, number);
    return Page(tiff.get(), file, static_cast<int>(number)).read(dpiWhenNone);
}

std::optional<RgbRowsInFile> LocateTiffPageRgbRows(const std::uint8_t* data, std::size_t size,
                                                   const PageOutline& page,
                                                   std::int32_t dpiWhenNone) {
    const ByteSource source(data, size);
    MemoryFile file{source, 0, {}};
    try {
        const TiffHandle tiff = OpenAtPage(file, page, 1);
        return Page(tiff.get(), file, 1).locateRgbRows(dpiWhenNone);
    } catch (const ImagingError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<RgbRowsInFile>>
LocateTiffRgbRows(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone) {
    const ByteSource source(data, size);
    MemoryFile file{source, 0, {}};
    const TiffHandle tiff = OpenTiff(file);
    if (!tiff) {
        return std::nullopt;
    }
    std::vector<RgbRowsInFile> pages;
    int number = 1;
    do {
        std::optional<RgbRowsInFile> rows =
            Page(tiff.get(), file, number++).locateRgbRows(dpiWhenNone);
        if (!rows) {
            return std::nullopt;
        }
        pages.push_back(*rows);
    } while (TIFFReadDirectory(tiff.get()));
    if (!file.error.empty()) {
        return std::nullopt;
    }
    return pages;
}

void ReadTiff(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone,
              const std::function<void(DecodedPage)>& deliver) {
    const ByteSource source(data, size);
    MemoryFile file{source, 0, {}};
    const TiffHandle tiff = OpenTiff(file);
    if (!tiff) {
        throw ImagingError("not a readable TIFF file: " +
                           (file.error.empty() ? std::string("no first page") : file.error));
    }
    int number = 1;
    for (;;) {
        Page page(tiff.get(), file, number);
        deliver(page.read(dpiWhenNone));
        ++number;
        if (!TIFFReadDirectory(tiff.get())) {
            if (!file.error.empty()) {
                Page(tiff.get(), file, number).refuse(file.error);
            }
            break;
        }
    }
}

} // namespace folvane
