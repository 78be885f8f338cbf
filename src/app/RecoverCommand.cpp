#include "RecoverCommand.h"

#include "document/PagePreparation.h"
#include "document/PdfFile.h"
#include "document/SessionRecovery.h"
#include "pdf/PdfWriter.h"
#include "settings/SettingsValues.h"

#include <QDir>
#include <QFileInfo>

namespace folvane {
namespace {

// The session a name gives: a folder, or the name of one under the sessions folder.
QString SessionFolder(const QString& name, const std::vector<OrphanSession>& orphans) {
    if (name.isEmpty()) {
        return orphans.empty() ? QString() : orphans.front().folder;
    }
    const QString folder = QFileInfo(name).isAbsolute() || name.contains('/')
                               ? QFileInfo(name).absoluteFilePath()
                               : SessionsRoot() + "/" + name;
    for (const OrphanSession& orphan : orphans) {
        if (QFileInfo(orphan.folder) == QFileInfo(folder)) {
            return orphan.folder;
        }
    }
    return {};
}

// Writes the session's pages in order, each read back and coded in turn.
void WriteSessionPdf(const RecoveredSession& session, const QString& output,
                     const SaveChoices& choices) {
    std::vector<RecoveredPage> pages = session.pages;
    WriteFileAtomically(output, [&](OutputStream& out) {
        auto state = PDFBeginDocument();
        bool abort = false;
        for (RecoveredPage& page : pages) {
            const SharedPageImage image = page.path.isEmpty()
                                              ? std::make_shared<const PageImage>()
                                              : PageStore::LoadPage(page.path, page.turns);
            PreparePage(*image, page.params, choices);
            EncoderContext context{{}, abort};
            PDFAddPage(*state, image->view(), page.params, context);
            if (abort) {
                break;
            }
        }
        PageParams& first = pages.front().params;
        first.Creator = choices.creator;
        first.Producer = choices.producer;
        PDFEndDocument(std::move(state), out, first);
    });
}

} // namespace

QString RecoverCommandUsage() {
    return "usage: folvane recover --list\n"
           "       folvane recover [SESSION] -o OUTPUT\n"
           "\n"
           "Lists the sessions that earlier runs left behind (after a crash or a kill), or\n"
           "writes one of them, the newest unless SESSION names it, as a PDF file with the\n"
           "saved settings. The session is kept; the window offers it at its next start.\n";
}

int RunRecoverCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors) {
    bool list = false;
    QString output;
    QString name;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            out << RecoverCommandUsage();
            return 0;
        }
        if (argument == "--list") {
            list = true;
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
    if (list == !output.isEmpty() || (list && !name.isEmpty())) {
        errors << "folvane recover: give either --list or -o OUTPUT\n" << RecoverCommandUsage();
        return 2;
    }

    const std::vector<OrphanSession> orphans = FindOrphanSessions();
    if (list) {
        if (orphans.empty()) {
            errors << "folvane recover: there is no session to recover\n";
            return 1;
        }
        for (const OrphanSession& orphan : orphans) {
            out << QDir::toNativeSeparators(orphan.folder) << "\t"
                << orphan.time.toString(Qt::ISODate) << "\t" << orphan.pageCount << " pages\n";
        }
        return 0;
    }
    const QString folder = SessionFolder(name, orphans);
    if (folder.isEmpty()) {
        errors << "folvane recover: "
               << (name.isEmpty() ? QString("there is no session to recover")
                                  : "there is no session to recover at " + name)
               << "\n";
        return 1;
    }
    try {
        const RecoveredSession session = ReadSession(folder, true);
        for (const QString& problem : session.problems) {
            errors << "folvane recover: " << problem << "\n";
        }
        if (session.pages.empty()) {
            errors << "folvane recover: the session holds no page that can be recovered\n";
            return 1;
        }
        SettingsValues stored;
        LoadSettings(stored);
        SaveChoices choices;
        choices.jpegQuality = stored.jpegQuality().value_or(60);
        choices.paperIndex = stored.papersize;
        choices.creator = CreatorText().toStdString();
        choices.producer = ProducerText().toStdString();
        WriteSessionPdf(session, output, choices);
        out << session.pages.size() << " pages written to " << QDir::toNativeSeparators(output)
            << "\n";
    } catch (const std::exception& error) {
        errors << "folvane recover: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace folvane
