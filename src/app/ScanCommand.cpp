#include "ScanCommand.h"

#include "WiaScanCommand.h"
#include "document/PdfFile.h"
#include "document/PdfSaveJob.h"
#include "ocr/OcrEngine.h"
#include "scan/common/SaneOptionsDialog.h"
#include "scan/common/ScanTexts.h"
#include "scan/common/ScannedPageCorrections.h"
#include "scan/common/SourceListDialog.h"
#include "scan/sane/SaneScanner.h"
#include "scan/sane/VirtualScanner.h"
#include "scan/twain/SaneTwainControl.h"
#include "scan/twain/TwainSession.h"
#include "settings/PaperSizes.h"
#include "settings/SettingsValues.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <memory>
#include <optional>

namespace folvane {
namespace {

struct UsageError {
    QString message;
};

struct ScanCommandRequest {
    bool list = false;
    QString device;
    std::optional<sane::PaperSource> source;
    std::optional<sane::ColourMode> mode;
    std::optional<int> resolution;
    std::optional<int> paper;
    std::optional<int> quality;
    QList<QPair<QString, QVariant>> settings;
    QString output;
    bool wiaPath = false; // --path wia: the native path instead of the scanner control's
    bool recognise = false;
    QString language;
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
            request.device = take();
        } else if (argument == "--source") {
            const QString name = take().toLower();
            if (name == "flatbed") {
                request.source = sane::PaperSource::Flatbed;
            } else if (name == "adf") {
                request.source = sane::PaperSource::Feeder;
            } else {
                throw UsageError{"unknown source \"" + name + "\" (flatbed or adf)"};
            }
        } else if (argument == "--mode") {
            const QString name = take().toLower();
            if (name == "lineart") {
                request.mode = sane::ColourMode::Lineart;
            } else if (name == "gray" || name == "grey") {
                request.mode = sane::ColourMode::Grey;
            } else if (name == "color" || name == "colour") {
                request.mode = sane::ColourMode::Colour;
            } else {
                throw UsageError{"unknown mode \"" + name + "\" (lineart, gray or color)"};
            }
        } else if (argument == "--resolution") {
            request.resolution = WholeNumber(take(), 1, 9600, "the resolution");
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
            request.settings << qMakePair(setting.left(equals), QVariant(setting.mid(equals + 1)));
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
    if (request.wiaPath && (request.source || !request.settings.isEmpty())) {
        throw UsageError{"--path wia takes the feeder when there is one and sets no options by "
                         "name: --source and --set do not apply"};
    }
    if (!request.language.isEmpty() && !request.recognise) {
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

    SaneOptionsDialog dialog(control.scanner(), control.options(), current, nullptr);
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
           "Scans one page, or the whole feeder with --source adf, applies the post-scan\n"
           "settings and writes one PDF. --list prints each scanner's SANE name, a tab and its\n"
           "description. --set sets any option of the scanner by its SANE name. Without\n"
           "--device the first scanner is used; resolution, mode, paper and quality default to\n"
           "the saved settings. --virtual-scanner adds SANE's test scanner.\n"
           "--path wia scans as the window does with \"Use Native WIA Transfer\" on (the\n"
           "feeder when the scanner has one); twain, the default, as it does with it off.\n"
           "--ocr makes the text searchable, in the language L (the saved setting by default).\n"
           "-o - writes the PDF to standard output (a file or a pipe, not a terminal).\n"
           "Exit status: 0 pages written, 1 no page scanned, 2 bad command line, 3 the batch\n"
           "failed after some pages (which are written).\n";
}

int FinishScan(PageDocument& document, const sane::ScanOutcome& outcome, const QString& output,
               const SaveChoices& choices, QTextStream& errors) {
    if (document.count() == 0) {
        errors << "folvane scan: "
               << (outcome.isFailure() ? outcome.message : QString("the scanner gave no page"))
               << "\n";
        return 1;
    }
    try {
        PreparePagesForSave(document, choices);
        if (choices.recognise) {
            WorkerPool pool;
            WriteSnapshotPdf(output, TakeSnapshot(document), pool, {}, choices.recognise);
        } else {
            document.savePdfToFile(output);
        }
    } catch (const std::exception& error) {
        errors << "folvane scan: " << error.what() << "\n";
        return 1;
    }
    if (outcome.isFailure()) {
        errors << "folvane scan: " << outcome.message << "\n"
               << "folvane scan: the " << document.count() << " pages before it are written to "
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

    SettingsValues stored;
    LoadSettings(stored, StoreAccess::ReadOnly);
    // A language that is not installed is told before any page is scanned.
    PageRecogniser recognise;
    if (request.recognise) {
        try {
            recognise =
                RecogniserFor((request.language.isEmpty() ? stored.textLanguage : request.language)
                                  .toStdString());
        } catch (const OcrError& error) {
            errors << "folvane scan: " << error.what() << "\n";
            return 1;
        }
    }
    if (request.wiaPath && !request.list) {
        return RunWiaScanCommand({request.device, request.mode,
                                  request.resolution.value_or(ResolutionForIndex(stored.dpi)),
                                  request.paper.value_or(stored.papersize), request.quality,
                                  request.output, recognise},
                                 stored, errors);
    }
    sane::SaneScanner scanner;
    QEventLoop loop;
    int status = 0;
    auto fail = [&](const QString& message) {
        errors << "folvane scan: " << message << "\n";
        status = 1;
        loop.quit();
    };

    if (request.list) {
        QObject::connect(&scanner, &sane::SaneScanner::requestFailed, &loop,
                         [&](sane::ScanStatus, const QString& message) { fail(message); });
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

    sane::ScanRequest scan;
    scan.source = request.source;
    scan.mode = request.mode;
    if (!scan.mode) {
        static const sane::ColourMode kModes[] = {sane::ColourMode::Lineart, sane::ColourMode::Grey,
                                                  sane::ColourMode::Colour};
        if (stored.color >= 0 && stored.color < 3) {
            scan.mode = kModes[stored.color];
        }
    }
    scan.resolution = request.resolution.value_or(ResolutionForIndex(stored.dpi));
    const int paperIndex = request.paper.value_or(stored.papersize);
    if (const PaperSize* paper = PaperSizeAt(paperIndex)) {
        const auto& frame = paper->scanFrameInches;
        scan.area =
            sane::ScanArea{frame[0] * 25.4, frame[1] * 25.4, frame[2] * 25.4, frame[3] * 25.4};
    }
    scan.options = request.settings;
    scan.pageLimit = request.source == sane::PaperSource::Feeder ? -1 : 1;

    SaveChoices choices;
    choices.jpegQuality = request.quality.value_or(stored.jpegQuality().value_or(60));
    choices.paperIndex = paperIndex;
    choices.creator = CreatorText().toStdString();
    choices.producer = ProducerText().toStdString();
    choices.recognise = recognise;

    PageDocument document;
    sane::ScanOutcome outcome;
    bool scanning = false;
    QObject::connect(&scanner, &sane::SaneScanner::requestFailed, &loop,
                     [&](sane::ScanStatus, const QString& message) {
                         if (!scanning) {
                             fail(message);
                         }
                     });
    QObject::connect(&scanner, &sane::SaneScanner::devicesFound, &loop,
                     [&](const QList<sane::DeviceInfo>& devices) {
                         if (devices.isEmpty()) {
                             fail("no scanner was found");
                             return;
                         }
                         scanner.open(devices.front().name);
                     });
    QObject::connect(&scanner, &sane::SaneScanner::opened, &loop, [&](const QString&) {
        scanning = true;
        scanner.scan(scan);
    });
    QObject::connect(
        &scanner, &sane::SaneScanner::pageDone, &loop, [&](int number, const DecodedPage& page) {
            DecodedPage corrected = page;
            CorrectScannedPage(corrected.image, stored, true);
            errors << "folvane scan: page " << number << " scanned (" << corrected.image.width()
                   << " x " << corrected.image.height() << ", " << Layout(corrected.image) << ")\n";
            errors.flush();
            document.deliverPage(std::move(corrected), PagePlace::End);
        });
    QObject::connect(&scanner, &sane::SaneScanner::scanEnded, &loop,
                     [&](const sane::ScanOutcome& ended) {
                         outcome = ended;
                         loop.quit();
                     });
    if (request.device.isEmpty()) {
        scanner.listDevices();
    } else {
        scanner.open(request.device);
    }
    loop.exec();
    if (status != 0) {
        return status;
    }
    return FinishScan(document, outcome, request.output, choices, errors);
}

} // namespace folvane
