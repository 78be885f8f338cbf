#include "JpegCoder.h"

#include "CodecError.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace folvane {
namespace {

struct JpegErrorManager {
    jpeg_error_mgr library;
    std::jmp_buf jump;
    bool* abort;
    char message[JMSG_LENGTH_MAX];
};

void ExitWithError(j_common_ptr common) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(common->err);
    (*common->err->format_message)(common, errors->message);
    *errors->abort = true;
    std::longjmp(errors->jump, 1);
}

void IgnoreMessage(j_common_ptr) {}

// The output buffer behind libjpeg's destination: a fixed staging area emptied into the growing
// buffer whenever it fills up and once at the end.
struct StagingDestination {
    jpeg_destination_mgr library;
    ByteBuffer* out;
    JOCTET* staging;
};

bool AppendStaged(StagingDestination& destination, std::size_t count) noexcept {
    try {
        destination.out->insert(destination.out->end(), destination.staging,
                                destination.staging + count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void StartDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<StagingDestination*>(cinfo->dest);
    destination->library.next_output_byte = destination->staging;
    destination->library.free_in_buffer = kJpegStagingBytes;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<StagingDestination*>(cinfo->dest);
    if (!AppendStaged(*destination, kJpegStagingBytes)) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    }
    StartDestination(cinfo);
    return TRUE;
}

void TerminateDestination(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<StagingDestination*>(cinfo->dest);
    const std::size_t used = kJpegStagingBytes - destination->library.free_in_buffer;
    if (!AppendStaged(*destination, used)) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 2);
    }
}

J_COLOR_SPACE LibraryColorSpace(TJpegColorSpace space) {
    switch (space) {
    case JpegRgb:
        return JCS_RGB;
    case JpegGrayscale:
        return JCS_GRAYSCALE;
    case JpegYCbCr:
        return JCS_YCbCr;
    case JpegCmyk:
        return JCS_CMYK;
    case JpegYcck:
        return JCS_YCCK;
    }
    throw CodecError("unknown JPEG colour space " + std::to_string(static_cast<int>(space)));
}

J_DCT_METHOD LibraryDctMethod(std::uint8_t method) {
    switch (method) {
    case 1:
        return JDCT_IFAST;
    case 2:
        return JDCT_FLOAT;
    default:
        return JDCT_ISLOW;
    }
}

UINT16 Density(std::int32_t dotsPerInch) {
    if (dotsPerInch <= 0) {
        return 300;
    }
    return static_cast<UINT16>(std::min<std::int32_t>(dotsPerInch, 65535));
}

constexpr std::int32_t kJpegRowsPerCall = 16; // the tallest band of rows one coding step takes

// Everything the compression frame needs, prepared outside it.
struct JpegJob {
    const PageImageView* image;
    const JpegSettings* settings;
    EncoderContext* context;
    J_COLOR_SPACE colorSpace;
    JSAMPLE* cmykRow;                        // conversion row for the CMYK spaces, else nullptr
    const JpegMarkerSegment* const* markers; // in order of marker code, without APP14
    std::size_t markerCount;
};

void RowToCmyk(const std::uint8_t* pixel, ColourOrder order, JSAMPLE* cmyk, std::int32_t width) {
    const int red = order == ColourOrder::RedFirst ? 0 : 2;
    for (std::int32_t x = 0; x < width; ++x, pixel += 3, cmyk += 4) {
        cmyk[0] = static_cast<JSAMPLE>(255 - pixel[red]);
        cmyk[1] = static_cast<JSAMPLE>(255 - pixel[1]);
        cmyk[2] = static_cast<JSAMPLE>(255 - pixel[2 - red]);
        cmyk[3] = 0;
    }
}

void ReportProgress(EncoderContext& context, std::int32_t rowsDone, std::int32_t height,
                    int& lastReported) {
    if (!context.progress) {
        return;
    }
    const int percent = static_cast<int>(rowsDone * (100.0 / height));
    if (percent != lastReported) {
        lastReported = percent;
        context.progress(percent);
    }
}

