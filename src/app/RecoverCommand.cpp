#include "RecoverCommand.h"

#include "document/ImageFilesPdf.h"
#include "document/PageFile.h"
#include "document/PagePreparation.h"
#include "document/PdfFile.h"
#include "document/PdfPipeline.h"
#include "document/SessionRecovery.h"
#include "ocr/OcrEngine.h"
#include "settings/SettingsValues.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <optional>
#include <sys/stat.h>

namespace folvane {
namespace {

// The folder a session's name gives: itself, or the name of one under the sessions folder.
QString NamedFolder(const QString& name) {
    return QFileInfo(name).isAbsolute() || name.contains('/') ? QFileInfo(name).absoluteFilePath()
                                                              : SessionsRoot() + "/" + name;
}

// The session a name gives, when it is an orphaned one; the newest without a name.
QString SessionFolder(const QString& name, const std::vector<OrphanSession>& orphans) {
    if (name.isEmpty()) {
        return orphans.empty() ? QString() : orphans.front().folder;
    }
    const QString folder = NamedFolder(name);
    for (const OrphanSession& orphan : orphans) {
        if (QFileInfo(orphan.folder) == QFileInfo(folder)) {
            return orphan.folder;
        }
    }
    return {};
}

// Whether `output` would be written in the session's folder: over its journal or a page file,
// which the session would lose, or beside them, where it would go with the folder once the
// window recovers or discards the session.
bool InSessionFolder(const QString& output, const QString& folder) {
    const QString parent = QFileInfo(output).absolutePath();
#ifndef _WIN32
    struct stat outputFolder {};
    struct stat sessionFolder {};
    return ::stat(QFile::encodeName(parent).constData(), &outputFolder) == 0 &&
           ::stat(QFile::encodeName(folder).constData(), &sessionFolder) == 0 &&
           outputFolder.st_dev == sessionFolder.st_dev &&
           outputFolder.st_ino == sessionFolder.st_ino;
#else
    const QString canonical = QFileInfo(parent).canonicalFilePath();
    return !canonical.isEmpty() &&
           canonical.compare(QFileInfo(folder).canonicalFilePath(), Qt::CaseInsensitive) == 0;
#endif
}

// Writes the session's pages in order through the pipeline: each page is read back, checked,
// prepared and coded on a worker, so that only a few pages are in memory at once. Sets
// `damaged` when a page's pixels fail their check as they are read.
void WriteSessionPdf(const RecoveredSession& session, const QString& output,
                     const SaveChoices& choices, std::atomic<bool>& damaged,
                     const PageRecogniser& recognise) {
    PdfPipelineJob job;
    job.recognise = recognise;
    job.unitPages.assign(session.pages.size(), 1);
    for (const RecoveredPage& page : session.pages) {
        job.unitBytes.push_back(PixelBytesOf(page.layout, page.width, page.height));
    }
    job.readUnit = [&session, &damaged](std::size_t unit) {
        const RecoveredPage& page = session.pages[unit];
        try {
            return std::vector<PipelinePage>{PipelinePage::Of(page.source().load(), page.params)};
        } catch (const PageFileError&) {
            damaged = true;
            throw;
        }
    };
    job.prepare = [&choices](PipelinePage& page, std::size_t index) {
        PreparePage(page.pixels, page.params, choices);
        if (index == 0) {
            PrepareDocumentInfo(page.params, choices);
        }
    };
    job.describePage = [](std::size_t unit, std::size_t) {
        return "page " + std::to_string(unit + 1);
    };
    WorkerPool pool;
    PipelineOptions options;
    options.pixelBudget = kPipelinePixelBudget; // the memory bound of `folvane pdf`
    WriteFileAtomically(output,
                        [&](OutputStream& out) { WritePdfPipeline(out, job, pool, options); });
}

} // namespace

QString RecoverCommandUsage() {
    return "usage: folvane recover --list\n"
           "       folvane recover [SESSION] [--ocr [--lang L]] -o OUTPUT|-\n"
           "\n"
           "Lists the sessions that earlier runs left behind (after a crash or a kill), or\n"
           "writes one of them, the newest unless SESSION names it, as a PDF file with the\n"
           "saved settings. The session is kept; the window offers it at its next start.\n"
           "--ocr makes the text searchable, in the language L (the saved setting by default).\n"
           "-o - writes the PDF to standard output (a file or a pipe, not a terminal).\n";
}

int RunRecoverCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors) {
    bool list = false;
    QString output;
    QString name;
    bool recognise = false;
    std::optional<QString> language; // given, even empty, it is checked; else the setting
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            out << RecoverCommandUsage();
            return 0;
        }
        if (argument == "--list") {
            list = true;
        } else if (argument == "--ocr") {
            recognise = true;
        } else if (argument == "--lang") {
            if (i + 1 >= arguments.size()) {
                errors << "folvane recover: " << argument << " needs a value\n"
                       << RecoverCommandUsage();
                return 2;
            }
            language = arguments[++i];
        } else if (argument == "-o" || argument == "--output") {
            if (i + 1 >= arguments.size()) {
                errors << "folvane recover: " << argument << " needs a value\n"
                       << RecoverCommandUsage();
                return 2;
            }
            output = arguments[++i];
        } else if (argument.startsWith("-") || !name.isEmpty()) {
            errors << "folvane recover: unexpected " << argument << "\n" << RecoverCommandUsage();
            return 2;
        } else {
            name = argument;
        }
    }
    if (language && !recognise) {
        errors << "folvane recover: --lang needs --ocr\n" << RecoverCommandUsage();
        return 2;
    }
    if (list == !output.isEmpty() || (list && !name.isEmpty())) {
        errors << "folvane recover: give either --list or -o OUTPUT\n" << RecoverCommandUsage();
        return 2;
    }

    if (!list) {
        if (const QString problem = OutputTargetProblem(output); !problem.isEmpty()) {
            errors << "folvane recover: " << problem << "\n";
            return 2;
        }
    }

    // A language that is not installed is told before any session is looked at.
    PageRecogniser recogniser;
    if (recognise && !list) {
        try {
            SettingsValues stored;
            LoadSettings(stored, StoreAccess::ReadOnly);
            recogniser = RecogniserFor(language.value_or(stored.textLanguage).toStdString());
        } catch (const OcrError& error) {
            errors << "folvane recover: " << error.what() << "\n";
            return 1;
        }
    }

    const std::vector<OrphanSession> orphans = FindOrphanSessions();
    if (list) {
        if (orphans.empty()) {
            errors << "folvane recover: there is no session to recover\n";
            return 1;
        }
        for (const OrphanSession& orphan : orphans) {
            out << QDir::toNativeSeparators(orphan.folder) << "\t"
                << orphan.time.toString(Qt::ISODate) << "\t" << orphan.pageCount << " pages"
                << (orphan.journalLost ? "\t(journal damaged: order and turns may be lost)" : "")
                << "\n";
        }
        return 0;
    }
    const QString folder = SessionFolder(name, orphans);
    if (folder.isEmpty()) {
        errors << "folvane recover: "
               << (name.isEmpty() ? QString("there is no session to recover")
                   : SessionInUse(NamedFolder(name))
                       ? "the session " + name + " is in use by a running program"
                       : "there is no session to recover at " + name)
               << "\n";
        return 1;
    }
    if (output != kStandardOutputName && InSessionFolder(output, folder)) {
        errors << "folvane recover: the output " << output << " is in the session's folder "
               << QDir::toNativeSeparators(folder)
               << ", whose files it would replace; choose another output name\n";
        return 2;
    }
    try {
        SettingsValues stored;
        LoadSettings(stored);
        SaveChoices choices;
        choices.jpegQuality = stored.jpegQuality().value_or(60);
        choices.paperIndex = stored.papersize;
        choices.creator = CreatorText().toStdString();
        choices.producer = ProducerText().toStdString();
        // The pages' files are checked whole here and their pixels by the workers as they read
        // them, once. Only when one of them fails is every page's pixels checked (on workers
        // too) before the file is written again, so that the damaged ones are told and left
        // out: the file names every page before the first is written.
        // A page without pixels has nothing to write; the others are written without it.
        const auto readSession = [&folder](bool checkPixels) {
            RecoveredSession read = ReadSession(folder, checkPixels);
            const auto empty = std::erase_if(
                read.pages, [](const RecoveredPage& page) { return !page.hasPixels(); });
            if (empty > 0) {
                read.problems << QString("%1 of the session's pages %2 no image and %3 left out.")
                                     .arg(empty)
                                     .arg(empty == 1 ? "holds" : "hold")
                                     .arg(empty == 1 ? "is" : "are");
            }
            return read;
        };
        RecoveredSession session = readSession(false);
        for (bool checked = false;; checked = true) {
            if (session.pages.empty()) {
                break;
            }
            std::atomic<bool> damaged = false;
            try {
                WriteSessionPdf(session, output, choices, damaged, recogniser);
                break;
            } catch (const std::exception&) {
                if (checked || !damaged) {
                    throw;
                }
            }
            session = readSession(true);
        }
        for (const QString& problem : session.problems) {
            errors << "folvane recover: " << problem << "\n";
        }
        if (session.pages.empty()) {
            errors << "folvane recover: the session holds no page that can be recovered\n";
            return 1;
        }
        // The PDF itself may be on standard output: the count goes beside it, not into it.
        (output == kStandardOutputName ? errors : out)
            << session.pages.size() << " pages written to " << OutputDisplayName(output) << "\n";
    } catch (const std::exception& error) {
        errors << "folvane recover: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace folvane
