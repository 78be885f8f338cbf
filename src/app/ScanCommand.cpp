#include "ScanCommand.h"

#include "document/PdfFile.h"
#include "ocr/OcrEngine.h"
#include "scan/common/SaneOptionsDialog.h"
#include "scan/common/ScanTexts.h"
#include "scan/common/SourceListDialog.h"
#include "scan/sane/SaneScanner.h"
#include "scan/sane/VirtualScanner.h"
#include "scan/twain/SaneTwainControl.h"
#include "scan/twain/TwainSession.h"
#include "scan/wia/SaneWiaLayer.h"
#include "scan/wia/WiaScanSession.h"
#include "settings/PaperSizes.h"
#include "settings/SettingsValues.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace folvane {
namespace {

struct UsageError {
    QString message;
};

struct ScanCommandRequest {
    bool list = false;
    ScanOverrides overrides;
    std::optional<int> colour; // an index of the colour list
    std::optional<int> paper;
    std::optional<int> quality;
    QString output;
    bool wiaPath = false; // --path wia: the native path instead of the scanner control's
    bool recognise = false;
    std::optional<QString> language; // given, even empty, it is checked; else the setting
};

std::optional<int> PaperIndex(const QString& name) {
    static const QStringList names = {"a4", "a5", "a3", "letter", "legal", "ledger"};
    const auto index = names.indexOf(name.toLower());
    return index < 0 ? std::nullopt : std::optional<int>(static_cast<int>(index));
}

int WholeNumber(const QString& text, int low, int high, const QString& what) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) {
        throw UsageError{QString("%1 must be a whole number from %2 to %3, not \"%4\"")
                             .arg(what)
                             .arg(low)
                             .arg(high)
                             .arg(text)};
    }
    return value;
}

ScanCommandRequest Parse(const QStringList& arguments) {
    ScanCommandRequest request;
    for (int i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        QString value;
        bool hasValue = false;
        if (argument.startsWith("--") && argument.contains('=')) {
            value = argument.section('=', 1);
            argument = argument.section('=', 0, 0);
            hasValue = true;
        }
        auto take = [&] {
            if (hasValue) {
                return value;
            }
            if (i + 1 >= arguments.size()) {
                throw UsageError{argument + " needs a value"};
            }
            return arguments[++i];
        };
        if (argument == "--list") {
            request.list = true;
        } else if (argument == "--device") {
            request.overrides.device = take();
        } else if (argument == "--source") {
            const QString name = take().toLower();
            if (name == "flatbed") {
                request.overrides.source = PaperFeed::Flatbed;
            } else if (name == "adf") {
                request.overrides.source = PaperFeed::Feeder;
            } else {
                throw UsageError{"unknown source \"" + name + "\" (flatbed or adf)"};
            }
        } else if (argument == "--mode") {
            const QString name = take().toLower();
            if (name == "lineart") {
                request.colour = 0;
            } else if (name == "gray" || name == "grey") {
                request.colour = 1;
            } else if (name == "color" || name == "colour") {
                request.colour = 2;
            } else {
                throw UsageError{"unknown mode \"" + name + "\" (lineart, gray or color)"};
            }
        } else if (argument == "--resolution") {
            request.overrides.dotsPerInch = WholeNumber(take(), 1, 9600, "the resolution");
        } else if (argument == "--paper") {
            const QString name = take();
            request.paper = PaperIndex(name);
            if (!request.paper) {
                throw UsageError{"unknown paper \"" + name +
                                 "\" (A4, A5, A3, Letter, Legal or Ledger)"};
            }
        } else if (argument == "--quality") {
            request.quality = WholeNumber(take(), 1, 100, "the quality");
        } else if (argument == "--set") {
            const QString setting = take();
            const qsizetype equals = setting.indexOf('=');
            if (equals <= 0) {
                throw UsageError{"--set needs OPTION=VALUE, not \"" + setting + "\""};
            }
            request.overrides.options
                << qMakePair(setting.left(equals), QVariant(setting.mid(equals + 1)));
        } else if (argument == "-o" || argument == "--output") {
            request.output = take();
        } else if (argument == "--ocr") {
            request.recognise = true;
        } else if (argument == "--lang") {
            request.language = take();
        } else if (argument == "--path") {
            const QString path = take().toLower();
            if (path != "twain" && path != "wia") {
                throw UsageError{"unknown path \"" + path + "\" (twain or wia)"};
            }
            request.wiaPath = path == "wia";
        } else {
            throw UsageError{"unknown argument " + argument};
        }
    }
    if (request.language && !request.recognise) {
        throw UsageError{"--lang names the language of the text to recognise; give --ocr too"};
    }
    if (!request.list && request.output.isEmpty()) {
        throw UsageError{"no output file given (-o OUT.pdf)"};
    }
    return request;
}

