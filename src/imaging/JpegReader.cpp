#include "JpegReader.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace folvane {
namespace {

struct ErrorManager {
    jpeg_error_mgr library;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void Fail(j_common_ptr common) {
    auto* errors = reinterpret_cast<ErrorManager*>(common->err);
    (*common->err->format_message)(common, errors->message);
    std::longjmp(errors->jump, 1);
}

// Level -1 is a warning: the data is damaged (cut short, bad Huffman codes, missing markers) and
// the library would fill in grey. Trace messages (levels 0 and up) are ignored.
void OnMessage(j_common_ptr common, int level) {
    if (level < 0) {
        Fail(common);
    }
}

// The EXIF orientation (1 to 8) from an APP1 marker, or 1 when there is none.
int ExifOrientation(j_decompress_ptr cinfo) {
    for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1) {
            continue;
        }
        if (const int orientation = ExifOrientationIn(marker->data, marker->data_length)) {
            return orientation;
        }
    }
    return 1;
}

} // namespace

int ExifOrientationIn(const std::uint8_t* d, std::size_t n) {
    if (n < 14 || std::memcmp(d, "Exif\0\0", 6) != 0) {
        return 0;
    }
    const std::uint8_t* tiff = d + 6;
    const std::size_t size = n - 6;
    const bool little = tiff[0] == 'I';
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return at + 2 > size ? 0
               : little      ? tiff[at] | tiff[at + 1] << 8
                             : tiff[at] << 8 | tiff[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return at + 4 > size ? 0
               : little      ? u16(at) | u16(at + 2) << 16
                             : u16(at) << 16 | u16(at + 2);
    };
    const std::size_t ifd = u32(4);
    const std::uint32_t entries = u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (entry + 12 > size) {
            break;
        }
        if (u16(entry) == 0x0112) {
            const std::uint32_t value = u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 0;
}

std::int32_t JfifDotsPerInch(unsigned density, std::uint8_t unit) {
    const double dpi = unit == 2 ? density * 2.54 : density;
    return static_cast<std::int32_t>(std::nearbyint(dpi));
}

namespace {

// Chooses the scale a file is decoded at, in eighths (1 to 8), from the size of its whole upright
// image.
using ScaleChoice = std::function<int(std::int32_t width, std::int32_t height)>;

struct Decoded {
    DecodedPage page;           // the image at the chosen scale, or empty when rows were not kept
    std::int32_t fullWidth = 0; // of the whole upright image
    std::int32_t fullHeight = 0;
};

// Decodes every row of the file at `eighths` / 8 of its size (libjpeg's own scaling, which still
// decodes every coefficient, so damage anywhere is found). Rows are kept in the page's image, or,
// with `keepRows` false, decoded into one row and let go.
Decoded Decode(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone,
               const ScaleChoice& choose, bool keepRows) {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = Fail;
    errors.library.emit_message = OnMessage;
    // Everything below that can fail jumps back here; only plain values live across it.
    PageImage* volatile image = nullptr;
    if (setjmp(errors.jump) != 0) {
        delete image;
        jpeg_destroy_decompress(&cinfo);
        throw ImagingError(std::string("not a readable JPEG image: ") + errors.message);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // The saved markers live only until the decompression finishes.
    const int orientation = ExifOrientation(&cinfo);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_calc_output_dimensions(&cinfo);
    const std::int64_t fullWidth = cinfo.output_width;
    const std::int64_t fullHeight = cinfo.output_height;
    const bool across = orientation >= 5; // turned a quarter: width and height change places
    std::int32_t uprightWidth = 0;
    std::int32_t uprightHeight = 0;
    try {
        PageImage::CheckSize(fullWidth, fullHeight, PixelLayout::Bgr24);
        uprightWidth = static_cast<std::int32_t>(across ? fullHeight : fullWidth);
        uprightHeight = static_cast<std::int32_t>(across ? fullWidth : fullHeight);
        const int eighths = std::clamp(choose(uprightWidth, uprightHeight), 1, 8);
        if (eighths != 8) {
            cinfo.scale_num = static_cast<unsigned>(eighths);
            cinfo.scale_denom = 8;
            jpeg_calc_output_dimensions(&cinfo);
        }
        image = new PageImage(PageImage::ForOverwrite(
            static_cast<std::int32_t>(cinfo.output_width),
            keepRows ? static_cast<std::int32_t>(cinfo.output_height) : 1, PixelLayout::Bgr24));
    } catch (const std::exception& error) {
        delete image;
        jpeg_destroy_decompress(&cinfo);
        throw ImagingError(std::string("not a readable JPEG image: ") + error.what());
    }
    const std::int64_t width = cinfo.output_width;
    jpeg_start_decompress(&cinfo);
    // CMYK rows are four bytes a pixel: they are decoded into a row of their own.
    JSAMPLE* cmykRow = nullptr;
    if (cmyk) {
        cmykRow = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                             static_cast<JDIMENSION>(4 * width), 1)[0];
    }
    // Adobe's CMYK files store the inks inverted.
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* row =
            image->row(keepRows ? static_cast<std::int32_t>(cinfo.output_scanline) : 0);
        JSAMPROW target = cmyk ? cmykRow : row;
        jpeg_read_scanlines(&cinfo, &target, 1);
        if (cmyk && keepRows) {
            for (std::int64_t x = 0; x < width; ++x) {
                const JSAMPLE* p = cmykRow + 4 * x;
                // How much light each ink lets through.
                auto light = [inverted](JSAMPLE v) { return inverted ? v : 255u - v; };
                const unsigned k = light(p[3]);
                row[3 * x] = static_cast<std::uint8_t>(light(p[2]) * k / 255);
                row[3 * x + 1] = static_cast<std::uint8_t>(light(p[1]) * k / 255);
                row[3 * x + 2] = static_cast<std::uint8_t>(light(p[0]) * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    std::int32_t dpiX = dpiWhenNone;
    std::int32_t dpiY = dpiWhenNone;
    if (cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2) &&
        cinfo.X_density > 0 && cinfo.Y_density > 0) {
        dpiX = JfifDotsPerInch(cinfo.X_density, cinfo.density_unit);
        dpiY = JfifDotsPerInch(cinfo.Y_density, cinfo.density_unit);
    }
    jpeg_destroy_decompress(&cinfo);
    PageImage page = std::move(*image);
    delete image;
    if (across) {
        std::swap(dpiX, dpiY);
    }
    Decoded decoded;
    decoded.page =
        DecodedPage{keepRows ? Upright(std::move(page), orientation) : PageImage{}, dpiX, dpiY};
    decoded.fullWidth = uprightWidth;
    decoded.fullHeight = uprightHeight;
    return decoded;
}

} // namespace

DecodedPage ReadJpeg(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone) {
    return Decode(
               data, size, dpiWhenNone, [](std::int32_t, std::int32_t) { return 8; }, true)
        .page;
}

JpegFacts CheckJpeg(const std::uint8_t* data, std::size_t size, std::int32_t dpiWhenNone) {
    const Decoded decoded = Decode(
        data, size, dpiWhenNone, [](std::int32_t, std::int32_t) { return 1; }, false);
    return JpegFacts{decoded.fullWidth, decoded.fullHeight, decoded.page.resolutionX,
                     decoded.page.resolutionY};
}

PageImage ReadJpegToCover(const std::uint8_t* data, std::size_t size, std::int32_t width,
                          std::int32_t height) {
    // The smallest scale at which the image still covers the box it is to be fitted into.
    const auto cover = [width, height](std::int32_t fullWidth, std::int32_t fullHeight) {
        const double fit = std::min(static_cast<double>(width) / std::max(fullWidth, 1),
                                    static_cast<double>(height) / std::max(fullHeight, 1));
        return static_cast<int>(std::ceil(fit * 8 - 1e-9));
    };
    return std::move(Decode(data, size, 300, cover, true).page.image);
}

} // namespace folvane
