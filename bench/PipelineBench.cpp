// The whole pipeline, file to file, on the sample pages: `folvane pdf` against the tools a user
// would pick instead (tiffcp then tiff2pdf, and one cjpeg per page), all in the same run, for
// 1-bit and colour documents of 1, 24 and 200 pages. Each tool runs as a child process; its wall
// time and peak memory (from the child's resource usage) are recorded. Afterwards prints the
// ratios, the time per stage of our pipeline (summed over the workers) and how soon the window
// paints with 200 colour pages on its command line and its longest stall while they load and
// while they are saved, with the window thread's longest event at those times.
//
// The comparisons need tiffcp, tiff2pdf, cjpeg, and for scanning scanimage and img2pdf
// (scripts/install-deps.sh --bench); without them they are skipped with a message.
#include "RunTimesReporter.h"
#include "TimedApplication.h"
#include "app/FreedMemory.h"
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
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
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
    int killedStep = -1; // the step that ran past the time limit and was killed, if one did
};

// How long one child may run before it is taken as hung: SANE's test backend, for one, now and
// then never returns from a call, and a benchmark waiting for it would never end. Generous, as
// the longest step takes a few seconds; FOLVANE_BENCH_CHILD_LIMIT sets it in seconds.
double ChildTimeLimitSeconds() {
    const char* limit = std::getenv("FOLVANE_BENCH_CHILD_LIMIT");
    const double seconds = limit != nullptr ? std::atof(limit) : 0;
    return seconds > 0 ? seconds : 60;
}

// Reaps a child that has ended, waiting for one until the deadline: its pid, 0 when the deadline
// came first, -1 when there is none. SIGCHLD is blocked, so it waits for the signal itself.
pid_t WaitForChild(int& status, rusage& usage, std::chrono::steady_clock::time_point deadline) {
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    for (;;) {
        const pid_t ended = wait4(-1, &status, WNOHANG, &usage);
        if (ended != 0) {
            return ended;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return 0;
        }
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                               static_cast<long>(nanoseconds % 1000000000)};
        sigtimedwait(&childEnded, nullptr, &timeout);
    }
}

// Runs the programs, at most `atOnce` at a time, each with its output thrown away; the time is
// the wall time from the first start to the last end, the peak the largest child's. Each child
// leads a process group of its own: one that outlives the time limit is killed with whatever it
// started, as are the others still running, and the run fails.
ChildRun SpawnAndWait(const std::vector<std::vector<std::string>>& steps, std::size_t atOnce) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t childEnded;
    sigset_t before;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &childEnded, &before);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(ChildTimeLimitSeconds()));
    const auto start = std::chrono::steady_clock::now();
    ChildRun run;
    run.ok = true;
    std::size_t next = 0;
    struct Running {
        int step;
        std::chrono::steady_clock::time_point deadline;
    };
    std::map<pid_t, Running> running;
    while (next < steps.size() || !running.empty()) {
        if (next < steps.size() && running.size() < std::max<std::size_t>(atOnce, 1)) {
            std::vector<char*> argv;
            for (const std::string& argument : steps[next]) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            pid_t child = 0;
            if (posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ) == 0) {
                running[child] = {static_cast<int>(next), std::chrono::steady_clock::now() + limit};
            } else {
                run.ok = false;
            }
            ++next;
            continue;
        }
        const auto first = std::min_element(running.begin(), running.end(), [](auto& a, auto& b) {
            return a.second.deadline < b.second.deadline;
        });
        int status = 0;
        rusage usage{};
        const pid_t ended = WaitForChild(status, usage, first->second.deadline);
        if (ended < 0) {
            run.ok = false;
            break;
        }
        if (ended == 0) {
            // Past its limit: it and everything still running go, and no further step starts.
            run.ok = false;
            run.killedStep = first->second.step;
            for (const auto& [child, _] : running) {
                kill(-child, SIGKILL);
            }
            next = steps.size();
            continue;
        }
        running.erase(ended);
        run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peakMiB = std::max(run.peakMiB, static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return run;
}

