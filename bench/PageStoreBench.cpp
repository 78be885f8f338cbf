// How the page store should pack pages: for 1-bit pages our Group 4 coder (read back with
// libtiff's decoder) against zstd, lz4 and the raw bits; for colour pages zstd and lz4 at a few
// levels against the raw bytes. Then the whole store write (pack, write, flush to disk) and
// read-back of a page against that page's own coding for the PDF, and a session of colour pages
// through the store against the store's former way (one flush per page and record, zstd alone).
// The `bytes` counter is the packed size. Run with the store folder on the disk that will hold it
// (TMPDIR).
#include "codecs/FaxCoder.h"
#include "codecs/JpegCoder.h"
#include "document/PageFile.h"
#include "document/PageStore.h"
#include "document/SessionJournal.h"
#include "imaging/JpegReader.h"
#include "pdf/PdfWriter.h"
#include "support/JpegReference.h"
#include "support/TestSupport.h"
#include "support/TiffReference.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <lz4.h>
#include <lz4hc.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

extern char** environ;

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

// KeptJpeg: the page's own JPEG file kept as it came (the sample file, for the colour page).
enum class Packer { G4, Zstd1, Zstd3, Zstd9, Lz4, Lz4Hc9, Raw, Rows, RowBands, RowBits, KeptJpeg };

