/*
 * Turns the arguments of the pdf command into one ImageFilesPdfRequest and runs it. The parser
 * throws at the first argument it cannot accept and leaves the choices that were not given as
 * empty optionals. The command then answers a request for help, checks the output target, fills
 * the gaps from the stored settings, and prepares the recogniser and the archival data if they are
 * asked for. The run itself comes last, so a problem found in these steps ends the command before
 * it starts.
 */
#include "PdfCommand.h"

#include "ArchivalProfile.h"
#include "PdfCommandRun.h"
#include "document/PdfFile.h"
#include "ocr/OcrEngine.h"
#include "settings/SettingsValues.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <optional>
#include <sys/stat.h>

namespace folvane {
namespace {

// Keys are lower case, so a name must be lowered before the look-up. The numbers go to the same
// paperIndex field as the stored papersize, so both must count the papers alike.
const QMap<QString, int>& PaperNames() {
    static const QMap<QString, int> names = {{"a4", 0},     {"a5", 1},    {"a3", 2},
                                             {"letter", 3}, {"legal", 4}, {"ledger", 5}};
    return names;
}

// "auto" maps to an empty optional, the same as giving no --compression at all. value() also
// returns an empty optional for an unknown key, so contains() has to be asked first, or a misspelt
// name would pass as auto.
const QMap<QString, std::optional<TPageCompression>>& CompressionNames() {
    static const QMap<QString, std::optional<TPageCompression>> names = {
        {"auto", std::nullopt}, {"none", CompressNone}, {"rle", CompressRunLength},
        {"g4", CompressG4},     {"g3", CompressG3TwoD}, {"lzw", CompressLzw},
        {"jpeg", CompressJpeg}};
    return names;
}

// Thrown by ParseArguments and caught in RunPdfCommand, which prints the message with the usage
// text and returns 2.
struct UsageError {
    QString message;
};

// The command line as understood, before the settings are applied. An empty optional means that
// the option was not given, which lets RunPdfCommand tell a typed value from one it must look up.
struct PdfRequest {
    std::optional<int> paper;
    std::optional<int> quality;
    std::optional<TPageCompression> compression;
    ImageReadOptions reading;
    int jobs = 0; // 0: one per core
    bool recognise = false;
    std::optional<QString> language; // given, even empty, it is checked; else the setting
    bool archival = false;
    QString output;
    QStringList images;
    bool help = false;
};

// Whether two names lead to the same file (also through links): same device and inode.
bool SameFile(const QString& a, const QString& b) {
#ifndef _WIN32
    // stat fails for an output that does not exist yet, which makes the result false: a new file
    // is never taken for one of the images.
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#else
    // The canonical path of a missing file is empty. Without the test for that, two missing files
    // would compare as equal.
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() &&
           canonical.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
#endif
}

// Checks run in a fixed order and the first failure throws, so one message is reported at a time.
// On a normal return without help set, the output name and the image list are not empty.
PdfRequest ParseArguments(const QStringList& arguments) {
    QCommandLineParser parser;
    // Makes -ocr mean --ocr. In Qt's default mode the same word would be read as -o with the value
    // "cr".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption paper("paper", "", "name");
    const QCommandLineOption quality("quality", "", "N");
    const QCommandLineOption compression("compression", "", "name");
    const QCommandLineOption dpi("dpi", "", "N");
    const QCommandLineOption jobs("jobs", "", "N");
    const QCommandLineOption output(QStringList{"o", "output"}, "", "file");
    const QCommandLineOption ocr("ocr");
    const QCommandLineOption lang("lang", "", "L");
    const QCommandLineOption pdfa("pdfa");
    parser.addOptions({help, paper, quality, compression, dpi, jobs, output, ocr, lang, pdfa});
    // parse() takes the first entry for the program name and skips it, hence the added one. Unlike
    // process(), it returns on an error and leaves the printing and the exit status to the caller.
    if (!parser.parse(QStringList{"folvane pdf"} + arguments)) {
        throw UsageError{parser.errorText()};
    }
    PdfRequest request;
    // Comes before the checks for an output and images, so that --help works alone. An option that
    // the parser does not know has already failed above, even beside --help.
    if (parser.isSet(help)) {
        request.help = true;
        return request;
    }
    if (parser.isSet(paper)) {
        const QString name = parser.value(paper);
        if (!PaperNames().contains(name.toLower())) {
            throw UsageError{"unknown paper \"" + name +
                             "\" (A4, A5, A3, Letter, Legal or Ledger)"};
        }
        request.paper = PaperNames().value(name.toLower());
    }
    if (parser.isSet(quality)) {
        const QString text = parser.value(quality);
        bool ok = false;
        // toInt clears ok for text such as "85.5", for an empty value and for a number too large
        // for an int. Both ends of the range pass: 1 and 100 are accepted, 0 and 101 are not.
        const int value = text.toInt(&ok);
        if (!ok || value < 1 || value > 100) {
            throw UsageError{"the quality must be a whole number from 1 to 100, not \"" + text +
                             "\""};
        }
        request.quality = value;
    }
    if (parser.isSet(compression)) {
        const QString name = parser.value(compression);
        if (!CompressionNames().contains(name.toLower())) {
            throw UsageError{"unknown compression \"" + name +
                             "\" (auto, none, rle, g4, g3, lzw or jpeg)"};
        }
        request.compression = CompressionNames().value(name.toLower());
    }
    if (parser.isSet(dpi)) {
        const QString text = parser.value(dpi);
        bool ok = false;
        const int value = text.toInt(&ok);
        if (!ok || value < 1 || value > 100000) {
            throw UsageError{"the resolution must be a whole number of dots per inch from 1 to "
                             "100000, not \"" +
                             text + "\""};
        }
        request.reading.dpiWhenNone = value;
    }
    if (parser.isSet(jobs)) {
        const QString text = parser.value(jobs);
        bool ok = false;
        request.jobs = text.toInt(&ok);
        // A typed 0 is refused although 0 in the field stands for one worker per core; that value
        // remains only when --jobs is left out.
        if (!ok || request.jobs < 1 || request.jobs > 1024) {
            throw UsageError{"the jobs must be a whole number from 1 to 1024, not \"" + text +
                             "\""};
        }
    }
    request.recognise = parser.isSet(ocr);
    request.archival = parser.isSet(pdfa);
    // An empty optional compares unequal to CompressLzw, so auto and a missing --compression pass
    // this test.
    if (request.archival && request.compression == CompressLzw) {
        throw UsageError{"an archival PDF may not hold LZW data; choose another compression"};
    }
    if (parser.isSet(lang)) {
        if (!request.recognise) {
            throw UsageError{"--lang names the language of the text to recognise; give --ocr too"};
        }
        request.language = parser.value(lang);
    }
    // -o and --output are one option to the parser, so one of each counts as two values. value()
    // alone would silently take the last.
    if (parser.values(output).size() > 1) {
        throw UsageError{"more than one output file given"};
    }
    request.output = parser.value(output);
    request.images = parser.positionalArguments();
    if (request.output.isEmpty()) {
        throw UsageError{"no output file given (-o OUTPUT)"};
    }
    if (request.images.isEmpty()) {
        throw UsageError{"no image files given"};
    }
    // A slip such as "-o a1.png a2.jpg" would otherwise replace an image with the PDF.
    for (const QString& image : request.images) {
        if (request.output != kStandardOutputName && SameFile(image, request.output)) {
            throw UsageError{"the output " + request.output + " is also an input (" + image +
                             "); choose another output name"};
        }
    }
    return request;
}

} // namespace

// Printed to the normal output for --help and to the error stream after a UsageError. The names,
// ranges and defaults are written out by hand, so a change in ParseArguments or in the fallbacks
// of RunPdfCommand needs the same change here.
QString PdfCommandUsage() {
    return "usage: folvane pdf [--paper A4|A5|A3|Letter|Legal|Ledger] [--quality N]\n"
           "                   [--compression auto|none|rle|g4|g3|lzw|jpeg] [--dpi N] [--jobs N]\n"
           "                   [--ocr [--lang L]] -o OUTPUT|- [--] IMAGE...\n"
           "\n"
           "Writes every page of every image, in order, as one PDF file. With the compression\n"
           "auto (the default), 1-bit pages are stored as CCITT Group 4 and all others as JPEG\n"
           "at the quality. Paper and quality default to the saved settings (Letter, 60).\n"
           "--dpi gives the resolution of images that record none (300 when not given).\n"
           "-o - writes the PDF to standard output (a file or a pipe, not a terminal).\n"
           "Names after -- are images even when they start with a dash.\n"
           "Pages are read and coded by N workers at once (one per core by default).\n"
           "--ocr makes the text searchable: each page's text is recognised and laid invisibly\n"
           "under its image, in the language L (the saved setting, eng at first; several as\n"
           "eng+deu).\n"
           "--pdfa writes a document kept for the long term (the structure of PDF/A-2B:\n"
           "metadata, the sRGB output intent, a file identifier; no LZW).\n";
}

int RunPdfCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors) {
    PdfRequest request;
    try {
        request = ParseArguments(arguments);
    } catch (const UsageError& error) {
        errors << "folvane pdf: " << error.message << "\n" << PdfCommandUsage();
        return 2;
    }
    if (request.help) {
        out << PdfCommandUsage();
        return 0;
    }
    // The command line was understood here, so the message comes without the usage text, but the
    // status is still 2.
    if (const QString problem = OutputTargetProblem(request.output); !problem.isEmpty()) {
        errors << "folvane pdf: " << problem << "\n";
        return 2;
    }

    SettingsValues stored;
    LoadSettings(stored, StoreAccess::ReadOnly);
    ImageFilesPdfRequest pdf;
    pdf.images = request.images;
    pdf.output = request.output;
    pdf.compression = request.compression;
    pdf.reading = request.reading;
    pdf.reading.mapRegularFiles = true; // the command holds nothing else of the user's
    // RunImageFilesPdf gives the pipeline the same constant as its pixel budget, so the two limits
    // change together.
    pdf.reading.streamBytes = static_cast<std::int64_t>(kPipelinePixelBudget);
    // The typed quality wins, then the stored one, then 60: --quality 80 over a stored 70 gives
    // 80, and with neither the result is 60.
    pdf.choices.jpegQuality = request.quality.value_or(stored.jpegQuality().value_or(60));
    pdf.choices.paperIndex = request.paper.value_or(stored.papersize);
    pdf.choices.creator = CreatorText().toStdString();
    pdf.choices.producer = ProducerText().toStdString();
    if (request.recognise) {
        const QString language = request.language.value_or(stored.textLanguage);
        try {
            // Made before the run starts, so an OcrError ends the command with 1 and the output is
            // not begun.
            pdf.recognise = RecogniserFor(language.toStdString());
        } catch (const OcrError& error) {
            errors << "folvane pdf: " << error.what() << "\n";
            return 1;
        }
    }
    // Declared outside the block because the request keeps only a pointer to it; it has to live
    // until RunImageFilesPdf returns.
    ArchivalDocument archival;
    if (request.archival) {
        try {
            archival = SystemArchivalDocument();
        } catch (const std::exception& error) {
            errors << "folvane pdf: " << error.what() << "\n";
            return 1;
        }
        pdf.archival = &archival;
    }
    // The status is passed on as it is, including 130 for an interrupted run.
    return RunImageFilesPdf(pdf, request.jobs, errors);
}

} // namespace folvane