QString Layout(const PageImage& image) {
    return image.isOneBit() ? "1-bit" : "colour";
}

// The first interrupt (Ctrl-C) or termination request stops the scan, and the pages scanned
// before it are written, as paper that went through the feeder is not scanned again; a second one
// ends the program as usual.
std::atomic<bool> gInterrupted = false;
std::atomic<bool> gStoppedBySignal = false;

#ifndef _WIN32
// The two signals are blocked in every thread started while this lives, and one thread of its
// own takes them: a backend that sets a handler of its own for them (SANE's test backend does,
// on its reader thread) cannot turn a stop into the end of the program.
class StopOnSignals {
public:
    StopOnSignals() {
        gInterrupted = false;
        gStoppedBySignal = false;
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        taker_ = std::thread([this] { take(); });
    }
    ~StopOnSignals() {
        closing_ = true;
        pthread_kill(taker_.native_handle(), SIGTERM);
        taker_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    void take() {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals_, &signal) != 0 || closing_) {
                return;
            }
            if (gStoppedBySignal.exchange(true)) {
                // The second one: its usual end, from this thread, where it is not blocked.
                std::signal(signal, SIG_DFL);
                pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
                raise(signal);
                return;
            }
            gInterrupted = true;
        }
    }

    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> closing_ = false;
    std::thread taker_;
};
#else
extern "C" void Interrupted(int) {
    gInterrupted = true;
    gStoppedBySignal = true;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

class StopOnSignals {
public:
    StopOnSignals() {
        gInterrupted = false;
        gStoppedBySignal = false;
        std::signal(SIGINT, Interrupted);
        std::signal(SIGTERM, Interrupted);
    }
    ~StopOnSignals() {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
};
#endif

// The exit status of a run a signal stopped, as shells report an interrupted program.
constexpr int kStoppedBySignal = 130;

// The pixels of scanned pages the run holds before the scanner starts another page: a colour
// letter page at 300 dpi (25 MB) is coded before the next one is read, while small and 1-bit
// pages are read many ahead. Coding a page takes about as long as scanning it, so little time is
// lost. Recognising a page's text takes far longer: then pages are recognised side by side within
// the bound of the pipelined saves.
constexpr std::uint64_t kScanPixelsHeld = std::uint64_t{32} << 20;

} // namespace

void TakeScannerScreenshots(SaneTwainControl& control, const QString& folder) {
    QDir().mkpath(folder);
    QEventLoop loop;
    // The control opens its scanner in the background; its options tell that it is there.
    QTimer poll;
    poll.setInterval(50);
    QDeadlineTimer deadline(20000);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!control.options().isEmpty() || deadline.hasExpired()) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    poll.stop();
    const QString current = control.getSourceName(control.readInt(TwainProperty::sourceIndex));

    SourceListDialog sources(control.scanner(), control.devices(), {}, nullptr);
    QObject::connect(&control.scanner(), &sane::SaneScanner::devicesFound, &loop,
                     [&] { QTimer::singleShot(200, &loop, &QEventLoop::quit); });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    sources.show();
    loop.exec();
    sources.grab().save(folder + "/source-list.png");
    sources.hide();

    // At its opening size: the size a user gave it before is not looked at.
    SaneOptionsDialog dialog(control.scanner(), control.options(), current, QString(), nullptr);
    dialog.show();
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    dialog.grab().save(folder + "/scanner-options.png");
}

