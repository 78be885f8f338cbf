#include "PdfCommand.h"

#include "PdfCommandRun.h"
#include "settings/SettingsValues.h"

#include <QMap>
#include <optional>

namespace folvane {
namespace {

const QMap<QString, int>& PaperNames() {
    static const QMap<QString, int> names = {{"a4", 0},     {"a5", 1},    {"a3", 2},
                                             {"letter", 3}, {"legal", 4}, {"ledger", 5}};
    return names;
}

const QMap<QString, std::optional<TPageCompression>>& CompressionNames() {
    static const QMap<QString, std::optional<TPageCompression>> names = {
        {"auto", std::nullopt}, {"none", CompressNone}, {"rle", CompressRunLength},
        {"g4", CompressG4},     {"g3", CompressG3TwoD}, {"lzw", CompressLzw},
        {"jpeg", CompressJpeg}};
    return names;
}

struct UsageError {
    QString message;
};

struct PdfRequest {
    std::optional<int> paper;
    std::optional<int> quality;
    std::optional<TPageCompression> compression;
    int jobs = 0; // 0: one per core
    QString output;
    QStringList images;
};

PdfRequest ParseArguments(const QStringList& arguments) {
    PdfRequest request;
    for (int i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        QString value;
        bool hasValue = false;
        if (argument.startsWith("--") && argument.contains('=')) {
            value = argument.section('=', 1);
            argument = argument.section('=', 0, 0);
            hasValue = true;
        }
        auto takeValue = [&]() {
            if (hasValue) {
                return value;
            }
            if (i + 1 >= arguments.size()) {
                throw UsageError{argument + " needs a value"};
            }
            return arguments[++i];
        };
        if (argument == "--paper") {
            const QString name = takeValue();
            if (!PaperNames().contains(name.toLower())) {
                throw UsageError{"unknown paper \"" + name +
                                 "\" (A4, A5, A3, Letter, Legal or Ledger)"};
            }
            request.paper = PaperNames().value(name.toLower());
        } else if (argument == "--quality") {
            const QString text = takeValue();
            bool ok = false;
            const int quality = text.toInt(&ok);
            if (!ok || quality < 1 || quality > 100) {
                throw UsageError{"the quality must be a whole number from 1 to 100, not \"" + text +
                                 "\""};
            }
            request.quality = quality;
        } else if (argument == "--compression") {
            const QString name = takeValue();
            if (!CompressionNames().contains(name.toLower())) {
                throw UsageError{"unknown compression \"" + name +
                                 "\" (auto, none, rle, g4, g3, lzw or jpeg)"};
            }
            request.compression = CompressionNames().value(name.toLower());
        } else if (argument == "--jobs") {
            const QString text = takeValue();
            bool ok = false;
            request.jobs = text.toInt(&ok);
            if (!ok || request.jobs < 1 || request.jobs > 1024) {
                throw UsageError{"the jobs must be a whole number from 1 to 1024, not \"" + text +
                                 "\""};
            }
        } else if (argument == "-o" || argument == "--output") {
            request.output = takeValue();
        } else if (argument == "--") {
            request.images << arguments.mid(i + 1);
            break;
        } else if (argument.startsWith("-") && argument.size() > 1) {
            throw UsageError{"unknown option " + argument};
        } else {
            request.images << argument;
        }
    }
    if (request.output.isEmpty()) {
        throw UsageError{"no output file given (-o OUTPUT)"};
    }
    if (request.images.isEmpty()) {
        throw UsageError{"no image files given"};
    }
    return request;
}

} // namespace

QString PdfCommandUsage() {
    return "usage: folvane pdf [--paper A4|A5|A3|Letter|Legal|Ledger] [--quality N]\n"
           "                   [--compression auto|none|rle|g4|g3|lzw|jpeg] [--jobs N]\n"
           "                   -o OUTPUT IMAGE...\n"
           "\n"
           "Writes every page of every image, in order, as one PDF file. With the compression\n"
           "auto (the default), 1-bit pages are stored as CCITT Group 4 and all others as JPEG\n"
           "at the quality. Paper and quality default to the saved settings (Letter, 60).\n"
           "Pages are read and coded by N workers at once (one per core by default).\n";
}

int RunPdfCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors) {
    if (arguments.contains("--help") || arguments.contains("-h")) {
        out << PdfCommandUsage();
        return 0;
    }
    PdfRequest request;
    try {
        request = ParseArguments(arguments);
    } catch (const UsageError& error) {
        errors << "folvane pdf: " << error.message << "\n" << PdfCommandUsage();
        return 2;
    }

    SettingsValues stored;
    LoadSettings(stored);
    ImageFilesPdfRequest pdf;
    pdf.images = request.images;
    pdf.output = request.output;
    pdf.compression = request.compression;
    pdf.choices.jpegQuality = request.quality.value_or(stored.jpegQuality().value_or(60));
    pdf.choices.paperIndex = request.paper.value_or(stored.papersize);
    pdf.choices.creator = CreatorText().toStdString();
    pdf.choices.producer = ProducerText().toStdString();
    return RunImageFilesPdf(pdf, request.jobs, errors);
}

} // namespace folvane
