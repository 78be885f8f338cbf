// The frame converter on whole letter pages at 300 dpi, as a scanner sends them in lines of
// 64 KiB reads, next to the floor: a plain copy of the same bytes into a page.

#include "scan/sane/FrameConverter.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

using folvane::sane::FrameConverter;
using folvane::sane::FrameFormat;
using folvane::sane::FrameParameters;

// Builds one frame of fixed synthetic bytes outside the timed loop, then times either a new
// FrameConverter fed in chunks or a single memcpy into a new page. Both count the raw input bytes
// as processed, so their bytes per second compare directly. The registrations at the end choose
// the format, depth and output.
constexpr int kWidth = 2550;
constexpr int kLines = 3300;
constexpr std::size_t kRead = 64 * 1024;

FrameParameters Frame(FrameFormat format, int depth) {
    FrameParameters p;
    p.format = format;
    p.depth = depth;
    p.pixelsPerLine = kWidth;
    const int channels = format == FrameFormat::Rgb ? 3 : 1;
    // Rounds a line up to whole bytes: 1-bit gives (2550 + 7) / 8 = 319, colour (61200 + 7) / 8 =
    // 7650.
    p.bytesPerLine = (kWidth * channels * depth + 7) / 8;
    p.lines = kLines;
    return p;
}

std::vector<std::uint8_t> Data(const FrameParameters& p) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(p.bytesPerLine) * kLines);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Keeps bits 24 to 31 of the product, so the data varies yet is the same in each run: i =
        // 1 gives 158, i = 2 gives 60.
        data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    }
    return data;
}

void Convert(benchmark::State& state, FrameFormat format, int depth, bool oneBit) {
    const FrameParameters p = Frame(format, depth);
    const std::vector<std::uint8_t> data = Data(p);
    for (auto _ : state) {
        FrameConverter converter;
        converter.setOneBitOutput(oneBit);
        converter.beginFrame(p);
        // Chunks ignore line ends: 65536 bytes is about 8.6 colour lines, so lines arrive cut in
        // two. A colour page's last chunk is the 13640 bytes left.
        for (std::size_t at = 0; at < data.size(); at += kRead) {
            converter.addData(data.data() + at, std::min(kRead, data.size() - at));
        }
        converter.endFrame();
        benchmark::DoNotOptimize(converter.takePage());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void CopyFloor(benchmark::State& state, FrameFormat format, int depth) {
    const FrameParameters p = Frame(format, depth);
    const std::vector<std::uint8_t> data = Data(p);
    for (auto _ : state) {
        folvane::PageImage page = folvane::PageImage::ForOverwrite(
            kWidth, kLines,
            depth == 1 ? folvane::PixelLayout::OneBit : folvane::PixelLayout::Bgr24);
        // The smaller size keeps the copy inside both buffers should their lengths differ.
        std::memcpy(page.pixels().data(), data.data(), std::min(page.pixels().size(), data.size()));
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK_CAPTURE(Convert, Colour, FrameFormat::Rgb, 8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyFloor, Colour, FrameFormat::Rgb, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, Grey, FrameFormat::Gray, 8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, OneBit, FrameFormat::Gray, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyFloor, OneBit, FrameFormat::Gray, 1)->Unit(benchmark::kMillisecond);
// Feeds the same bytes as Grey; only setOneBitOutput differs.
BENCHMARK_CAPTURE(Convert, GreyThresholded, FrameFormat::Gray, 8, true)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