// A child's peak memory counts the memory of whoever started it, so the programs are started by
// a small process forked before this one grows: it reads lists of argument lists from one pipe
// and answers each with the run's figures on another.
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
            std::uint32_t atOnce = 0;
            std::uint32_t count = 0;
            if (!ReadAll(toSpawner[0], &atOnce, sizeof atOnce) ||
                !ReadAll(toSpawner[0], &count, sizeof count)) {
                _exit(0);
            }
            std::vector<std::vector<std::string>> steps(count);
            for (std::vector<std::string>& arguments : steps) {
                std::uint32_t words = 0;
                ReadAll(toSpawner[0], &words, sizeof words);
                arguments.resize(words);
                for (std::string& argument : arguments) {
                    std::uint32_t length = 0;
                    ReadAll(toSpawner[0], &length, sizeof length);
                    argument.resize(length);
                    ReadAll(toSpawner[0], argument.data(), length);
                }
            }
            const ChildRun run = SpawnAndWait(steps, atOnce);
            WriteAll(fromSpawner[1], &run, sizeof run);
        }
    }
    close(toSpawner[0]);
    close(fromSpawner[1]);
    gSpawner = {toSpawner[1], fromSpawner[0]};
}

ChildRun RunChildren(const std::vector<std::vector<std::string>>& steps, std::size_t atOnce) {
    if (gSpawner.commands < 0) {
        return SpawnAndWait(steps, atOnce);
    }
    const auto parallel = static_cast<std::uint32_t>(atOnce);
    const auto count = static_cast<std::uint32_t>(steps.size());
    WriteAll(gSpawner.commands, &parallel, sizeof parallel);
    WriteAll(gSpawner.commands, &count, sizeof count);
    for (const std::vector<std::string>& arguments : steps) {
        const auto words = static_cast<std::uint32_t>(arguments.size());
        WriteAll(gSpawner.commands, &words, sizeof words);
        for (const std::string& argument : arguments) {
            const auto length = static_cast<std::uint32_t>(argument.size());
            WriteAll(gSpawner.commands, &length, sizeof length);
            WriteAll(gSpawner.commands, argument.data(), length);
        }
    }
    ChildRun run;
    ReadAll(gSpawner.answers, &run, sizeof run);
    return run;
}

// The CPUs this process may run on, as the parallel reference uses them.
std::size_t UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

bool HaveTool(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The sample pages in the forms the tools read: a 1-bit page as PBM and as TIFF, the colour page
// as the sample JPEG, as PPM and as uncompressed TIFF, all 2550 x 3300 at 300 dpi.
struct Samples {
    std::string textPbm, textTif, colourJpg, colourPpm, colourTif;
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
        s.colourJpg = test::TestDataPath("colour.jpg").string();
        const test::DecodedJpeg colour = test::DecodeJpeg(test::ReadFileBytes(s.colourJpg));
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

// The program a step runs, after the wrappers that start it (env with its settings, taskset).
std::string ProgramOf(const std::vector<std::string>& step) {
    std::size_t at = 0;
    if (at < step.size() && step[at] == "env") {
        ++at;
        while (at < step.size() && step[at].find('=') != std::string::npos) {
            ++at;
        }
    } else if (at < step.size() && step[at] == "taskset") {
        at += 3; // taskset -c CPUS
    }
    return at < step.size() ? step[at] : step.front();
}

// Times one way of making the document; `steps` are run as one job, `atOnce` at a time.
void Measure(benchmark::State& state, const std::vector<std::vector<std::string>>& steps,
             std::size_t atOnce) {
    double peak = 0;
    for (auto _ : state) {
        const ChildRun run = RunChildren(steps, atOnce);
        if (run.killedStep >= 0) {
            const std::vector<std::string>& step = steps[static_cast<std::size_t>(run.killedStep)];
            char message[256];
            std::snprintf(message, sizeof message,
                          "skipped: %s (step %d of %zu) did not end within %g s and was killed, "
                          "with the steps still running",
                          ProgramOf(step).c_str(), run.killedStep + 1, steps.size(),
                          ChildTimeLimitSeconds());
            state.SkipWithError(message);
            return;
        }
        if (!run.ok) {
            state.SkipWithError(("failed: " + steps.front().front()).c_str());
            return;
        }
        peak = std::max(peak, run.peakMiB);
        state.SetIterationTime(run.seconds);
    }
    state.counters["peak_MiB"] = peak;
}

std::vector<std::string> OursOf(const std::vector<std::string>& files, const std::string& jobs) {
    std::vector<std::string> arguments = {gFolvane, "pdf"};
    if (!jobs.empty()) {
        arguments.insert(arguments.end(), {"--jobs", jobs});
    }
    arguments.insert(arguments.end(), {"-o", gWork->file("ours.pdf").string()});
    arguments.insert(arguments.end(), files.begin(), files.end());
    return arguments;
}

std::vector<std::string> Ours(const std::string& page, int pages, const std::string& jobs) {
    return OursOf(Repeat(page, pages), jobs);
}

// The same command on the first two CPUs only, as on a small machine.
std::vector<std::string> OnTwoCpus(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"taskset", "-c", "0,1"});
    return arguments;
}

