/*
 * Asks the user questions, picks files and folders, and opens files in the desktop's programs. The
 * Prompts versions build on one another and show no dialog themselves, while WidgetPrompts does
 * the work with Qt's dialogs. Questions block until they are answered, but opening a file does
 * not: its failure comes through a callback, which openForTheUser uses to offer the folder
 * instead.
 */
#include "Prompts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

namespace folvane {

// Tries the file, then on request its folder, then only reports. The callback may run long after
// this returns, so the owner is held in a QPointer, which turns null if the widget is destroyed
// meanwhile. The Prompts object is captured as a plain pointer and has to outlive the pending
// callbacks.
void Prompts::openForTheUser(QWidget* owner, const QString& path) {
    openFile(path, [this, owner = QPointer<QWidget>(owner), path] {
        const QString folder = QFileInfo(path).absolutePath();
        // ShowFolder stands first, which makes it the default button in WidgetPrompts; Escape
        // counts as Ok and ends the matter.
        const Answer answer =
            askChoice(owner,
                      "Unable to open " + QDir::toNativeSeparators(path) +
                          "\nNo program could be started to show it. You can open the "
                          "file yourself; it is in " +
                          QDir::toNativeSeparators(folder) + ".",
                      "Confirm", {Answer::ShowFolder, Answer::Ok}, Answer::Ok);
        if (answer != Answer::ShowFolder) {
            return;
        }
        openFile(folder, [this, owner, folder] {
            tell(owner, "No program could be started to show the folder " +
                            QDir::toNativeSeparators(folder) + ".");
        });
    });
}

Prompts::Answer WidgetPrompts::askOkCancel(QWidget* owner, const QString& text,
                                           const QString& title) {
    const auto button = QMessageBox::question(
        owner, title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    // Anything but the Ok button, closing the box included, counts as Cancel.
    return button == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

Prompts::Answer WidgetPrompts::askYesNo(QWidget* owner, const QString& text, const QString& title) {
    const auto button = QMessageBox::question(owner, title, text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return button == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

// Asks nothing and gives the answer that the caller named for a dismissed question.
Prompts::Answer Prompts::askChoice(QWidget*, const QString&, const QString&, const QList<Answer>&,
                                   Answer onEscape) {
    return onEscape;
}

// Adds the buttons in the order given, remembers which answer each stands for, and looks up the
// clicked one afterwards. The first in the list becomes the default, so the caller's order decides
// what Enter does.
Prompts::Answer WidgetPrompts::askChoice(QWidget* owner, const QString& text, const QString& title,
                                         const QList<Answer>& buttons, Answer onEscape) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    QList<std::pair<QAbstractButton*, Answer>> made;
    for (Answer answer : buttons) {
        QAbstractButton* button = nullptr;
        switch (answer) {
        case Answer::Ok:
            button = box.addButton(QMessageBox::Ok);
            break;
        case Answer::Cancel:
            button = box.addButton(QMessageBox::Cancel);
            break;
        case Answer::Yes:
            button = box.addButton(QMessageBox::Yes);
            break;
        case Answer::No:
            button = box.addButton(QMessageBox::No);
            break;
        case Answer::Save:
            button = box.addButton(QMessageBox::Save);
            break;
        case Answer::Discard:
            button = box.addButton(QMessageBox::Discard);
            break;
        case Answer::Recover:
            button = box.addButton("Recover", QMessageBox::AcceptRole);
            break;
        case Answer::Later:
            button = box.addButton("Later", QMessageBox::RejectRole);
            break;
        case Answer::ShowFolder:
            button = box.addButton("Show Folder", QMessageBox::ActionRole);
            break;
        }
        made.append({button, answer});
        // If onEscape is not among the buttons, no escape button is set here and Qt chooses by its
        // own rules.
        if (answer == onEscape) {
            box.setEscapeButton(button);
        }
    }
    if (!made.isEmpty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(made.first().first));
    }
    // The result of exec() is not used: it is no standard button code for the buttons with their
    // own text, so the clicked button itself is compared.
    box.exec();
    for (const auto& [button, answer] : made) {
        if (box.clickedButton() == button) {
            return answer;
        }
    }
    // Reached when the clicked button is not in the list, as with an empty list, where Qt adds an
    // OK button of its own.
    return onEscape;
}

void WidgetPrompts::tell(QWidget* owner, const QString& text) {
    QMessageBox::information(owner, QString(), text, QMessageBox::Ok);
}

// Drops the suggested name and falls back on askSaveFile. WidgetPrompts goes the other way, from
// askSaveFile to askSaveFileNamed, so its own askSaveFileNamed must stay: without it the two would
// call each other endlessly.
QString Prompts::askSaveFileNamed(QWidget* owner, const QString& folder, const QString&) {
    return askSaveFile(owner, folder);
}

QString WidgetPrompts::askSaveFile(QWidget* owner, const QString& folder) {
    return askSaveFileNamed(owner, folder, {});
}

QString WidgetPrompts::askSaveFileNamed(QWidget* owner, const QString& folder,
                                        const QString& name) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({"Adobe PDF (*.pdf)", "All Files (*)"});
    // Added only to a name without a suffix: "scan" becomes "scan.pdf", while "scan.txt" stays.
    dialog.setDefaultSuffix("pdf");
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    if (!folder.isEmpty()) {
        dialog.setDirectory(folder);
    }
    if (!name.isEmpty()) {
        dialog.selectFile(name);
    }
    // QFileDialog asks before it overwrites an existing file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        // An empty string tells the caller that no file was chosen.
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString WidgetPrompts::askFolder(QWidget* owner, const QString& title) {
    // A folder dialog offers file-system folders only and can make new ones.
    return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
}

// Calls failed at most once, and it may be empty. The call can come before this returns, as in the
// branch without the opener, or much later from the event loop.
void WidgetPrompts::openFile(const QString& path, std::function<void()> failed) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The desktop's opener says by its exit status whether a program took the file; Qt's own
    // call only says whether the opener started. It may run as long as the program it starts,
    // so it is watched, never waited for.
    auto* opener = new QProcess;
    opener->setProgram("xdg-open");
    // Passed as one argument without a shell, so spaces in the path need no quoting.
    opener->setArguments({path});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    // The opener has no parent and must delete itself. It does so through deleteLater, as it is
    // still sending the signal. A process that never started sends no finished signal, so only one
    // of the two handlers cleans up and reports.
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, failed](int status, QProcess::ExitStatus how) {
                         opener->deleteLater();
                         if ((how != QProcess::NormalExit || status != 0) && failed) {
                             failed();
                         }
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, failed](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) {
                             return; // the finished signal follows
                         }
                         opener->deleteLater();
                         if (failed) {
                             failed();
                         }
                     });
    // Started after both connections are made, so that an error raised during the start is not
    // missed.
    opener->start();
#else
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)) && failed) {
        failed();
    }
#endif
}

} // namespace folvane