QString ScanCommandUsage() {
    return "usage: folvane scan --list [--virtual-scanner]\n"
           "       folvane scan [--virtual-scanner] [--device NAME] [--source flatbed|adf]\n"
           "                    [--mode lineart|gray|color] [--resolution DPI]\n"
           "                    [--paper A4|A5|A3|Letter|Legal|Ledger] [--quality N]\n"
           "                    [--set OPTION=VALUE]... [--path twain|wia]\n"
           "                    [--ocr [--lang L]] -o OUT.pdf|-\n"
           "\n"
           "Scans as the window's Scan does without the scanner dialog: the whole feeder when\n"
           "the scanner has one, else one page from the flatbed (--source chooses), applies\n"
           "the post-scan settings and writes one PDF. --list prints each scanner's SANE name,\n"
           "a tab and its description. --set sets any option of the scanner by its SANE name.\n"
           "Without --device the scanner chosen in the window is used, or the first one;\n"
           "resolution, mode, paper and quality default to the saved settings.\n"
           "--virtual-scanner adds SANE's test scanner. --path wia scans as the window does\n"
           "with \"Use Native WIA Transfer\" on; twain, the default, as it does with it off.\n"
           "--ocr makes the text searchable, in the language L (the saved setting by default).\n"
           "-o - writes the PDF to standard output (a file or a pipe, not a terminal).\n"
           "Ctrl-C (or SIGTERM) stops the scan and writes the pages scanned before it.\n"
           "Exit status: 0 pages written, 1 no page scanned, 2 bad command line, 3 the batch\n"
           "failed after some pages (which are written), 130 stopped by Ctrl-C or SIGTERM.\n";
}

ScannedPages::ScannedPages(PageDocument& document, const SaveChoices& choices, WorkerPool& pool)
    : document_(document), choices_(choices), queue_(pool, choices.recognise) {}

void ScannedPages::pageDelivered(int index) {
    delivered_.push_back(document_.pageId(index));
    QMetaObject::invokeMethod(
        &context_, [this] { takeDelivered(); }, Qt::QueuedConnection);
}

void ScannedPages::takeDelivered() {
    for (const PageId id : delivered_) {
        const std::optional<int> index = document_.indexOfPage(id);
        if (!index) {
            continue;
        }
        SharedPageImage image = document_.sharedPageImage(*index);
        PageParams params = *document_.pageParams(*index);
        // As the save of the whole document would prepare it.
        PreparePage(document_.isOneBit(*index), document_.imageWidth(*index),
                    document_.imageHeight(*index), params, choices_);
        if (queue_.count() == 0) {
            PrepareDocumentInfo(params, choices_);
        }
        PipelinePage page = PipelinePage::Of(std::move(image), std::move(params));
        page.text = document_.pageText(*index);
        queue_.add(std::move(page));
        document_.setPageImage(*index, PageImage());
    }
    delivered_.clear();
}

void ScannedPages::write(const QString& output) {
    takeDelivered();
    // A page that cannot be coded fails the run before anything is written, standard output too.
    queue_.waitForPages();
    WriteFileAtomically(output, [this](OutputStream& out) { queue_.write(out); });
}

