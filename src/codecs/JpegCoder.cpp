#include "JpegCoder.h"

#include "CodecError.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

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
    bool* abort;
    const std::function<void(int percent)>* progress; // empty: none asked for
    J_COLOR_SPACE colorSpace;
    JSAMPLE* cmykRow;                        // conversion row for the CMYK spaces, else nullptr
    const JpegMarkerSegment* const* markers; // in order of marker code, without APP14
    std::size_t markerCount;
    unsigned restartInterval; // MCUs between restart markers; 0: none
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

void ReportProgress(const JpegJob& job, std::int32_t rowsDone, std::int32_t height,
                    int& lastReported) {
    if (!*job.progress) {
        return;
    }
    const int percent = static_cast<int>(rowsDone * (100.0 / height));
    if (percent != lastReported) {
        lastReported = percent;
        (*job.progress)(percent);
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
    cinfo.restart_interval = job.restartInterval;

    jpeg_start_compress(&cinfo, TRUE);
    for (std::size_t i = 0; i < job.markerCount; ++i) {
        const JpegMarkerSegment& segment = *job.markers[i];
        jpeg_write_marker(&cinfo, segment.marker, segment.data.data(),
                          static_cast<unsigned int>(segment.data.size()));
    }

    int lastReported = -1;
    if (cmykInput) {
        for (std::int32_t y = 0; y < image.height && !*job.abort; ++y) {
            RowToCmyk(image.row(y), image.order, job.cmykRow, image.width);
            JSAMPROW row = job.cmykRow;
            jpeg_write_scanlines(&cinfo, &row, 1);
            ReportProgress(job, y + 1, image.height, lastReported);
        }
    } else {
        // A band of rows a call, as many as the library codes at once.
        JSAMPROW rows[kJpegRowsPerCall];
        for (std::int32_t y = 0; y < image.height && !*job.abort;) {
            const std::int32_t count = std::min(kJpegRowsPerCall, image.height - y);
            for (std::int32_t i = 0; i < count; ++i) {
                rows[i] = const_cast<JSAMPLE*>(image.row(y + i));
            }
            const JDIMENSION written =
                jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
            if (written == 0) {
                *job.abort = true; // cannot happen with our destination, which never waits
                break;
            }
            y += static_cast<std::int32_t>(written);
            ReportProgress(job, y, image.height, lastReported);
        }
    }
    if (!*job.abort) {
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

// Codes the whole of `image` into `out`, as one scan.
void EncodeWhole(ByteBuffer& out, const PageImageView& image, const JpegSettings& params,
                 J_COLOR_SPACE colorSpace, const std::vector<const JpegMarkerSegment*>& markers,
                 unsigned restartInterval, bool& abort,
                 const std::function<void(int percent)>& progress) {
    std::vector<JSAMPLE> cmykRow;
    if (colorSpace == JCS_CMYK || colorSpace == JCS_YCCK) {
        cmykRow.resize(4 * static_cast<std::size_t>(image.width));
    }
    // Room for as many bytes as the pixels have, which no coded page reaches: the buffer then
    // never moves, and only the part written is ever given memory by the system.
    out.reserve(out.size() +
                3 * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    std::vector<JOCTET> staging(kJpegStagingBytes);

    jpeg_compress_struct cinfo{};
    JpegErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = ExitWithError;
    errors.library.output_message = IgnoreMessage;
    errors.abort = &abort;
    StagingDestination destination{};
    destination.library.init_destination = StartDestination;
    destination.library.empty_output_buffer = EmptyDestination;
    destination.library.term_destination = TerminateDestination;
    destination.out = &out;
    destination.staging = staging.data();

    const JpegJob job{&image,         &params,        &abort,
                      &progress,      colorSpace,     cmykRow.empty() ? nullptr : cmykRow.data(),
                      markers.data(), markers.size(), restartInterval};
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

// A large page is coded in horizontal bands at once, on threads that would otherwise idle, and
// the bands are joined into one baseline scan with a restart marker between each two. A restart
// starts the coding afresh (no DC prediction carries over), which is what coding a band on its
// own does, so every block is coded exactly as a single pass codes it and the pixels decoded are
// the same. Each band holds the same whole number of MCU rows but the last, the restart interval
// is that many MCUs, and every band uses the same tables, which the defaults give only without
// optimised coding; progressive coding and smoothing (which looks across rows) code in one pass.
constexpr std::int32_t kLeastBandRows = 128; // a thinner band costs more to start than it saves

struct BandLayout {
    std::int32_t rowsPerBand = 0; // a whole number of MCU rows
    std::int32_t count = 0;
    unsigned restartInterval = 0; // the MCUs in a band
    int mcuWidth = 8;             // pixels, as the coding's sampling makes them
    int mcuHeight = 8;
};

std::optional<BandLayout> PlanBands(const PageImageView& image, const JpegSettings& params,
                                    J_COLOR_SPACE colorSpace, const EncoderContext& context) {
    if (context.helpers <= 0 || !context.startHelper || context.progress ||
        params.JpegProgressive || params.JpegOptimizeCoding || params.JpegSmoothing > 0) {
        return std::nullopt;
    }
    BandLayout bands;
    if (colorSpace == JCS_YCbCr) {
        bands.mcuWidth = params.JpegSubsampling == 2 ? 8 : 16;
        bands.mcuHeight = params.JpegSubsampling == 1 ? 16 : 8;
    } else if (colorSpace == JCS_YCCK) {
        bands.mcuWidth = bands.mcuHeight = 16; // the library samples its first component 2x2
    }
    const std::int64_t mcusPerRow = (image.width + bands.mcuWidth - 1) / bands.mcuWidth;
    const std::int32_t mcuRows = (image.height + bands.mcuHeight - 1) / bands.mcuHeight;
    const std::int32_t wanted =
        std::min<std::int32_t>(context.helpers + 1, image.height / kLeastBandRows);
    if (wanted < 2 || mcusPerRow > 65535) {
        return std::nullopt;
    }
    // The restart interval is a 16-bit count of MCUs.
    const auto mostMcuRows = static_cast<std::int32_t>(65535 / mcusPerRow);
    const std::int32_t mcuRowsPerBand = std::min((mcuRows + wanted - 1) / wanted, mostMcuRows);
    bands.rowsPerBand = mcuRowsPerBand * bands.mcuHeight;
    bands.count = (image.height + bands.rowsPerBand - 1) / bands.rowsPerBand;
    bands.restartInterval = static_cast<unsigned>(mcuRowsPerBand * mcusPerRow);
    if (bands.count < 2) {
        return std::nullopt;
    }
    return bands;
}

// The bands of one page, coded by whichever thread claims each first: the page's own and the
// helpers. The helpers share it, so a helper that starts after the page is done finds no band
// left and touches nothing else.
class BandedPage {
public:
    BandedPage(const PageImageView& image, const JpegSettings& params, J_COLOR_SPACE colorSpace,
               const std::vector<const JpegMarkerSegment*>& markers, const BandLayout& layout)
        : image_(image), params_(params), colorSpace_(colorSpace), markers_(markers),
          layout_(layout), coded_(static_cast<std::size_t>(layout.count)),
          failures_(static_cast<std::size_t>(layout.count)) {}

    // Codes bands until none is left unclaimed.
    void codeBands() noexcept {
        for (std::int32_t band = next_++; band < layout_.count; band = next_++) {
            codeBand(band);
            {
                const std::lock_guard lock(mutex_);
                ++done_;
            }
            bandDone_.notify_all();
        }
    }

    // Once every band is coded: the failure of the first band that failed, if any.
    const std::string* waitForBands() {
        std::unique_lock lock(mutex_);
        bandDone_.wait(lock, [this] { return done_ == layout_.count; });
        for (const std::optional<std::string>& failure : failures_) {
            if (failure) {
                return &*failure;
            }
        }
        return nullptr;
    }

    std::vector<ByteBuffer>& coded() { return coded_; }

private:
    void codeBand(std::int32_t band) noexcept {
        const auto index = static_cast<std::size_t>(band);
        const std::int32_t first = band * layout_.rowsPerBand;
        PageImageView rows = image_;
        rows.pixels = image_.row(first);
        rows.height = std::min(layout_.rowsPerBand, image_.height - first);
        bool abort = false;
        try {
            // Only the first band's header is kept, so only it carries the markers.
            EncodeWhole(coded_[index], rows, params_, colorSpace_,
                        band == 0 ? markers_ : std::vector<const JpegMarkerSegment*>{},
                        layout_.restartInterval, abort, {});
            if (abort) {
                failures_[index] = "a band of the page was coded short";
            }
        } catch (const std::exception& error) {
            failures_[index] = error.what();
        } catch (...) {
            failures_[index] = "a band of the page could not be coded";
        }
    }

    const PageImageView image_;
    const JpegSettings& params_;
    const J_COLOR_SPACE colorSpace_;
    const std::vector<const JpegMarkerSegment*>& markers_;
    const BandLayout layout_;
    std::vector<ByteBuffer> coded_;
    std::vector<std::optional<std::string>> failures_;
    std::atomic<std::int32_t> next_{0};
    std::mutex mutex_;
    std::condition_variable bandDone_;
    std::int32_t done_ = 0;
};

// Where the segments of a JPEG file that libjpeg wrote lie, up to its scan.
struct JpegFrame {
    std::size_t heightAt = 0; // the two bytes of the frame's height
    std::size_t scanAt = 0;   // the first byte of entropy-coded data
    int maxH = 0;             // the largest sampling factors of its components
    int maxV = 0;
};

std::optional<JpegFrame> FindFrame(const ByteBuffer& jpeg) {
    JpegFrame frame;
    std::size_t at = 2; // after SOI
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) {
            return std::nullopt;
        }
        if (marker == 0xC0 || marker == 0xC1) { // baseline or extended sequential frame
            if (length < 8) {
                return std::nullopt;
            }
            frame.heightAt = at + 5;
            const std::size_t components = jpeg[at + 9];
            if (length < 8 + 3 * components) {
                return std::nullopt;
            }
            for (std::size_t c = 0; c < components; ++c) {
                const std::uint8_t factors = jpeg[at + 11 + 3 * c];
                frame.maxH = std::max(frame.maxH, factors >> 4);
                frame.maxV = std::max(frame.maxV, factors & 0x0F);
            }
        }
        at += 2 + length;
        if (marker == 0xDA) { // start of scan
            frame.scanAt = at;
            break;
        }
    }
    const bool ends = jpeg.size() >= frame.scanAt + 2 && jpeg[jpeg.size() - 2] == 0xFF &&
                      jpeg[jpeg.size() - 1] == 0xD9;
    if (frame.scanAt == 0 || frame.heightAt == 0 || !ends) {
        return std::nullopt;
    }
    return frame;
}

// Appends the bands as one file: the first band's header with the page's height, each band's
// coded data after a restart marker of its own (the first after none), and the end. False, with
// nothing appended, when a band is not as the layout expects.
bool JoinBands(ByteBuffer& out, std::vector<ByteBuffer>& bands, const BandLayout& layout,
               std::int32_t height) {
    std::vector<JpegFrame> frames;
    std::size_t total = 0;
    for (const ByteBuffer& band : bands) {
        const std::optional<JpegFrame> frame = FindFrame(band);
        if (!frame || frame->maxH * 8 != layout.mcuWidth || frame->maxV * 8 != layout.mcuHeight) {
            return false;
        }
        frames.push_back(*frame);
        total += band.size();
    }
    ByteBuffer& first = bands.front();
    first[frames.front().heightAt] = static_cast<std::uint8_t>(height >> 8);
    first[frames.front().heightAt + 1] = static_cast<std::uint8_t>(height & 0xFF);
    out.reserve(out.size() + total);
    out.insert(out.end(), first.begin(), first.end() - 2); // without its end
    for (std::size_t b = 1; b < bands.size(); ++b) {
        out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>(0xD0 + ((b - 1) & 7)));
        const auto from = static_cast<std::ptrdiff_t>(frames[b].scanAt);
        out.insert(out.end(), bands[b].begin() + from, bands[b].end() - 2);
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return true;
}

// Codes the page in bands on the helpers and the calling thread; false, with nothing appended,
// when the bands could not be joined (the page is then coded in one pass).
bool EncodeInBands(ByteBuffer& out, const PageImageView& image, const JpegSettings& params,
                   J_COLOR_SPACE colorSpace, const std::vector<const JpegMarkerSegment*>& markers,
                   const BandLayout& layout, EncoderContext& context) {
    const auto page = std::make_shared<BandedPage>(image, params, colorSpace, markers, layout);
    const int helpers = std::min(context.helpers, layout.count - 1);
    for (int i = 0; i < helpers; ++i) {
        context.startHelper([page] { page->codeBands(); });
    }
    page->codeBands();
    if (const std::string* failure = page->waitForBands()) {
        context.abort = true;
        throw EJpegException(*failure);
    }
    const bool joined = JoinBands(out, page->coded(), layout, image.height);
    page->coded().clear(); // a helper that starts late may hold the page a while longer
    return joined;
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
    std::vector<const JpegMarkerSegment*> markers;
    for (const JpegMarkerSegment& segment : params.JpegMarkers) {
        if (segment.marker != JPEG_APP0 + 14) {
            markers.push_back(&segment);
        }
    }
    std::stable_sort(markers.begin(), markers.end(),
                     [](const auto* a, const auto* b) { return a->marker < b->marker; });
    if (const std::optional<BandLayout> bands =
            PlanBands(colourImage, params, colorSpace, context)) {
        if (EncodeInBands(out, colourImage, params, colorSpace, markers, *bands, context)) {
            return;
        }
    }
    EncodeWhole(out, colourImage, params, colorSpace, markers, 0, context.abort, context.progress);
}

} // namespace folvane