// The 1-bit sample page `pages` times in one file: as Group 4 TIFF directories, or as PBM images
// one after another.
std::string MultiPageTiff(int pages) {
    const std::string path = gWork->file("pages-" + std::to_string(pages) + ".tif").string();
    test::TiffPage page = test::TiffPageOf(test::ReadPbm(SamplePages().textPbm));
    page.compression = COMPRESSION_CCITTFAX4;
    page.rowsPerStrip = page.height;
    test::WriteTiffFile(path, page, static_cast<std::size_t>(pages));
    return path;
}

std::string PbmSeries(int pages) {
    const std::string path = gWork->file("pages-" + std::to_string(pages) + ".pbm").string();
    const std::vector<std::uint8_t> one = test::ReadFileBytes(SamplePages().textPbm);
    FILE* out = std::fopen(path.c_str(), "wb");
    for (int i = 0; i < pages; ++i) {
        std::fwrite(one.data(), 1, one.size(), out);
    }
    std::fclose(out);
    return path;
}

std::string SingleTiff() {
    return MultiPageTiff(1);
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

// A command run with this project's SANE configuration, in which the test scanner is the only
// one.
std::vector<std::string> WithTestScanner(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {"env", std::string("SANE_CONFIG_DIR=") + FOLVANE_SANE_CONFIG_DIR});
    return arguments;
}

constexpr int kFeederPages = 10; // the test scanner's feeder holds ten sheets

// On the scanner path chosen ("twain", the default, or "wia").
std::vector<std::string> ScanOurs(const std::string& path) {
    return WithTestScanner({gFolvane, "scan", "--path", path, "--device", "test:0", "--source",
                            "adf", "--mode", "color", "--resolution", "300", "--paper", "Letter",
                            "--quality", "60", "-o", gWork->file("scan-ours.pdf").string()});
}

std::vector<std::vector<std::string>> ScanTools() {
    const std::string batch = gWork->file("scan%d.pnm").string();
    std::vector<std::vector<std::string>> steps = {WithTestScanner(
        {"scanimage", "-d", "test:0", "--source", "Automatic Document Feeder", "--mode", "Color",
         "--resolution", "300", "-x", "216", "-y", "279", "--format=pnm", "--batch=" + batch})};
    std::vector<std::string> joined = {"img2pdf", "-o", gWork->file("scan-theirs.pdf").string()};
    for (int page = 1; page <= kFeederPages; ++page) {
        const std::string stem = gWork->file("scan" + std::to_string(page)).string();
        steps.push_back({"cjpeg", "-quality", "60", "-outfile", stem + ".jpg", stem + ".pnm"});
        joined.push_back(stem + ".jpg");
    }
    steps.push_back(std::move(joined));
    return steps;
}