int FinishScan(ScannedPages& pages, const ScanEnd& outcome, const QString& output,
               QTextStream& errors) {
    pages.takeDelivered();
    const bool failed = outcome.kind != ScanEndKind::Finished;
    const QString why =
        outcome.kind == ScanEndKind::Cancelled ? QString("the scan was stopped") : outcome.message;
    if (pages.count() == 0) {
        errors << "folvane scan: " << (failed ? why : QString("the scanner gave no page")) << "\n";
        return 1;
    }
    try {
        pages.write(output);
    } catch (const std::exception& error) {
        errors << "folvane scan: " << error.what() << "\n";
        return 1;
    }
    if (failed) {
        errors << "folvane scan: " << why << "\n"
               << "folvane scan: the " << pages.count() << " pages before it are written to "
               << OutputDisplayName(output) << "\n";
        return 3;
    }
    return 0;
}

int RunScanCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors) {
    QStringList rest = arguments;
    if (rest.contains("--help") || rest.contains("-h")) {
        out << ScanCommandUsage();
        return 0;
    }
    if (sane::TakeVirtualScannerOption(rest) == false && arguments.contains("--virtual-scanner")) {
        errors << "folvane scan: the virtual scanner's configuration is missing\n";
        return 1;
    }
    ScanCommandRequest request;
    try {
        request = Parse(rest);
    } catch (const UsageError& error) {
        errors << "folvane scan: " << error.message << "\n" << ScanCommandUsage();
        return 2;
    }

    // Pages scanned into a file that cannot be written would be lost: find out before scanning.
    if (!request.list) {
        if (const QString problem = OutputTargetProblem(request.output); !problem.isEmpty()) {
            errors << "folvane scan: " << problem << "\n";
            return 2;
        }
    }
    if (!request.list && request.output != kStandardOutputName) {
        const QFileInfo folder(QFileInfo(request.output).absolutePath());
        if (!folder.isDir() || !folder.isWritable()) {
            const char* why = !folder.exists()  ? " does not exist"
                              : !folder.isDir() ? " is not a folder"
                                                : " cannot be written";
            errors << "folvane scan: cannot write " << QDir::toNativeSeparators(request.output)
                   << ": " << QDir::toNativeSeparators(folder.filePath()) << why << "\n";
            return 1;
        }
    }

    if (request.list) {
        return ListScanners(out, errors);
    }

    // The saved settings, with the command's choices in place of theirs.
    SettingsValues values;
    LoadSettings(values, StoreAccess::ReadOnly);
    values.dialog = false;
    if (request.colour) {
        values.color = *request.colour;
    }
    if (request.paper) {
        values.setPapersize(*request.paper);
    }
    // A language that is not installed is told before any page is scanned.
    PageRecogniser recognise;
    if (request.recognise) {
        try {
            recognise = RecogniserFor(request.language.value_or(values.textLanguage).toStdString());
        } catch (const OcrError& error) {
            errors << "folvane scan: " << error.what() << "\n";
            return 1;
        }
    }
    SaveChoices choices;
    choices.recognise = recognise;
    choices.jpegQuality = request.quality.value_or(values.jpegQuality().value_or(60));
    choices.paperIndex = values.papersize;
    choices.creator = CreatorText().toStdString();
    choices.producer = ProducerText().toStdString();

    PageDocument document;
    WorkerPool pool;
    ScannedPages pages(document, choices, pool);
    ScanEnd outcome;
    // From here on a stop keeps what was scanned: during the scan it ends the scan, later it only
    // marks the run as stopped once its pages are written.
    const StopOnSignals stopOnSignals;
    const auto scan = [&](ScanPath& session) {
        QObject::connect(&session, &ScanPath::pageDelivered, &session,
                         [&pages](int index) { pages.pageDelivered(index); });
        return ScanHeadless(session, document, request.overrides, errors,
                            isatty(STDERR_FILENO) == 1);
    };
    if (request.wiaPath) {
        SaneWiaLayer layer;
        layer.limitPagesHeld(choices.recognise ? kPipelinePixelBudget : kScanPixelsHeld);
        QObject owner;
        WiaAcquisition io(layer, document, &owner);
        WiaScanSession session(io, document, values);
        outcome = scan(session);
    } else {
        // The transfer files of this run are its own, and go with it.
        const QTemporaryDir transfers;
        if (!transfers.isValid()) {
            errors << "folvane scan: no folder for the scanner's transfer files can be made\n";
            return 1;
        }
        SaneTwainControl control;
        control.limitImagesHeld(choices.recognise ? kPipelinePixelBudget : kScanPixelsHeld);
        TwainSession session(control, values, document, transfers.path());
        outcome = scan(session);
    }
    const int status = FinishScan(pages, outcome, request.output, errors);
    // A stopped run says so in its status, unless its pages could not be written.
    const bool writeFailed = status == 1 && pages.count() > 0;
    return gStoppedBySignal && !writeFailed ? kStoppedBySignal : status;
}

