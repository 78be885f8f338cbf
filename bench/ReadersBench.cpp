// Our image readers against Qt's on the same files in memory, in one run: ours decode straight
// into the page layouts; Qt's only decode into Qt's own image, with no conversion at all. Prints
// each pair's ratio (ours / Qt; below 1 means faster) and the peak memory.
#include "RunTimesReporter.h"
#include "imagefiles/ImageFileReader.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <sys/resource.h>

namespace folvane {
namespace {

// Registers two benchmarks per sample file, one for each reader, and pairs their times by name
// once they have run. Files() builds the samples in memory on first use, before the timed loop of
// the benchmark that asks first, so disk reads and encoding are not timed. The names in main must
// be keys of that map and carry the prefixes PrintRatios looks for. Peak memory is ru_maxrss, in
// KiB on Linux, a high-water mark of the whole process: it never falls, so later benchmarks
// include earlier peaks.
double PeakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The sample pages in the formats a user hands over, made once.
const std::map<std::string, QByteArray>& Files() {
    static const std::map<std::string, QByteArray> files = [] {
        std::map<std::string, QByteArray> made;
        auto bytesOf = [](const std::filesystem::path& path) {
            const ByteBuffer bytes = test::ReadFileBytes(path);
            // Copies the bytes, since the buffer they come from ends with this call.
            return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<qsizetype>(bytes.size()));
        };
        made["colour.jpg"] = bytesOf(test::TestDataPath("colour.jpg"));
        made["text-1.pbm"] = bytesOf(test::TestDataPath("text-1.pbm"));
        const PageImage text = test::ReadPbm(test::TestDataPath("text-1.pbm"));
        test::TempDir dir;
        const std::string tif = dir.file("text.tif").string();
        test::TiffPage g4;
        g4.width = static_cast<std::uint32_t>(text.width());
        g4.height = static_cast<std::uint32_t>(text.height());
        g4.bitsPerSample = 1;
        g4.samplesPerPixel = 1;
        g4.photometric = PHOTOMETRIC_MINISBLACK;
        g4.compression = COMPRESSION_CCITTFAX4;
        g4.rowsPerStrip = static_cast<std::uint32_t>(text.height());
        g4.rows.assign(text.pixels().begin(), text.pixels().end());
        test::WriteTiffFile(tif, {g4});
        made["text-1-g4.tif"] = bytesOf(tif);
        // Needs colour.jpg already in the map, as operator[] would otherwise insert an empty
        // entry. The PNG is encoded from the decoded JPEG, so both show the same picture.
        const QImage colour = QImage::fromData(made["colour.jpg"]);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        colour.save(&png, "PNG");
        made["colour.png"] = png.data();
        return made;
    }();
    return files;
}

void Ours(benchmark::State& state, const std::string& name) {
    const QByteArray& file = Files().at(name);
    for (auto _ : state) {
        std::size_t pixels = 0;
        // The callback adds up the buffer size of each page handed over, giving DoNotOptimize a
        // result that depends on the decoding.
        ReadImageBytes(reinterpret_cast<const std::uint8_t*>(file.constData()),
                       static_cast<std::size_t>(file.size()), QString::fromStdString(name), {},
                       [&pixels](DecodedPage page) { pixels += page.image.pixels().size(); });
        benchmark::DoNotOptimize(pixels);
    }
    state.counters["peak_MiB"] = PeakMemoryMiB();
}

void Qt(benchmark::State& state, const std::string& name) {
    // Zero lifts Qt's limit on the memory of one image, so a large page is not refused.
    QImageReader::setAllocationLimit(0);
    const QByteArray& file = Files().at(name);
    for (auto _ : state) {
        QBuffer buffer;
        // Shares the file's bytes instead of copying them. It must come before open, as QBuffer
        // ignores setData once open.
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QImage image = reader.read();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["peak_MiB"] = PeakMemoryMiB();
}

// Our readers' time against Qt's decoding alone, file by file.
void PrintRatios(const std::map<std::string, double>& times) {
    std::printf("\nratio ours / Qt's decoding alone (wall time)\n");
    for (const auto& [name, time] : times) {
        if (name.rfind("Read/ours/", 0) != 0) {
            continue;
        }
        // 10 is the length of "Read/ours/", so "Read/ours/colour.jpg" leaves "colour.jpg", looked
        // up as "Read/qt/colour.jpg". 12 ms against 16 ms prints 0.75; a file without a Qt time is
        // left out.
        const std::string file = name.substr(10);
        if (const auto it = times.find("Read/qt/" + file); it != times.end()) {
            std::printf("  %-24s %.2f\n", file.c_str(), time / it->second);
        }
    }
}

} // namespace
} // namespace folvane

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // Qt's image plugins
    benchmark::Initialize(&argc, argv);
    for (const std::string name : {"colour.jpg", "colour.png", "text-1.pbm", "text-1-g4.tif"}) {
        benchmark::RegisterBenchmark(("Read/ours/" + name).c_str(), folvane::Ours, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Read/qt/" + name).c_str(), folvane::Qt, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    folvane::RunTimesReporter reporter(folvane::RunTimesReporter::Clock::Wall);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    folvane::PrintRatios(reporter.times());
    benchmark::Shutdown();
    return 0;
}
