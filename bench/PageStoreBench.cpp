// How the page store should pack pages: for 1-bit pages our Group 4 coder (read back with
// libtiff's decoder) against zstd, lz4 and the raw bits; for colour pages zstd and lz4 at a few
// levels against the raw bytes. Then the whole store write (pack, write, flush to disk) and
// read-back of a page against that page's own coding for the PDF. The `bytes` counter is the
// packed size. Run with the store folder on the disk that will hold it (TMPDIR).
#include "codecs/FaxCoder.h"
#include "codecs/JpegCoder.h"
#include "document/PageFile.h"
#include "document/PageStore.h"
#include "pdf/PdfWriter.h"
#include "support/JpegReference.h"
#include "support/TestSupport.h"
#include "support/TiffReference.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <lz4hc.h>
#include <map>
#include <unistd.h>
#include <zstd.h>

namespace folvane {
namespace {

const PageImage& Sample(const std::string& name) {
    static std::map<std::string, PageImage> pages;
    auto it = pages.find(name);
    if (it == pages.end()) {
        PageImage image;
        if (name == "colour.jpg") {
            const test::DecodedJpeg decoded =
                test::DecodeJpeg(test::ReadFileBytes(test::TestDataPath(name)));
            image = PageImage(decoded.width, decoded.height, PixelLayout::Bgr24);
            image.pixels().assign(decoded.pixels.begin(), decoded.pixels.end());
        } else {
            image = test::ReadPbm(test::TestDataPath(name));
        }
        it = pages.emplace(name, std::move(image)).first;
    }
    return it->second;
}

enum class Packer { G4, Zstd1, Zstd3, Zstd9, Lz4, Lz4Hc9, Raw };

ByteBuffer Pack(const PageImage& page, Packer packer) {
    const PixelBuffer& pixels = page.pixels();
    ByteBuffer out;
    switch (packer) {
    case Packer::G4:
        return test::CodeFaxPage(page, EncodeG4Row);
    case Packer::Zstd1:
    case Packer::Zstd3:
    case Packer::Zstd9: {
        const int level = packer == Packer::Zstd1 ? 1 : packer == Packer::Zstd3 ? 3 : 9;
        out.resize(ZSTD_compressBound(pixels.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), pixels.data(), pixels.size(), level));
        return out;
    }
    case Packer::Lz4:
    case Packer::Lz4Hc9: {
        out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(pixels.size()))));
        const char* from = reinterpret_cast<const char*>(pixels.data());
        char* to = reinterpret_cast<char*>(out.data());
        const int size = static_cast<int>(pixels.size());
        const int capacity = static_cast<int>(out.size());
        out.resize(static_cast<std::size_t>(packer == Packer::Lz4
                                                ? LZ4_compress_default(from, to, size, capacity)
                                                : LZ4_compress_HC(from, to, size, capacity, 9)));
        return out;
    }
    case Packer::Raw:
        return ByteBuffer(pixels.begin(), pixels.end());
    }
    return out;
}

void Unpack(const ByteBuffer& packed, const PageImage& page, Packer packer, ByteBuffer& out) {
    out.resize(page.pixels().size());
    switch (packer) {
    case Packer::G4:
        out = test::TiffDecode(packed, page.width(), page.height(), 1, 1, test::TiffCoding::G4);
        break;
    case Packer::Zstd1:
    case Packer::Zstd3:
    case Packer::Zstd9:
        ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size());
        break;
    case Packer::Lz4:
    case Packer::Lz4Hc9:
        LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                            reinterpret_cast<char*>(out.data()), static_cast<int>(packed.size()),
                            static_cast<int>(out.size()));
        break;
    case Packer::Raw:
        out = packed;
        break;
    }
}

void PackPage(benchmark::State& state, const std::string& name, Packer packer) {
    const PageImage& page = Sample(name);
    ByteBuffer packed;
    for (auto _ : state) {
        packed = Pack(page, packer);
        benchmark::DoNotOptimize(packed.data());
    }
    state.counters["bytes"] = static_cast<double>(packed.size());
    state.counters["ratio"] =
        static_cast<double>(page.pixels().size()) / static_cast<double>(packed.size());
}