void Register() {
    const auto addAt = [](const std::string& name, std::vector<std::vector<std::string>> steps,
                          int iterations, std::size_t atOnce) {
        benchmark::RegisterBenchmark(name.c_str(), Measure, std::move(steps), atOnce)
            ->UseManualTime()
            ->Iterations(iterations)
            ->Unit(benchmark::kMillisecond);
    };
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
            addAt(name, std::move(steps), iterations, 1);
        };
        add("colour/" + n + "/ours tif", {Ours(s.colourTif, pages, "")});
        add("colour/" + n + "/ours tif jobs 1", {Ours(s.colourTif, pages, "1")});
        if (tiffTools) {
            add("colour/" + n + "/tiffcp+tiff2pdf", TiffTools(s.colourTif, pages, false));
        }
        add("colour/" + n + "/ours ppm", {Ours(s.colourPpm, pages, "")});
        add("colour/" + n + "/ours jpg", {Ours(s.colourJpg, pages, "")});
        add("colour/" + n + "/ours ppm jobs 1", {Ours(s.colourPpm, pages, "1")});
        if (cjpeg) {
            add("colour/" + n + "/cjpeg per page", CjpegPerPage(s.colourPpm, pages));
            addAt("colour/" + n + "/cjpeg per page, all cpus", CjpegPerPage(s.colourPpm, pages),
                  iterations, UsableCpus());
        }
        add("text/" + n + "/ours tif", {Ours(s.textTif, pages, "")});
        add("text/" + n + "/ours tif jobs 1", {Ours(s.textTif, pages, "1")});
        if (tiffTools) {
            add("text/" + n + "/tiffcp+tiff2pdf", TiffTools(s.textTif, pages, true));
        }
        add("text/" + n + "/ours pbm", {Ours(s.textPbm, pages, "")});
    }

    // Many pages in one file against the same pages in as many files.
    const std::string tiff = MultiPageTiff(500);
    const std::string single = SingleTiff();
    const std::string pbm = PbmSeries(500);
    addAt("pages/500/ours one tif", {OursOf({tiff}, "")}, 3, 1);
    addAt("pages/500/ours 500 tifs", {Ours(single, 500, "")}, 3, 1);
    addAt("pages/500/ours one pbm", {OursOf({pbm}, "")}, 3, 1);
    addAt("pages/500/ours 500 pbms", {Ours(s.textPbm, 500, "")}, 3, 1);
    const std::string shared = gWork->file("shared-strip.tif").string();
    test::WriteTiffSharingOneStrip(shared, test::ReadPbm(s.textPbm), 10000);
    addAt("pages/10000/ours one tif sharing a strip", {OursOf({shared}, "")}, 1, 1);

    // Small machines: the default on two CPUs against two workers; the default against chosen
    // worker counts on many 1-bit pages.
    addAt("two cpus/200/ours ppm", {OnTwoCpus(Ours(s.colourPpm, 200, ""))}, 1, 1);
    addAt("two cpus/200/ours ppm jobs 2", {OnTwoCpus(Ours(s.colourPpm, 200, "2"))}, 1, 1);
    for (const char* jobs : {"", "2", "4", "8"}) {
        addAt(std::string("text/1000/ours tif") + (*jobs ? " jobs " : "") + jobs,
              {Ours(single, 1000, jobs)}, 3, 1);
    }

    // Scanning: `folvane scan` of the test scanner's feeder (10 colour letter pages at 300 dpi),
    // on either path, against scanimage's batch into PNM files, one cjpeg per page and img2pdf,
    // all with the SANE configuration of this project, which names only the test scanner.
    // scanimage now and then never ends on the test backend (its main thread waits for ever for
    // the dynamic linker's lock, which the reader thread it cancelled held): the time limit on
    // each child turns that into a skipped run. Neither the flatbed with --batch-count, nor
    // --non-blocking, --select-fd, --read-delay, nor one scanimage per page avoids it.
    addAt("scan/10/ours colour", {ScanOurs("twain")}, 3, 1);
    addAt("scan/10/ours colour wia", {ScanOurs("wia")}, 3, 1);
    if (HaveTool("scanimage") && cjpeg && HaveTool("img2pdf")) {
        addAt("scan/10/scanimage+cjpeg+img2pdf", ScanTools(), 3, 1);
    } else {
        std::printf("scanimage, cjpeg or img2pdf not found: the scan comparison is skipped "
                    "(scripts/install-deps.sh --bench installs them)\n");
    }
}

