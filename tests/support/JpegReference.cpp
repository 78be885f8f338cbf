/*
 * Calls libjpeg directly to give tests a reference: one function compresses an image with fixed
 * colour and sampling choices, the other decompresses bytes into pixels and header values. In
 * decoding, a fatal libjpeg error jumps back into DecodeFrame, which reports false, and DecodeJpeg
 * throws only after it has released the decompressor.
 */
#include "JpegReference.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <stdexcept>

namespace folvane::test {
namespace {

// The libjpeg part must stay the first member, because Jump casts the library's pointer to it back
// to the whole struct.
struct ErrorJump {
    jpeg_error_mgr library;
    std::jmp_buf jump;
};

// An error_exit handler must not return to libjpeg, so this one leaves by the jump.
void Jump(j_common_ptr common) {
    std::longjmp(reinterpret_cast<ErrorJump*>(common->err)->jump, 1);
}

} // namespace

ByteBuffer LibjpegDirect(const PageImageView& image, const PageParams& params) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // A null pointer and size 0 make libjpeg allocate and grow the buffer itself; the caller then
    // has to free it.
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &memory, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(params.ResolutionX == 0 ? 300 : params.ResolutionX);
    cinfo.Y_density = static_cast<UINT16>(params.ResolutionY == 0 ? 300 : params.ResolutionY);
    jpeg_set_quality(&cinfo, params.JpegQuality, TRUE);
    // Brightness is sampled at twice the colour density both ways. This has to follow
    // jpeg_set_colorspace, which sets the factors anew.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    jpeg_start_compress(&cinfo, TRUE);
    ByteBuffer rgb(3 * static_cast<std::size_t>(image.width));
    for (std::int32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* bgr = image.row(y);
        for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x) {
            rgb[3 * x] = bgr[3 * x + 2];
            rgb[3 * x + 1] = bgr[3 * x + 1];
            rgb[3 * x + 2] = bgr[3 * x];
        }
        JSAMPROW row = rgb.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    ByteBuffer result(memory, memory + size);
    std::free(memory);
    return result;
}

namespace {
// Decodes inside a frame that holds nothing with a destructor, so the error jump is safe.
bool DecodeFrame(jpeg_decompress_struct& cinfo, ErrorJump& errors, const ByteBuffer& jpeg,
                 DecodedJpeg& out, std::uint8_t* (*grow)(DecodedJpeg&, std::size_t)) {
    // The first pass returns 0 and goes on; Jump comes back here with 1.
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.components = cinfo.output_components;
    out.densityUnit = cinfo.density_unit;
    out.densityX = cinfo.X_density;
    out.densityY = cinfo.Y_density;
    const std::size_t rowBytes =
        static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.components);
    // Resizing goes through a function pointer to keep the vector work out of this frame. A 60 x
    // 40 image with 3 components needs 180 * 40 = 7200 bytes.
    std::uint8_t* pixels = grow(out, rowBytes * static_cast<std::size_t>(out.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each read advances output_scanline, which moves both the row address and the loop.
        JSAMPROW row = pixels + rowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}
} // namespace

DecodedJpeg DecodeJpeg(const ByteBuffer& jpeg) {
    jpeg_decompress_struct cinfo{};
    ErrorJump errors{};
    cinfo.err = jpeg_std_error(&errors.library);
    // Must follow jpeg_std_error, which fills in its own error_exit.
    errors.library.error_exit = Jump;
    DecodedJpeg out;
    const bool ok = DecodeFrame(cinfo, errors, jpeg, out, [](DecodedJpeg& d, std::size_t n) {
        d.pixels.resize(n);
        return d.pixels.data();
    });
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        throw std::runtime_error("libjpeg cannot decode the data");
    }
    return out;
}

} // namespace folvane::test