// The frame libjpeg may jump back into: it holds nothing with a destructor, so the jump skips
// no clean-up. Returns false when the library reported an error.
bool CompressFrame(jpeg_compress_struct& cinfo, JpegErrorManager& errors,
                   StagingDestination& destination, const JpegJob& job) {
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &destination.library;

    const PageImageView& image = *job.image;
    const JpegSettings& params = *job.settings;
    const bool cmykInput = job.colorSpace == JCS_CMYK || job.colorSpace == JCS_YCCK;
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    // The library reads the rows in the view's order itself.
    cinfo.input_components = cmykInput ? 4 : 3;
    cinfo.in_color_space = cmykInput                              ? JCS_CMYK
                           : image.order == ColourOrder::RedFirst ? JCS_RGB
                                                                  : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, job.colorSpace);

    cinfo.density_unit = 1;
    cinfo.X_density = Density(params.ResolutionX);
    cinfo.Y_density = Density(params.ResolutionY);
    cinfo.dct_method = LibraryDctMethod(params.JpegDctMethod);
    cinfo.optimize_coding = params.JpegOptimizeCoding ? TRUE : FALSE;
    cinfo.smoothing_factor = std::clamp(params.JpegSmoothing, 0, 100);
    jpeg_set_quality(&cinfo, params.JpegQuality, TRUE);
    if (job.colorSpace == JCS_YCbCr) {
        const int horizontal = params.JpegSubsampling == 2 ? 1 : 2;
        const int vertical = params.JpegSubsampling == 1 ? 2 : 1;
        cinfo.comp_info[0].h_samp_factor = horizontal;
        cinfo.comp_info[0].v_samp_factor = vertical;
        for (int c = 1; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    } else if (job.colorSpace == JCS_CMYK) {
        cinfo.write_JFIF_header = TRUE;
    }
    if (params.JpegProgressive) {
        jpeg_simple_progression(&cinfo);
    }

    jpeg_start_compress(&cinfo, TRUE);
    for (std::size_t i = 0; i < job.markerCount; ++i) {
        const JpegMarkerSegment& segment = *job.markers[i];
        jpeg_write_marker(&cinfo, segment.marker, segment.data.data(),
                          static_cast<unsigned int>(segment.data.size()));
    }

    int lastReported = -1;
    if (cmykInput) {
        for (std::int32_t y = 0; y < image.height && !job.context->abort; ++y) {
            RowToCmyk(image.row(y), image.order, job.cmykRow, image.width);
            JSAMPROW row = job.cmykRow;
            jpeg_write_scanlines(&cinfo, &row, 1);
            ReportProgress(*job.context, y + 1, image.height, lastReported);
        }
    } else {
        // A band of rows a call, as many as the library codes at once.
        JSAMPROW rows[kJpegRowsPerCall];
        for (std::int32_t y = 0; y < image.height && !job.context->abort;) {
            const std::int32_t count = std::min(kJpegRowsPerCall, image.height - y);
            for (std::int32_t i = 0; i < count; ++i) {
                rows[i] = const_cast<JSAMPLE*>(image.row(y + i));
            }
            const JDIMENSION written =
                jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
            if (written == 0) {
                job.context->abort = true; // cannot happen with our destination, which never waits
                break;
            }
            y += static_cast<std::int32_t>(written);
            ReportProgress(*job.context, y, image.height, lastReported);
        }
    }
    if (!job.context->abort) {
        jpeg_finish_compress(&cinfo);
    }
    return true;
}

// 1-bit pages are coded from a 24-bit copy: paper white, ink black.
std::vector<std::uint8_t> ExpandToBgr(const PageImageView& image) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(image.width);
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(image.height));
    for (std::int32_t y = 0; y < image.height; ++y) {
        ExpandOneBitRow(image.row(y), pixels.data() + rowBytes * static_cast<std::size_t>(y),
                        image.width);
    }
    return pixels;
}

} // namespace

void EncodeJpeg(ByteBuffer& out, const PageImageView& image, const JpegSettings& params,
                EncoderContext& context) {
    if (image.isEmpty()) {
        context.abort = true;
        return;
    }
    std::vector<std::uint8_t> expanded;
    PageImageView colourImage = image;
    if (image.isOneBit()) {
        expanded = ExpandToBgr(image);
        colourImage = PageImageView{image.width, image.height, PixelLayout::Bgr24,
                                    3 * static_cast<std::size_t>(image.width), expanded.data()};
    }
    const J_COLOR_SPACE colorSpace = LibraryColorSpace(params.JpegColorSpace);
    std::vector<JSAMPLE> cmykRow;
    if (colorSpace == JCS_CMYK || colorSpace == JCS_YCCK) {
        cmykRow.resize(4 * static_cast<std::size_t>(image.width));
    }
    // Room for as many bytes as the pixels have, which no coded page reaches: the buffer then
    // never moves, and only the part written is ever given memory by the system.
    out.reserve(out.size() +
                3 * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    std::vector<JOCTET> staging(kJpegStagingBytes);
    std::vector<const JpegMarkerSegment*> markers;
    for (const JpegMarkerSegment& segment : params.JpegMarkers) {
        if (segment.marker != JPEG_APP0 + 14) {
            markers.push_back(&segment);
        }
    }
    std::stable_sort(markers.begin(), markers.end(),
                     [](const auto* a, const auto* b) { return a->marker < b->marker; });

    jpeg_compress_struct cinfo{};
    JpegErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = ExitWithError;
    errors.library.output_message = IgnoreMessage;
    errors.abort = &context.abort;
    StagingDestination destination{};
    destination.library.init_destination = StartDestination;
    destination.library.empty_output_buffer = EmptyDestination;
    destination.library.term_destination = TerminateDestination;
    destination.out = &out;
    destination.staging = staging.data();

    const JpegJob job{&colourImage,
                      &params,
                      &context,
                      colorSpace,
                      cmykRow.empty() ? nullptr : cmykRow.data(),
                      markers.data(),
                      markers.size()};
    bool completed = false;
    try {
        completed = CompressFrame(cinfo, errors, destination, job);
    } catch (...) {
        jpeg_destroy_compress(&cinfo);
        throw;
    }
    jpeg_destroy_compress(&cinfo);
    if (!completed) {
        throw EJpegException(errors.message);
    }
}

} // namespace folvane