// Our command's wall time against the other tools' on the same documents.
void PrintRatios(const std::map<std::string, double>& times,
                 const std::map<std::string, std::map<std::string, double>>& counters) {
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
    const auto peak = [&counters](const std::string& name) {
        const auto found = counters.find(name);
        return found == counters.end() || !found->second.contains("peak_MiB")
                   ? 0.0
                   : found->second.at("peak_MiB");
    };
    std::printf("\ntime and peak memory ratios of the same pages done two ways\n");
    const std::pair<const char*, const char*> ways[] = {
        {"colour/200/ours ppm", "colour/200/cjpeg per page, all cpus"},
        {"colour/200/ours tif", "colour/200/cjpeg per page, all cpus"},
        {"colour/1/ours tif", "colour/1/tiffcp+tiff2pdf"},
        {"text/1/ours tif", "text/1/tiffcp+tiff2pdf"},
        {"pages/500/ours one tif", "pages/500/ours 500 tifs"},
        {"pages/500/ours one pbm", "pages/500/ours 500 pbms"},
        {"two cpus/200/ours ppm", "two cpus/200/ours ppm jobs 2"},
        {"text/1000/ours tif", "text/1000/ours tif jobs 2"},
        {"text/1000/ours tif", "text/1000/ours tif jobs 4"},
        {"text/1000/ours tif", "text/1000/ours tif jobs 8"},
        {"scan/10/ours colour", "scan/10/scanimage+cjpeg+img2pdf"},
        {"scan/10/ours colour wia", "scan/10/scanimage+cjpeg+img2pdf"},
    };
    for (const auto& [ours, theirs] : ways) {
        const auto a = times.find(ours);
        const auto b = times.find(theirs);
        if (a != times.end() && b != times.end() && peak(theirs) > 0) {
            std::printf("  %-32s vs %-36s time %.2f, peak %.2f\n", ours, theirs,
                        a->second / b->second, peak(ours) / peak(theirs));
        }
    }
    const char* shared = "pages/10000/ours one tif sharing a strip";
    if (times.contains(shared)) {
        std::printf("  %s: %.0f ms, peak %.0f MiB\n", shared, times.at(shared), peak(shared));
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

// The process's resident memory in MiB: "VmRSS" now, "VmHWM" at its peak since the last
// ResetPeakMiB.
double ResidentMiB(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    double peak = 0;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        long kib = 0;
        if (std::strncmp(line, field, std::strlen(field)) == 0 &&
            std::sscanf(line + std::strlen(field), ": %ld kB", &kib) == 1) {
            peak = static_cast<double>(kib) / 1024.0;
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return peak;
}

// Starts the peak over from the memory resident now (Linux: clear_refs 5).
void ResetPeakMiB() {
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs != nullptr) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// The window with 200 colour pages to load, as `folvane page...` starts it: the allocator told to
// give freed pages back, then a page store, which takes the pages in as they come. The pages are
// the sample PPM, or with FOLVANE_BENCH_WINDOW_JPG set the sample JPEG itself.
void PrintWindowStart(int argc, char** argv) {
    ReturnFreedPageMemory();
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
    const bool jpg = std::getenv("FOLVANE_BENCH_WINDOW_JPG") != nullptr;
    for (const std::string& file :
         Repeat(jpg ? SamplePages().colourJpg : SamplePages().colourPpm, 200)) {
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
    const double residentBefore = ResidentMiB("VmRSS");
    ResetPeakMiB();
    window.loadImageFiles(files, [&](const QStringList&) { wait.quit(); });
    loading.start();
    sinceTick.start();
    probe.start();
    wait.exec();
    const qint64 loaded = loading.elapsed();
    window.document().waitForStoredWrites(); // the window thread waits: only the time counts
    const qint64 stored = loading.elapsed();
    const qint64 loadStall = longestStall;
    const TimedApplication::Longest loadEvent = std::exchange(app.longest, {});
    const double loadPeak = ResidentMiB("VmHWM");
    const double residentLoaded = ResidentMiB("VmRSS");
    ResetPeakMiB();
    if (std::getenv("FOLVANE_BENCH_LOAD_ONLY") != nullptr) { // to see the load alone (heaptrack)
        std::printf("\nwindow with 200 colour pages to load: all pages in after %lld ms, stored "
                    "after %lld ms, peak resident memory %.0f MiB\n",
                    static_cast<long long>(loaded), static_cast<long long>(stored), loadPeak);
        return;
    }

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
                "in after %lld ms, all stored after %lld ms, longest stall of the window thread "
                "%lld ms\n"
                "Save PDF of them: %lld ms, longest stall of the window thread %lld ms\n",
                static_cast<long long>(firstPaint), static_cast<long long>(loaded),
                static_cast<long long>(stored), static_cast<long long>(loadStall),
                static_cast<long long>(saving.elapsed()), static_cast<long long>(longestStall));
    std::printf("peak resident memory: %.0f MiB while loading, %.0f MiB while saving (%.0f MiB "
                "resident before the pages came, this benchmark's own included, %.0f MiB when "
                "the save began)\n",
                loadPeak, ResidentMiB("VmHWM"), residentBefore, residentLoaded);
    TimedApplication::Print(loadEvent, "while loading");
    TimedApplication::Print(app.longest, "while saving");
}

} // namespace
} // namespace folvane

int main(int argc, char** argv) {
    folvane::StartSpawner();
    folvane::test::TempDir work;
    folvane::gWork = &work;
    // Another build of the program (an earlier one, say) may be measured in its place.
    const char* program = std::getenv("FOLVANE_BENCH_PROGRAM");
    folvane::gFolvane = program != nullptr ? program : FOLVANE_BINARY;
    benchmark::Initialize(&argc, argv);
    folvane::Register();
    folvane::RunTimesReporter reporter(folvane::RunTimesReporter::Clock::Wall);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    folvane::PrintRatios(reporter.times(), reporter.counters());
    if (std::getenv("FOLVANE_BENCH_NO_SPLIT") == nullptr) {
        folvane::PrintStageSplit();
    }
    if (std::getenv("FOLVANE_BENCH_NO_WINDOW") == nullptr) {
        folvane::PrintWindowStart(argc, argv);
    }
    benchmark::Shutdown();
    return 0;
}