const ByteBuffer& SampleJpeg() {
    static const ByteBuffer file = test::ReadFileBytes(test::TestDataPath("colour.jpg"));
    return file;
}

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
    case Packer::Rows:
        return EncodePageFile(page, PageCodec::RowsZstd);
    case Packer::RowBands:
        return EncodePageFile(page, PageCodec::RowBands);
    case Packer::RowBits:
        return EncodePageFile(page, PageCodec::RowBits);
    case Packer::KeptJpeg:
        return EncodeJpegPageFile({page.width(), page.height(), page.layout()}, SampleJpeg());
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
    case Packer::Rows:
    case Packer::RowBands:
    case Packer::RowBits:
    case Packer::KeptJpeg: {
        const PageImage back = DecodePageFile(packed.data(), packed.size());
        out.assign(back.pixels().begin(), back.pixels().end());
        break;
    }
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
    // A kept JPEG file gives back what it decodes to, which is what the page is then.
    const PageImage expected = packer == Packer::KeptJpeg
                                   ? ReadJpeg(SampleJpeg().data(), SampleJpeg().size(), 300).image
                                   : page;
    if (packer != Packer::G4 && out != expected.pixels()) {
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

// A session of `pages` colour pages as the document stores them: through the store's packers
// and writer, with one flush for all the pages and records queued at once. Against it, the
// store as it was: each page packed by zstd alone, written and flushed, then its record written
// and flushed, one page after the other.
void StoreSession(benchmark::State& state, bool grouped) {
    const auto pages = static_cast<std::size_t>(state.range(0));
    const auto page = std::make_shared<const PageImage>(Sample("colour.jpg"));
    const QString root = QString::fromStdString(StoreFolder() + "/folvane-bench-sessions");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        if (grouped) {
            PageStore store(root);
            for (std::size_t i = 1; i <= pages; ++i) {
                JournalRecord record;
                record.page.id = i;
                record.page.file = store.newPageFile(i, i);
                store.writePage(std::move(record), page, i);
            }
            store.waitForWrites();
            store.endSession();
            store.waitForWrites();
        } else {
            const std::string folder = StoreFolder() + "/folvane-bench-session";
            ::mkdir(folder.c_str(), 0700);
            const int journal = ::open((folder + "/journal").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            for (std::size_t i = 1; i <= pages; ++i) {
                const ByteBuffer file = EncodePageFile(*page, PageCodec::Zstd);
                bytes = file.size();
                const std::string path = folder + "/page-" + std::to_string(i) + ".fvp";
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                benchmark::DoNotOptimize(::write(fd, file.data(), file.size()));
                ::fsync(fd);
                ::close(fd);
                const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
                ::fsync(dir);
                ::close(dir);
                JournalRecord record;
                record.page.id = i;
                record.page.file = path;
                const ByteBuffer encoded = EncodeJournalRecord(record);
                benchmark::DoNotOptimize(::write(journal, encoded.data(), encoded.size()));
                ::fdatasync(journal);
            }
            ::close(journal);
            std::filesystem::remove_all(folder);
        }
    }
    if (grouped) {
        bytes = EncodePageFile(*page).size();
    }
    state.counters["bytes_per_page"] = static_cast<double>(bytes);
    state.counters["share_of_raw"] =
        static_cast<double>(bytes) / static_cast<double>(page->pixels().size());
    state.counters["pages_per_s"] = benchmark::Counter(
        static_cast<double>(pages * state.iterations()), benchmark::Counter::kIsRate);
}

// `folvane recover` of a session of 200 colour pages against `folvane pdf` of the same pages as
// files, each run as a child with its wall time and peak memory: pages from pixels (the store
// packs them; `folvane pdf` reads a PPM file) or loaded from a JPEG file (the store keeps the
// file's bytes; `folvane pdf` reads that JPEG file). The session is made by the store's own writer
// (its files are links to one page file, its journal names each) in a child process, so that this
// process stays small: a child's peak counts its parent's memory.
enum class StoredAs { Pixels, Jpeg };

struct RecoverSetup {
    std::string work;
    std::string source; // the page as a file for `folvane pdf`
    int pages = 0;
};

RecoverSetup MakeRecoverSetup(StoredAs kind) {
    RecoverSetup made;
    made.pages = 200;
    made.work = StoreFolder() + "/folvane-bench-recover";
    std::filesystem::remove_all(made.work);
    std::filesystem::create_directories(made.work + "/config");
    made.source = made.work + (kind == StoredAs::Jpeg ? "/colour.jpg" : "/colour.ppm");
    const pid_t maker = ::fork();
    if (maker == 0) {
        const PageImage& page = Sample("colour.jpg");
        ByteBuffer file;
        if (kind == StoredAs::Jpeg) {
            test::WriteFileBytes(made.source, SampleJpeg());
            file = EncodeJpegPageFile({page.width(), page.height(), page.layout()}, SampleJpeg());
        } else {
            ByteBuffer ppm;
            const std::string header = "P6\n" + std::to_string(page.width()) + " " +
                                       std::to_string(page.height()) + "\n255\n";
            ppm.insert(ppm.end(), header.begin(), header.end());
            for (std::int32_t y = 0; y < page.height(); ++y) {
                const std::uint8_t* row = page.row(y);
                for (std::int32_t x = 0; x < page.width(); ++x) {
                    ppm.insert(ppm.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
                }
            }
            test::WriteFileBytes(made.source, ppm);
            file = EncodePageFile(page);
        }
        const std::string sessions = made.work + "/data/Kestu/folvane/sessions";
        std::filesystem::create_directories(sessions);
        ::chmod(sessions.c_str(), 0700);
        const std::string folder = sessions + "/session-bench";
        ::mkdir(folder.c_str(), 0700);
        test::WriteFileBytes(folder + "/page.fvp", file);
        ByteBuffer journal(std::begin(kJournalMagic), std::end(kJournalMagic));
        for (int i = 1; i <= made.pages; ++i) {
            JournalRecord record;
            record.index = i - 1;
            record.page.id = static_cast<PageId>(i);
            record.page.file = "page-" + std::to_string(i) + "-1.fvp";
            record.page.width = page.width();
            record.page.height = page.height();
            record.page.layout = page.layout();
            const std::string link = folder + "/" + record.page.file;
            ::link((folder + "/page.fvp").c_str(), link.c_str());
            const ByteBuffer bytes = EncodeJournalRecord(record);
            journal.insert(journal.end(), bytes.begin(), bytes.end());
        }
        ::unlink((folder + "/page.fvp").c_str());
        test::WriteFileBytes(folder + "/journal", journal);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(maker, &status, 0);
    ::setenv("XDG_DATA_HOME", (made.work + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (made.work + "/config").c_str(), 1);
    return made;
}

// The session of the last kind asked for, made again when the kind changes.
const RecoverSetup& RecoverSetupFor(StoredAs kind) {
    static std::optional<StoredAs> madeFor;
    static RecoverSetup setup;
    if (madeFor != kind) {
        setup = MakeRecoverSetup(kind);
        madeFor = kind;
    }
    return setup;
}

void RecoverAgainstPdf(benchmark::State& state, StoredAs kind, bool recover) {
    const RecoverSetup& setup = RecoverSetupFor(kind);
    std::vector<std::string> arguments = {FOLVANE_BINARY, recover ? "recover" : "pdf", "-o",
                                          setup.work + "/out.pdf"};
    if (!recover) {
        arguments.insert(arguments.end(), static_cast<std::size_t>(setup.pages), setup.source);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    double peak = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        int status = -1;
        rusage usage{};
        if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            ::wait4(child, &status, 0, &usage);
        }
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the command failed");
            return;
        }
        peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    state.counters["peak_MiB"] = peak;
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
          {"rows", Packer::Rows},
          {"row bands", Packer::RowBands},
          {"row bits", Packer::RowBits},
          {"kept jpeg", Packer::KeptJpeg},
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
    for (const auto& [label, kind] :
         {std::pair{"", StoredAs::Pixels}, std::pair{"kept jpeg/", StoredAs::Jpeg}}) {
        for (const bool recover : {true, false}) {
            const std::string name = std::string("Recover/colour.jpg/") + label + "200/" +
                                     (recover ? "folvane recover" : "folvane pdf");
            benchmark::RegisterBenchmark(name.c_str(), RecoverAgainstPdf, kind, recover)
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("StoreSession/colour.jpg/flush-per-page-zstd1", StoreSession,
                                 false)
        ->Arg(20)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("StoreSession/colour.jpg/store", StoreSession, true)
        ->Arg(20)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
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