void UnpackPage(benchmark::State& state, const std::string& name, Packer packer) {
    const PageImage& page = Sample(name);
    const ByteBuffer packed = Pack(page, packer);
    ByteBuffer out;
    for (auto _ : state) {
        Unpack(packed, page, packer, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (packer != Packer::G4 && out != page.pixels()) {
        state.SkipWithError("the page did not come back as it was");
    }
}

std::string StoreFolder() {
    const char* temp = std::getenv("TMPDIR");
    return std::string(temp != nullptr ? temp : "/tmp");
}

// What the store's writer does for one page: pack, write a new file, flush it to disk.
void StoreWrite(benchmark::State& state, const std::string& name) {
    const PageImage& page = Sample(name);
    const std::string path = StoreFolder() + "/folvane-bench-page.fvp";
    for (auto _ : state) {
        const ByteBuffer file = EncodePageFile(page);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        benchmark::DoNotOptimize(::write(fd, file.data(), file.size()));
        ::fsync(fd);
        ::close(fd);
        state.counters["bytes"] = static_cast<double>(file.size());
    }
    ::unlink(path.c_str());
}

void StoreRead(benchmark::State& state, const std::string& name) {
    const PageImage& page = Sample(name);
    const std::string path = StoreFolder() + "/folvane-bench-page.fvp";
    test::WriteFileBytes(path, EncodePageFile(page));
    for (auto _ : state) {
        const SharedPageImage back = PageStore::LoadPage(QString::fromStdString(path), 0);
        benchmark::DoNotOptimize(back.get());
    }
    ::unlink(path.c_str());
}

// The page's own coding for the PDF: Group 4 for 1-bit pages, JPEG at quality 60 otherwise.
void PdfCoding(benchmark::State& state, const std::string& name) {
    const PageImage& page = Sample(name);
    for (auto _ : state) {
        auto writer = PDFBeginDocument();
        PageParams params;
        params.PageCompression = page.isOneBit() ? CompressG4 : CompressJpeg;
        params.JpegQuality = 60;
        bool abort = false;
        EncoderContext context{{}, abort};
        PDFAddPage(*writer, page.view(), params, context);
        benchmark::DoNotOptimize(writer.get());
    }
}

void Register() {
    const std::vector<std::pair<std::string, std::vector<std::pair<const char*, Packer>>>> sets = {
        {"text-1.pbm",
         {{"g4", Packer::G4},
          {"zstd1", Packer::Zstd1},
          {"zstd3", Packer::Zstd3},
          {"lz4", Packer::Lz4},
          {"raw", Packer::Raw}}},
        {"scantext.pbm", {{"g4", Packer::G4}, {"zstd1", Packer::Zstd1}, {"lz4", Packer::Lz4}}},
        {"halftone-fs.pbm", {{"g4", Packer::G4}, {"zstd1", Packer::Zstd1}, {"lz4", Packer::Lz4}}},
        {"colour.jpg",
         {{"zstd1", Packer::Zstd1},
          {"zstd3", Packer::Zstd3},
          {"zstd9", Packer::Zstd9},
          {"lz4", Packer::Lz4},
          {"lz4hc9", Packer::Lz4Hc9},
          {"raw", Packer::Raw}}},
    };
    for (const auto& [name, packers] : sets) {
        for (const auto& [label, packer] : packers) {
            benchmark::RegisterBenchmark(("Pack/" + name + "/" + label).c_str(), PackPage, name,
                                         packer)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Unpack/" + name + "/" + label).c_str(), UnpackPage, name,
                                         packer)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const std::string name : {"text-1.pbm", "halftone-fs.pbm", "colour.jpg"}) {
        benchmark::RegisterBenchmark(("Store/write/" + name).c_str(), StoreWrite, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Store/read/" + name).c_str(), StoreRead, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("PdfCoding/" + name).c_str(), PdfCoding, name)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace
} // namespace folvane

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    folvane::Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
