// Searchable PDFs, file to file: `folvane pdf --ocr` on 24 pages of known text against ocrmypdf
// (its default jobs) and against the floor, one tesseract process per page run N at a time; then
// how much of the text each gives back (pdftotext) and whether the words lie where they were
// printed (pdftotext -bbox against the drawn boxes).
#include "RunTimesReporter.h"
#include "pdf/PdfWriter.h"
#include "support/TestSupport.h"
#include "support/TextPages.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Draws pages whose words and positions are known, has three contenders read them as child
// processes, and afterwards scores the PDFs that two of them leave behind. TheCorpus is the shared
// state: it holds the drawn words, the page files and the folder that receives the output. The
// benchmarks overwrite the same output paths on each repetition, so PrintResults must come after
// the run and measures what the last repetition wrote. The per-page contender contributes only a
// time.
extern char** environ;

namespace folvane {
namespace {

constexpr int kPages = 24;
constexpr int kDpi = 300;

struct Corpus {
    test::TempDir dir;
    // pages[i] and files[i] are the same page, and the files go to the commands in this order.
    // Measure relies on that when it compares drawn page i with page i of a PDF.
    std::vector<test::TextPage> pages;
    std::vector<std::string> files;
    std::string plainPdf; // the pages without text, for ocrmypdf to start from
};

Corpus& TheCorpus() {
    // The pointer is never deleted, so references to the corpus stay valid until the process ends.
    static Corpus* corpus = [] {
        auto* c = new Corpus;
        for (int i = 0; i < kPages; ++i) {
            test::TextPageLayout layout = test::CorpusPageLayout(i);
            layout.dpi = kDpi;
            c->pages.push_back(test::RenderTextPage(layout));
            char name[32];
            // Page 3 becomes page03.pbm when it is 1-bit and page03.png otherwise; saving picks
            // the image format from the suffix.
            std::snprintf(name, sizeof name, "page%02d.%s", i, layout.oneBit ? "pbm" : "png");
            c->files.push_back(c->dir.file(name).string());
            c->pages.back().image.save(QString::fromStdString(c->files.back()));
        }
        c->plainPdf = c->dir.file("plain.pdf").string();
        std::vector<std::string> arguments = {FOLVANE_BINARY, "pdf", "--paper",
                                              "Letter",       "-o",  c->plainPdf};
        arguments.insert(arguments.end(), c->files.begin(), c->files.end());
        test::RunProgram(arguments);
        return c;
    }();
    return *corpus;
}

// Starts a program without waiting for it and returns its process id, or -1 if it could not be
// started. RunAll collects the exit status.
int Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        // The pointers borrow the caller's strings, which outlive the spawn call. The cast is
        // there only because the call takes non-const pointers.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // Searches PATH, which lets ocrmypdf and tesseract be given by bare name. It returns an error
    // number instead of -1, and the child id counts only when that number is 0. The child inherits
    // this environment, including the thread limit set in main.
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? -1 : child;
}

// Runs the commands, `parallel` at a time; false when one fails.
bool RunAll(const std::vector<std::vector<std::string>>& commands, unsigned parallel) {
    // Keeps up to `parallel` children going: with 24 commands and 8 slots it starts 8, then one
    // more for each that ends. `parallel` must be at least 1, since with 0 nothing would start and
    // the loop would not end.
    std::size_t next = 0;
    unsigned running = 0;
    bool ok = true;
    while (next < commands.size() || running > 0) {
        while (running < parallel && next < commands.size()) {
            // The index advances even when the start fails, so a bad command is passed over, takes
            // no slot, and the rest still run.
            if (Spawn(commands[next++]) < 0) {
                ok = false;
            } else {
                ++running;
            }
        }
        int status = 0;
        // Takes whichever child ends first, so no other child of this process may be running
        // meanwhile. If none could be started it returns at once with an error, and the count
        // stays as it is.
        if (wait(&status) > 0) {
            --running;
            // A child killed by a signal counts as failed too, and one failure keeps the result
            // false.
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    return ok;
}

std::string FolvaneOutput() {
    return TheCorpus().dir.file("folvane.pdf").string();
}
std::string OcrmypdfOutput() {
    return TheCorpus().dir.file("ocrmypdf.pdf").string();
}

void BM_FolvaneOcr(benchmark::State& state) {
    Corpus& corpus = TheCorpus();
    std::vector<std::string> arguments = {FOLVANE_BINARY, "pdf", "--ocr",        "--paper",
                                          "Letter",       "-o",  FolvaneOutput()};
    arguments.insert(arguments.end(), corpus.files.begin(), corpus.files.end());
    for (auto _ : state) {
        if (!RunAll({arguments}, 1)) {
            state.SkipWithError("folvane pdf --ocr failed");
        }
    }
}

void BM_Ocrmypdf(benchmark::State& state) {
    Corpus& corpus = TheCorpus();
    for (auto _ : state) {
        if (!RunAll({{"ocrmypdf", "-q", corpus.plainPdf, OcrmypdfOutput()}}, 1)) {
            state.SkipWithError("ocrmypdf failed (scripts/install-deps.sh --bench installs it)");
        }
    }
}

void BM_TesseractPerPage(benchmark::State& state) {
    Corpus& corpus = TheCorpus();
    std::vector<std::vector<std::string>> commands;
    for (std::size_t i = 0; i < corpus.files.size(); ++i) {
        commands.push_back(
            {"tesseract", corpus.files[i], corpus.dir.file("floor" + std::to_string(i)).string()});
    }
    // hardware_concurrency may return 0 when the number is unknown, and RunAll needs at least one
    // slot.
    const unsigned parallel = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        if (!RunAll(commands, parallel)) {
            state.SkipWithError("tesseract failed (scripts/install-deps.sh --bench installs it)");
        }
    }
}

// The work happens in child processes, whose CPU time is not this process's own, so wall time is
// what counts. Each repetition is a single full run.
BENCHMARK(BM_FolvaneOcr)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_Ocrmypdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_TesseractPerPage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

struct Found {
    QString text;
    QRectF box;
};

// The words pdftotext -bbox finds on each page, boxes in points from the top-left corner.
std::vector<std::vector<Found>> WordsOf(const std::string& pdf) {
    const QString html =
        QString::fromStdString(test::RunProgram({"pdftotext", "-bbox", pdf, "-"}).output);
    std::vector<std::vector<Found>> pages;
    // Matches come in document order: a page tag opens a new list and the words after it go into
    // that list.
    static const QRegularExpression tag(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0) == "<page ") {
            // A page without words still gets its empty list, which keeps later pages at their
            // right index.
            pages.emplace_back();
        } else if (!pages.empty()) {
            pages.back().push_back(
                Found{m.captured(5),
                      QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                             QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
        }
    }
    return pages;
}

// Shared area divided by the area covered by either box, from 0 to 1. Two 10 by 10 boxes shifted
// sideways by 5 share 50 of 150, giving 0.33; shifted by 2 they share 80 of 120, giving 0.67.
double Iou(const QRectF& a, const QRectF& b) {
    const QRectF both = a.intersected(b);
    const double overlap = both.isEmpty() ? 0 : both.width() * both.height();
    const double total = a.width() * a.height() + b.width() * b.height() - overlap;
    return total > 0 ? overlap / total : 0;
}

struct Accuracy {
    double wordsFound = 0;   // share of the drawn words that come back, page by page
    double boxesOverlap = 0; // share of the words found whose box overlaps the drawn one by half
    // The lowest share of drawn words found on any one page.
    double worstPage = 0;
};

// Pairs each drawn word with at most one returned word of exactly the same text, choosing the one
// whose box fits best. If "the" is drawn twice and comes back once, one of the two counts as
// missed.
Accuracy Measure(const std::string& pdf) {
    const Corpus& corpus = TheCorpus();
    const auto found = WordsOf(pdf);
    std::size_t drawn = 0;
    std::size_t matched = 0;
    std::size_t overlapping = 0;
    Accuracy accuracy;
    accuracy.worstPage = 1;
    for (std::size_t p = 0; p < corpus.pages.size(); ++p) {
        const test::TextPage& page = corpus.pages[p];
        // A page absent from the PDF is treated as empty, so all its words count as missed.
        std::vector<Found> left = p < found.size() ? found[p] : std::vector<Found>{};
        std::vector<bool> used(left.size(), false);
        const ImagePlacement placement =
            PlaceImage(page.image.width(), page.image.height(),
                       page.image.width() > page.image.height() ? 792 : 612,
                       page.image.width() > page.image.height() ? 612 : 792);
        // Turns pixels into points. An image 2550 pixels wide placed 612 points wide gives 0.24,
        // so pixel 1000 lies at 240 points.
        const double scale = static_cast<double>(placement.width) / page.image.width();
        std::size_t pageMatched = 0;
        for (const test::DrawnWord& word : page.words) {
            const QRectF box(word.box.topLeft() * scale, word.box.size() * scale);
            int best = -1;
            // Below the lowest possible overlap, so a word with the right text in the wrong place
            // still counts as found, though not as overlapping.
            double bestIou = -1;
            for (std::size_t i = 0; i < left.size(); ++i) {
                if (!used[i] && left[i].text == word.text) {
                    const double iou = Iou(box, left[i].box);
                    if (iou > bestIou) {
                        bestIou = iou;
                        best = static_cast<int>(i);
                    }
                }
            }
            ++drawn;
            if (best >= 0) {
                used[static_cast<std::size_t>(best)] = true;
                ++matched;
                ++pageMatched;
                overlapping += bestIou >= 0.5 ? 1 : 0;
            }
        }
        accuracy.worstPage =
            std::min(accuracy.worstPage,
                     static_cast<double>(pageMatched) / static_cast<double>(page.words.size()));
    }
    // Weighted by words, not averaged over pages: 10 of 10 on one page and 45 of 90 on another
    // give 0.55, with a worst page of 0.5.
    accuracy.wordsFound = drawn ? static_cast<double>(matched) / static_cast<double>(drawn) : 0;
    accuracy.boxesOverlap =
        matched ? static_cast<double>(overlapping) / static_cast<double>(matched) : 0;
    return accuracy;
}

void PrintResults(const std::map<std::string, double>& times) {
    std::printf("\nsearchable PDF of %d text pages (%u cores):\n", kPages,
                std::thread::hardware_concurrency());
    // Prints nothing when either time is absent, as after a filtered run. The goal is only shown
    // beside the figure; missing it does not change the exit code.
    auto ratio = [&](const char* ours, const char* theirs, const char* label, double goal) {
        if (times.count(ours) && times.count(theirs) && times.at(theirs) > 0) {
            std::printf("  %-44s %.2fx (goal at most %.2fx)\n", label,
                        times.at(ours) / times.at(theirs), goal);
        }
    };
    ratio("BM_FolvaneOcr", "BM_Ocrmypdf", "folvane pdf --ocr / ocrmypdf", 0.5);
    ratio("BM_FolvaneOcr", "BM_TesseractPerPage", "folvane pdf --ocr / tesseract per page", 1.1);
    const std::pair<const char*, std::string> outputs[] = {{"folvane", FolvaneOutput()},
                                                           {"ocrmypdf", OcrmypdfOutput()}};
    for (const auto& [name, pdf] : outputs) {
        const Accuracy a = Measure(pdf);
        std::printf("  %-9s words found %.2f%% (worst page %.2f%%), boxes overlapping by half "
                    "%.2f%%\n",
                    name, 100 * a.wordsFound, 100 * a.worstPage, 100 * a.boxesOverlap);
    }
    std::printf(
        "  goals: words found at least 98%% and at least ocrmypdf's; boxes at least 95%%\n");
}

} // namespace
} // namespace folvane

int main(int argc, char** argv) {
    // Must be set before the application object is made, which reads it. It allows a run without a
    // display, and a platform chosen by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The engine's own threads are held to one for every contender, as ocrmypdf does itself.
    setenv("OMP_THREAD_LIMIT", "1", 0);
    // Drawing text needs this object, so it comes before the corpus is built.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Built here so that the first benchmark's time does not include drawing the pages.
    folvane::TheCorpus();
    folvane::RunTimesReporter reporter(folvane::RunTimesReporter::Clock::Wall);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    folvane::PrintResults(reporter.times());
    benchmark::Shutdown();
    return 0;
}
