// Our coders against the reference libraries on the same sample pages, in one run. After the
// usual table, prints each pair's ratio (ours / reference; below 1 means faster).
#include "RunTimesReporter.h"
#include "codecs/FaxCoder.h"
#include "codecs/JpegCoder.h"
#include "codecs/LzwCoder.h"
#include "codecs/RunLengthCoder.h"
#include "pdf/PdfWriter.h"
#include "support/JpegReference.h"
#include "support/TestSupport.h"
#include "support/TiffReference.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <sys/resource.h>

namespace folvane {
namespace {

using test::TiffCoding;

const PageImage& SamplePage(const std::string& name) {
    // Pages stay for the life of the process. Map nodes do not move, so a reference handed out
    // earlier stays valid when another name is added.
    static std::map<std::string, PageImage> pages;
    auto it = pages.find(name);
    if (it == pages.end()) {
        it = pages.emplace(name, test::ReadPbm(test::TestDataPath(name))).first;
    }
    return it->second;
}

const PageImage& ColourPage() {
    static const PageImage page = [] {
        const test::DecodedJpeg decoded =
            test::DecodeJpeg(test::ReadFileBytes(test::TestDataPath("colour.jpg")));
        PageImage image(decoded.width, decoded.height, PixelLayout::Bgr24);
        image.pixels().assign(decoded.pixels.begin(), decoded.pixels.end());
        // Exchanges the first and third byte of each pixel to suit Bgr24: 10 20 30 becomes 30 20
        // 10. The step of three runs over the whole buffer, so it counts on rows without padding.
        for (std::size_t i = 0; i + 2 < image.pixels().size(); i += 3) {
            std::swap(image.pixels()[i], image.pixels()[i + 2]);
        }
        return image;
    }();
    return page;
}

// The last two values are bits per sample and samples per pixel: 1 and 1 for a 1-bit page, 8 and 3
// for anything else. The page's own pixel pointer is passed on, so the page must outlive the
// result.
test::RasterRows Raster(const PageImage& page) {
    return {page.pixels().data(), page.width(), page.height(), page.isOneBit() ? 1 : 8,
            page.isOneBit() ? 1 : 3};
}

void OursG4(benchmark::State& state, const std::string& name) {
    const PageImage& page = SamplePage(name);
    for (auto _ : state) {
        const ByteBuffer out = test::CodeFaxPage(page, EncodeG4Row);
        // Keeps the optimiser from treating the coded page as unused.
        benchmark::DoNotOptimize(out.data());
        state.counters["bytes"] = static_cast<double>(out.size());
    }
}

void ReferenceG4(benchmark::State& state, const std::string& name) {
    const PageImage& page = SamplePage(name);
    for (auto _ : state) {
        state.counters["bytes"] =
            static_cast<double>(test::TiffEncodeToMemory(Raster(page), TiffCoding::G4));
    }
}

void OursLzw(benchmark::State& state, const std::string& name) {
    const PageImage& page = SamplePage(name);
    for (auto _ : state) {
        // The buffer and coder state are made anew in each iteration, so every pass codes a
        // complete page from the start and pays for its own allocations.
        ByteBuffer out;
        LzwCoderStatePtr lzw;
        for (std::int32_t y = 0; y < page.height(); ++y) {
            EncodeLzwRow(page.row(y), page.rowBytes(), out, lzw);
        }
        // The call without a row ends the stream, using the state carried through the rows. It has
        // to come after the last row and before the size is read.
        EncodeLzwRow(nullptr, 0, out, lzw);
        benchmark::DoNotOptimize(out.data());
        state.counters["bytes"] = static_cast<double>(out.size());
    }
}

void ReferenceLzw(benchmark::State& state, const std::string& name) {
    const PageImage& page = SamplePage(name);
    for (auto _ : state) {
        state.counters["bytes"] =
            static_cast<double>(test::TiffEncodeToMemory(Raster(page), TiffCoding::Lzw));
    }
}

void OursRunLength(benchmark::State& state, const std::string& name) {
    const PageImage& page = SamplePage(name);
    for (auto _ : state) {
        ByteBuffer out;
        // The whole pixel buffer goes in as one stretch, unlike the LZW loop, which feeds rows.
        EncodeRunLength(page.pixels().data(), page.pixels().size(), out);
        benchmark::DoNotOptimize(out.data());
        state.counters["bytes"] = static_cast<double>(out.size());
    }
}

void ReferenceRunLength(benchmark::State& state, const std::string& name) {
    const PageImage& page = SamplePage(name);
    for (auto _ : state) {
        state.counters["bytes"] =
            static_cast<double>(test::TiffEncodeToMemory(Raster(page), TiffCoding::PackBits));
    }
}

// Both JPEG benchmarks take their settings from here; with different qualities their times and
// sizes would not be comparable.
PageParams JpegSettings() {
    PageParams params;
    params.JpegQuality = 60;
    return params;
}

void OursJpeg(benchmark::State& state) {
    const PageImage& page = ColourPage();
    const PageParams params = JpegSettings();
    for (auto _ : state) {
        ByteBuffer out;
        bool abort = false;
        EncoderContext context{{}, abort};
        EncodeJpeg(out, page.view(), params, context);
        state.counters["bytes"] = static_cast<double>(out.size());
    }
}

void ReferenceJpeg(benchmark::State& state) {
    const PageImage& page = ColourPage();
    const PageParams params = JpegSettings();
    for (auto _ : state) {
        state.counters["bytes"] =
            static_cast<double>(test::LibjpegDirect(page.view(), params).size());
    }
}

double PeakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. It is the high-water mark of the
    // whole process, including benchmarks that ran earlier; filter to one benchmark to see its own
    // peak.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A document of 100 text pages coded and written to memory, as Save PDF does.
void HundredPageDocument(benchmark::State& state) {
    const PageImage& page = SamplePage("text-1.pbm");
    for (auto _ : state) {
        auto writer = PDFBeginDocument();
        bool abort = false;
        PageParams first;
        for (int i = 0; i < 100; ++i) {
            PageParams params;
            // Letter paper in points: 8.5 by 11 inches at 72 points to the inch.
            params.PaperWidth = 612;
            params.PaperHeight = 792;
            EncoderContext context{{}, abort};
            PDFAddPage(*writer, page.view(), params, context);
            if (i == 0) {
                first = params;
            }
        }
        MemoryOutputStream out;
        // The writer is moved away here, so all pages must have been added before. The parameters
        // of page one go along with it.
        PDFEndDocument(std::move(writer), out, first);
        state.counters["file_MB"] = static_cast<double>(out.bytes().size()) / 1e6;
    }
    state.counters["peak_MiB"] = PeakMemoryMiB();
}

void Register() {
    for (const std::string name :
         {"text-1.pbm", "scantext.pbm", "blank.pbm", "halftone-fs.pbm", "halftone-od.pbm"}) {
        benchmark::RegisterBenchmark(("G4/ours/" + name).c_str(), OursG4, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("G4/reference/" + name).c_str(), ReferenceG4, name)
            ->Unit(benchmark::kMillisecond);
    }
    for (const std::string name : {"text-1.pbm", "halftone-fs.pbm"}) {
        benchmark::RegisterBenchmark(("LZW/ours/" + name).c_str(), OursLzw, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LZW/reference/" + name).c_str(), ReferenceLzw, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RunLength/ours/" + name).c_str(), OursRunLength, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RunLength/reference/" + name).c_str(), ReferenceRunLength,
                                     name)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("JPEG/ours/colour.jpg", OursJpeg)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("JPEG/reference/colour.jpg", ReferenceJpeg)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Document/100 text pages", HundredPageDocument)
        ->Unit(benchmark::kMillisecond);
}

// Our time against the reference's for each pair of the same name.
void PrintRatios(const std::map<std::string, double>& times) {
    std::printf("\nratio ours / reference (CPU time)\n");
    for (const auto& [name, time] : times) {
        const auto slash = name.find("/ours/");
        if (slash == std::string::npos) {
            continue;
        }
        // "/ours/" has six characters. In LZW/ours/text-1.pbm it starts at 3, so the page name
        // starts at 9 and the partner is LZW/reference/text-1.pbm.
        const std::string reference =
            name.substr(0, slash) + "/reference/" + name.substr(slash + 6);
        // A partner left out by a benchmark filter simply gives no line.
        if (const auto it = times.find(reference); it != times.end()) {
            std::printf("  %-32s %.2f\n", name.c_str(), time / it->second);
        }
    }
    if (const auto it = times.find("Document/100 text pages"); it != times.end()) {
        // The divisor is the page count of the loop in HundredPageDocument, and the two must
        // change together: 250 ms for the document prints 2.50.
        std::printf("\n100-page document: %.2f ms per page\n", it->second / 100);
    }
}

} // namespace
} // namespace folvane

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    folvane::Register();
    // CPU time, as the heading in PrintRatios says.
    folvane::RunTimesReporter reporter(folvane::RunTimesReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    folvane::PrintRatios(reporter.times());
    benchmark::Shutdown();
    return 0;
}
