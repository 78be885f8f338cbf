// The whole pipeline, file to file, on the sample pages: `folvane pdf` against the tools a user
// would pick instead (tiffcp then tiff2pdf, and one cjpeg per page), all in the same run, for
// 1-bit and colour documents of 1, 24 and 200 pages. Each tool runs as a child process; its wall
// time and peak memory (from the child's resource usage) are recorded. Afterwards prints the
// ratios, the time per stage of our pipeline (summed over the workers) and how soon the window
// paints with 200 colour pages on its command line and its longest stall while they load and
// while they are saved, with the window thread's longest event at those times.
//
// The comparisons need tiffcp, tiff2pdf and cjpeg (scripts/install-deps.sh --bench); without
// them they are skipped with a message.
#include "RunTimesReporter.h"
#include "app/TFormScan.h"
#include "document/ImageFilesPdf.h"
#include "document/PageStore.h"
#include "settings/SettingsValues.h"
#include "support/JpegReference.h"
#include "support/TestSupport.h"
#include "support/TiffFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace folvane {
namespace {

std::string gFolvane; // the program, beside this benchmark's build folder
test::TempDir* gWork = nullptr;

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

// Runs one program with its output thrown away; the time is the wall time of the child.
ChildRun SpawnAndWait(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    ChildRun run;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) == child) {
            run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// A child's peak memory counts the memory of whoever started it, so the programs are started by
// a small process forked before this one grows: it reads argument lists from one pipe and
// answers each with the run's figures on another.
struct Spawner {
    int commands = -1;
    int answers = -1;
};
Spawner gSpawner;

bool ReadAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = write(fd, bytes, size);
        if (put <= 0) {
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

void StartSpawner() {
    int toSpawner[2];
    int fromSpawner[2];
    if (pipe(toSpawner) != 0 || pipe(fromSpawner) != 0) {
        return;
    }
    const pid_t spawner = fork(); // still single-threaded and small here
    if (spawner == 0) {
        close(toSpawner[1]);
        close(fromSpawner[0]);
        for (;;) {
            std::uint32_t count = 0;
            if (!ReadAll(toSpawner[0], &count, sizeof count)) {
                _exit(0);
            }
            std::vector<std::string> arguments(count);
            for (std::string& argument : arguments) {
                std::uint32_t length = 0;
                ReadAll(toSpawner[0], &length, sizeof length);
                argument.resize(length);
                ReadAll(toSpawner[0], argument.data(), length);
            }
            const ChildRun run = SpawnAndWait(arguments);
            WriteAll(fromSpawner[1], &run, sizeof run);
        }
    }
    close(toSpawner[0]);
    close(fromSpawner[1]);
    gSpawner = {toSpawner[1], fromSpawner[0]};
}

ChildRun RunChild(const std::vector<std::string>& arguments) {
    if (gSpawner.commands < 0) {
        return SpawnAndWait(arguments);
    }
    const auto count = static_cast<std::uint32_t>(arguments.size());
    WriteAll(gSpawner.commands, &count, sizeof count);
    for (const std::string& argument : arguments) {
        const auto length = static_cast<std::uint32_t>(argument.size());
        WriteAll(gSpawner.commands, &length, sizeof length);
        WriteAll(gSpawner.commands, argument.data(), length);
    }
    ChildRun run;
    ReadAll(gSpawner.answers, &run, sizeof run);
    return run;
}

bool HaveTool(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The sample pages in the forms the tools read: a 1-bit page as PBM and as TIFF, the colour page
// as PPM and as uncompressed TIFF, all 2550 x 3300 at 300 dpi.
struct Samples {
    std::string textPbm, textTif, colourPpm, colourTif;
};

// Uncompressed, in strips of 64 rows.
void WriteTiff(const std::string& path, const PageImage& page) {
    test::TiffPage tiff = test::TiffPageOf(page);
    tiff.rowsPerStrip = 64;
    test::WriteTiffFile(path, {tiff});
}

const Samples& SamplePages() {
    static const Samples samples = [] {
        Samples s;
        s.textPbm = test::TestDataPath("text-1.pbm").string();
        s.textTif = gWork->file("text.tif").string();
        WriteTiff(s.textTif, test::ReadPbm(s.textPbm));
        const test::DecodedJpeg colour =
            test::DecodeJpeg(test::ReadFileBytes(test::TestDataPath("colour.jpg")));
        s.colourPpm = gWork->file("colour.ppm").string();
        {
            FILE* ppm = std::fopen(s.colourPpm.c_str(), "wb");
            std::fprintf(ppm, "P6\n%d %d\n255\n", colour.width, colour.height);
            std::fwrite(colour.pixels.data(), 1, colour.pixels.size(), ppm);
            std::fclose(ppm);
        }
        PageImage bgr(colour.width, colour.height, PixelLayout::Bgr24);
        for (std::int32_t y = 0; y < colour.height; ++y) {
            CopySwappingRedAndBlue(colour.pixels.data() +
                                       bgr.rowBytes() * static_cast<std::size_t>(y),
                                   bgr.row(y), colour.width);
        }
        s.colourTif = gWork->file("colour.tif").string();
        WriteTiff(s.colourTif, bgr);
        return s;
    }();
    return samples;
}

std::vector<std::string> Repeat(const std::string& file, int times) {
    return std::vector<std::string>(static_cast<std::size_t>(times), file);
}

// Times one way of making the document; `steps` are run one after another as one job.
void Measure(benchmark::State& state, const std::vector<std::vector<std::string>>& steps) {
    double peak = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (const auto& step : steps) {
            const ChildRun run = RunChild(step);
            if (!run.ok) {
                state.SkipWithError(("failed: " + step.front()).c_str());
                return;
            }
            seconds += run.seconds;
            peak = std::max(peak, run.peakMiB);
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_MiB"] = peak;
}

std::vector<std::string> Ours(const std::string& page, int pages, const std::string& jobs) {
    std::vector<std::string> arguments = {gFolvane, "pdf"};
    if (!jobs.empty()) {
        arguments.insert(arguments.end(), {"--jobs", jobs});
    }
    arguments.insert(arguments.end(), {"-o", gWork->file("ours.pdf").string()});
    const auto files = Repeat(page, pages);
    arguments.insert(arguments.end(), files.begin(), files.end());
    return arguments;
}

std::vector<std::vector<std::string>> TiffTools(const std::string& tif, int pages, bool oneBit) {
    std::vector<std::string> copy = {"tiffcp", "-c", oneBit ? "g4" : "jpeg:60"};
    const auto files = Repeat(tif, pages);
    copy.insert(copy.end(), files.begin(), files.end());
    const std::string joined = gWork->file("joined.tif").string();
    copy.push_back(joined);
    return {copy, {"tiff2pdf", "-o", gWork->file("tiff2pdf.pdf").string(), joined}};
}

std::vector<std::vector<std::string>> CjpegPerPage(const std::string& ppm, int pages) {
    std::vector<std::vector<std::string>> steps;
    for (int i = 0; i < pages; ++i) {
        steps.push_back({"cjpeg", "-quality", "60", "-outfile",
                         gWork->file("page" + std::to_string(i) + ".jpg").string(), ppm});
    }
    return steps;
}

void Register() {
    const bool tiffTools = HaveTool("tiffcp") && HaveTool("tiff2pdf");
    const bool cjpeg = HaveTool("cjpeg");
    if (!tiffTools) {
        std::printf("tiffcp/tiff2pdf not found: their comparisons are skipped "
                    "(scripts/install-deps.sh --bench installs them)\n");
    }
    if (!cjpeg) {
        std::printf("cjpeg not found: its comparison is skipped "
                    "(scripts/install-deps.sh --bench installs it)\n");
    }
    const Samples& s = SamplePages();
    for (const int pages : {1, 24, 200}) {
        const std::string n = std::to_string(pages);
        const int iterations = pages == 200 ? 1 : 5;
        auto add = [&](const std::string& name, std::vector<std::vector<std::string>> steps) {
            benchmark::RegisterBenchmark(name.c_str(), Measure, std::move(steps))
                ->UseManualTime()
                ->Iterations(iterations)
                ->Unit(benchmark::kMillisecond);
        };
        add("colour/" + n + "/ours tif", {Ours(s.colourTif, pages, "")});
        add("colour/" + n + "/ours tif jobs 1", {Ours(s.colourTif, pages, "1")});
        if (tiffTools) {
            add("colour/" + n + "/tiffcp+tiff2pdf", TiffTools(s.colourTif, pages, false));
        }
        add("colour/" + n + "/ours ppm", {Ours(s.colourPpm, pages, "")});
        add("colour/" + n + "/ours ppm jobs 1", {Ours(s.colourPpm, pages, "1")});
        if (cjpeg) {
            add("colour/" + n + "/cjpeg per page", CjpegPerPage(s.colourPpm, pages));
        }
        add("text/" + n + "/ours tif", {Ours(s.textTif, pages, "")});
        add("text/" + n + "/ours tif jobs 1", {Ours(s.textTif, pages, "1")});
        if (tiffTools) {
            add("text/" + n + "/tiffcp+tiff2pdf", TiffTools(s.textTif, pages, true));
        }
        add("text/" + n + "/ours pbm", {Ours(s.textPbm, pages, "")});
    }
}

// Our command's wall time against the other tools' on the same documents.
void PrintRatios(const std::map<std::string, double>& times) {
    std::printf("\nwall time ratio, ours / theirs (below 1: we are faster)\n");
    const std::pair<const char*, const char*> pairs[] = {
        {"ours tif", "tiffcp+tiff2pdf"},
        {"ours tif jobs 1", "tiffcp+tiff2pdf"},
        {"ours ppm", "cjpeg per page"},
        {"ours ppm jobs 1", "cjpeg per page"},
    };
    for (const char* kind : {"colour", "text"}) {
        for (const int pages : {1, 24, 200}) {
            const std::string prefix = std::string(kind) + "/" + std::to_string(pages) + "/";
            for (const auto& [ours, theirs] : pairs) {
                const auto a = times.find(prefix + ours);
                const auto b = times.find(prefix + theirs);
                if (a != times.end() && b != times.end()) {
                    std::printf("  %-24s %-16s vs %-16s %.2f\n", prefix.c_str(), ours, theirs,
                                a->second / b->second);
                }
            }
        }
    }
}

// Our pipeline in this process, to see where its time goes.
void PrintStageSplit() {
    const Samples& s = SamplePages();
    std::printf("\ntime per stage of `folvane pdf`, 24 pages, summed over the workers (ms)\n");
    std::printf("  %-22s %8s %8s %8s %8s %8s\n", "document", "wall", "read", "prepare", "code",
                "write");
    for (const auto& [name, page] :
         {std::pair{"colour tif", s.colourTif}, std::pair{"colour ppm", s.colourPpm},
          std::pair{"text tif", s.textTif}, std::pair{"text pbm", s.textPbm}}) {
        for (const int jobs : {0, 1}) {
            ImageFilesPdfRequest request;
            for (const std::string& file : Repeat(page, 24)) {
                request.images << QString::fromStdString(file);
            }
            request.output = QString::fromStdString(gWork->file("split.pdf").string());
            request.choices.jpegQuality = 60;
            WorkerPool pool(jobs > 0 ? jobs : WorkerPool::DefaultThreadCount());
            PipelineStats stats;
            PipelineOptions options;
            options.stats = &stats;
            QElapsedTimer wall;
            wall.start();
            WriteImageFilesAsPdf(request, pool, options);
            auto ms = [](const std::atomic<std::int64_t>& ns) {
                return static_cast<double>(ns.load()) * 1e-6;
            };
            std::printf("  %-22s %8lld %8.0f %8.0f %8.0f %8.0f\n",
                        (std::string(name) + (jobs == 1 ? ", jobs 1" : "")).c_str(),
                        static_cast<long long>(wall.elapsed()), ms(stats.readNs),
                        ms(stats.prepareNs), ms(stats.codeNs), ms(stats.writeNs));
        }
    }
}

std::int64_t ThreadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Times every event the window thread handles, keeping the longest: whether the thread was
// working (its own CPU time) or waiting tells a stall's cause apart.
class TimedApplication final : public QApplication {
public:
    struct Longest {
        std::int64_t wallUs = 0;
        std::int64_t cpuUs = 0;
        int type = 0;
        std::string receiver;
    };

    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (nested_ > 0 || QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        ++nested_;
        const int type = event->type(); // the event may be gone afterwards
        const char* name = receiver->metaObject()->className();
        const std::int64_t cpu = ThreadCpuMicroseconds();
        QElapsedTimer wall;
        wall.start();
        const bool handled = QApplication::notify(receiver, event);
        const std::int64_t wallUs = wall.nsecsElapsed() / 1000;
        if (wallUs > longest.wallUs) {
            longest = {wallUs, ThreadCpuMicroseconds() - cpu, type, name};
        }
        --nested_;
        return handled;
    }
    static void Print(const Longest& event, const char* when) {
        std::printf("  longest event %s: %.1f ms, %.1f ms of it on the CPU (type %d, to %s)\n",
                    when, static_cast<double>(event.wallUs) / 1000,
                    static_cast<double>(event.cpuUs) / 1000, event.type, event.receiver.c_str());
    }

    Longest longest;

private:
    int nested_ = 0;
};

// The window with 200 colour pages to load, as `folvane page...` starts it: with a page store,
// which takes the pages in as they come.
void PrintWindowStart(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    TimedApplication app(argc, argv);
    SettingsValues values;
    class Quiet final : public Prompts {
        Answer askOkCancel(QWidget*, const QString&, const QString&) override { return {}; }
        Answer askYesNo(QWidget*, const QString&, const QString&) override { return {}; }
        void tell(QWidget*, const QString&) override {}
        QString askSaveFile(QWidget*, const QString&) override {
            return QString::fromStdString(gWork->file("window.pdf").string());
        }
        QString askFolder(QWidget*, const QString&) override { return {}; }
        void openFile(const QString&, std::function<void()>) override {}
    } prompts;
    TFormScan window(values, prompts);
    window.attachPageStore(
        std::make_shared<PageStore>(QString::fromStdString(gWork->file("sessions").string())));
    qint64 firstPaint = -1;
    class PaintWatch final : public QObject {
    public:
        PaintWatch(qint64& at, QElapsedTimer& clock) : at_(at), clock_(clock) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && at_ < 0) {
                at_ = clock_.elapsed();
            }
            return false;
        }

    private:
        qint64& at_;
        QElapsedTimer& clock_;
    } watch(firstPaint, sinceStart);
    window.installEventFilter(&watch);
    window.show();
    QStringList files;
    for (const std::string& file : Repeat(SamplePages().colourPpm, 200)) {
        files << QString::fromStdString(file);
    }
    qint64 longestStall = 0;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
    // A loop of our own: QApplication::quit would first try to close the window, which asks
    // whether to save its unsaved pages and so stays open.
    QEventLoop wait;
    QElapsedTimer loading;
    app.longest = {};
    window.loadImageFiles(files, [&](const QStringList&) { wait.quit(); });
    loading.start();
    sinceTick.start();
    probe.start();
    wait.exec();
    const qint64 loaded = loading.elapsed();
    const qint64 loadStall = longestStall;
    const TimedApplication::Longest loadEvent = std::exchange(app.longest, {});

    // Then Save PDF of the 200 pages, with the same probe.
    longestStall = 0;
    QElapsedTimer saving;
    saving.start();
    sinceTick.restart();
    window.SpeedButton2Click();
    QTimer done;
    done.setInterval(5);
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!window.saving()) {
            wait.quit();
        }
    });
    done.start();
    wait.exec();
    std::printf("\nwindow with 200 colour pages to load: first paint after %lld ms, all pages "
                "in after %lld ms, longest stall of the window thread %lld ms\n"
                "Save PDF of them: %lld ms, longest stall of the window thread %lld ms\n",
                static_cast<long long>(firstPaint), static_cast<long long>(loaded),
                static_cast<long long>(loadStall), static_cast<long long>(saving.elapsed()),
                static_cast<long long>(longestStall));
    TimedApplication::Print(loadEvent, "while loading");
    TimedApplication::Print(app.longest, "while saving");
}

} // namespace
} // namespace folvane

int main(int argc, char** argv) {
    folvane::StartSpawner();
    folvane::test::TempDir work;
    folvane::gWork = &work;
    folvane::gFolvane = FOLVANE_BINARY;
    benchmark::Initialize(&argc, argv);
    folvane::Register();
    folvane::RunTimesReporter reporter(folvane::RunTimesReporter::Clock::Wall);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    folvane::PrintRatios(reporter.times());
    if (std::getenv("FOLVANE_BENCH_NO_SPLIT") == nullptr) {
        folvane::PrintStageSplit();
    }
    if (std::getenv("FOLVANE_BENCH_NO_WINDOW") == nullptr) {
        folvane::PrintWindowStart(argc, argv);
    }
    benchmark::Shutdown();
    return 0;
}