int ListScanners(QTextStream& out, QTextStream& errors) {
    sane::SaneScanner scanner;
    QEventLoop loop;
    int status = 0;
    QObject::connect(&scanner, &sane::SaneScanner::requestFailed, &loop,
                     [&](sane::ScanStatus, const QString& message) {
                         errors << "folvane scan: " << message << "\n";
                         status = 1;
                         loop.quit();
                     });
    QObject::connect(&scanner, &sane::SaneScanner::devicesFound, &loop,
                     [&](const QList<sane::DeviceInfo>& devices) {
                         for (const auto& device : devices) {
                             out << device.name << "\t" << device.description() << "\n";
                         }
                         loop.quit();
                     });
    scanner.listDevices();
    loop.exec();
    return status;
}

ScanEnd ScanHeadless(ScanPath& path, const PageDocument& document, const ScanOverrides& overrides,
                     QTextStream& errors, bool showProgress) {
    if (const std::optional<QString> refused = path.runHeadless(overrides)) {
        return ScanEnd{ScanEndKind::Failed, 0, *refused};
    }
    QEventLoop loop;
    ScanEnd outcome;
    bool ended = false;          // the end may come before the loop runs
    qsizetype progressWidth = 0; // of the progress line on the terminal, blanked before a new line
    const auto clearProgress = [&] {
        if (progressWidth > 0) {
            errors << "\r" << QString(progressWidth, ' ') << "\r";
            progressWidth = 0;
        }
    };
    if (showProgress) {
        QObject::connect(&path, &ScanPath::progress, &loop, [&](int page, int percent) {
            QString line = "folvane scan: " + ScanningPageText(page);
            if (percent >= 0) {
                line += QString(" %1%").arg(percent, 3);
            }
            errors << "\r" << line.leftJustified(progressWidth);
            progressWidth = line.size();
            errors.flush();
        });
    }
    QObject::connect(&path, &ScanPath::pageDelivered, &loop, [&](int index) {
        const PageImage* page = document.pageImage(index);
        clearProgress();
        errors << "folvane scan: page " << index + 1 << " scanned (" << page->width() << " x "
               << page->height() << ", " << Layout(*page) << ")\n";
        errors.flush();
    });
    QObject::connect(&path, &ScanPath::scanEnded, &loop, [&](const ScanEnd& end) {
        clearProgress();
        errors.flush();
        outcome = end;
        ended = true;
        loop.quit();
    });
    QTimer interrupts;
    QObject::connect(&interrupts, &QTimer::timeout, &path, [&] {
        if (gInterrupted.exchange(false)) {
            path.cancel();
        }
    });
    path.start();
    path.initialise();
    path.whenReady([&] {
        if (SaysNoScanner(path.statusText())) {
            outcome = ScanEnd{ScanEndKind::Failed, 0, "no scanner was found"};
            ended = true;
            loop.quit();
            return;
        }
        interrupts.start(50);
        path.scan();
    });
    if (!ended) {
        loop.exec();
    }
    return outcome;
}

} // namespace folvane
