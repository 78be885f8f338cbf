#include "CommandLine.h"

#include "OcrCommand.h"
#include "PdfCommand.h"
#include "RecoverCommand.h"
#include "ScanCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__SANITIZE_ADDRESS__)
#define FOLVANE_CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOLVANE_CHECKS_LEAKS 1
#endif
#endif
#ifdef FOLVANE_CHECKS_LEAKS
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sanitizer/lsan_interface.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#endif

namespace folvane {
namespace {

using CommandRunner = int (*)(const QStringList& arguments, QTextStream& out, QTextStream& errors);

struct CommandWord {
    const char* word;
    CommandRunner run;
    const char* usage; // its line in the program's usage
};

// The command words: each new command is one line here.
const CommandWord kCommands[] = {
    {"pdf", RunPdfCommand, "folvane pdf --help        images to PDF from the command line"},
    {"ocr", RunOcrCommand, "folvane ocr --help        a PDF of ours made searchable"},
    {"recover", RunRecoverCommand,
     "folvane recover --help    pages of a session that ended in a crash"},
    {"scan", RunScanCommand, "folvane scan --help       scan to PDF from the command line"},
};

QString Usage() {
    QString usage = "usage: folvane [--] [IMAGE...]   open the window, with every page of these "
                    "images loaded\n";
    for (const CommandWord& command : kCommands) {
        usage += QString("       ") + command.usage + "\n";
    }
    usage +=
        "       folvane --virtual-scanner [IMAGE...]  the window, with SANE's test scanner added\n"
        "       folvane --version\n"
        "\n"
        "With FOLVANE_SCREENSHOTS set to a folder, the window writes main.png, main-dark.png\n"
        "(under a dark desktop theme), settings.png and progress.png there once the pages are\n"
        "shown, then source-list.png and scanner-options.png (the scanner dialogs), and quits.\n";
    return usage;
}

void SetNames() {
    QCoreApplication::setOrganizationName("Kestu");
    QCoreApplication::setApplicationName("folvane");
    QCoreApplication::setApplicationVersion(FOLVANE_VERSION);
}

// A byte string that the system's text encoding cannot give back unchanged: as a file name it
// would be opened or written under another name.
bool SurvivesAsText(const char* argument) {
    return QString::fromLocal8Bit(argument).toLocal8Bit() == QByteArray(argument);
}

QString Escaped(const char* argument) {
    QString text;
    for (const char* c = argument; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        text += byte >= 0x20 && byte < 0x7F ? QString(QChar(byte))
                                            : QString("\\x%1").arg(byte, 2, 16, QChar('0'));
    }
    return text;
}

#ifdef FOLVANE_CHECKS_LEAKS
std::ptrdiff_t ThreadCount() {
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/self/task", error);
    return error ? 0 : std::distance(tasks, std::filesystem::directory_iterator());
}

// The leak check holds the allocator's locks while it looks, and a thread that is ending gives
// its memory back under the same locks; the sanitizer's lock can then leave both waiting for
// ever. The threads a command has told to end (the scanner's, say) are given a moment to be
// gone first: until no thread has left for a short while, or at most two seconds.
void LetEndingThreadsGo() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::ptrdiff_t count = ThreadCount();
    auto lastChange = Clock::now();
    while (count > 1 && Clock::now() < deadline &&
           Clock::now() - lastChange < std::chrono::milliseconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (const std::ptrdiff_t now = ThreadCount(); now != count) {
            count = now;
            lastChange = Clock::now();
        }
    }
}

volatile std::sig_atomic_t endingStatus = 0;

extern "C" void EndWithoutTheCheck(int) {
    std::_Exit(endingStatus);
}
#endif

} // namespace

bool MayRecogniseText(int argc, char* argv[]) {
    const bool command = argc >= 2 && std::any_of(std::begin(kCommands), std::end(kCommands),
                                                  [&](const CommandWord& c) {
                                                      return std::strcmp(argv[1], c.word) == 0;
                                                  });
    if (!command) {
        return true;
    }
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            break;
        }
        if (std::strcmp(argv[i], "--ocr") == 0 || std::strcmp(argv[i], "-ocr") == 0) {
            return true;
        }
    }
    return false;
}

namespace {

// A first argument that reads as a command word rather than a file: no such file, and no
// folder or extension in it.
bool LooksLikeWord(const QString& argument) {
    return !argument.isEmpty() && !argument.contains('/') && !argument.contains('.') &&
           !QFileInfo::exists(argument);
}

// The window's command line: its own options, and the options Qt's application object takes
// for itself (-platform offscreen, -style ...), which are accepted here and left to it.
struct WindowParser {
    QCommandLineParser parser;
    QCommandLineOption help{QStringList{"h", "help"}};
    QCommandLineOption version{QStringList{"v", "version"}};
    QCommandLineOption virtualScanner{"virtual-scanner"};

    WindowParser() {
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, version, virtualScanner});
        for (const char* name :
             {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "style",
              "stylesheet", "session", "display", "geometry", "qwindowgeometry", "qwindowicon",
              "qwindowtitle", "title", "name"}) {
            parser.addOption(QCommandLineOption(name, "", "value"));
        }
        for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
            parser.addOption(QCommandLineOption(name));
        }
    }
};

} // namespace

std::optional<int> RunCommandLine(int argc, char* argv[]) {
    QTextStream errors(stderr);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        if (!SurvivesAsText(argv[i])) {
            errors << "folvane: the argument \"" << Escaped(argv[i])
                   << "\" is not valid text in this system's encoding (UTF-8); such a name "
                      "cannot be kept as it is, so nothing is done\n";
            return 2;
        }
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const QString first = arguments.value(1);
    for (const CommandWord& command : kCommands) {
        if (first == command.word) {
            QCoreApplication app(argc, argv);
            SetNames();
            QTextStream out(stdout);
            return command.run(QCoreApplication::arguments().mid(2), out, errors);
        }
    }
    WindowParser window;
    QTextStream out(stdout);
    if (!window.parser.parse(arguments)) {
        errors << "folvane: " << window.parser.errorText() << "\n" << Usage();
        return 2;
    }
    if (window.parser.isSet(window.help)) {
        out << Usage();
        return 0;
    }
    if (window.parser.isSet(window.version)) {
        out << "folvane " << FOLVANE_VERSION << "\n";
        return 0;
    }
    const QStringList files = window.parser.positionalArguments();
    if (!files.isEmpty() && files.first() == first && LooksLikeWord(first)) {
        errors << "folvane: unknown command \"" << first << "\"\n" << Usage();
        return 2;
    }
    return std::nullopt;
}

void EndCommand(int status) {
    std::fflush(nullptr);
#ifdef FOLVANE_CHECKS_LEAKS
    LetEndingThreadsGo();
    // Should the sanitizer's lock wait for ever all the same, the command still ends, with its
    // own status, unchecked.
    endingStatus = status;
    std::signal(SIGALRM, EndWithoutTheCheck);
    alarm(10);
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

QStringList WindowImageFiles(const QStringList& arguments) {
    WindowParser window;
    window.parser.parse(arguments);
    return window.parser.positionalArguments();
}

} // namespace folvane
