#include "Prompts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace folvane {

bool Prompts::openForTheUser(QWidget* owner, const QString& path) {
    if (openFile(path)) {
        return true;
    }
    tell(owner, "Unable to open " + QDir::toNativeSeparators(path) +
                    "\nNo program could be started to show it. You can open the file yourself.");
    return false;
}

Prompts::Answer WidgetPrompts::askOkCancel(QWidget* owner, const QString& text,
                                           const QString& title) {
    const auto button = QMessageBox::question(
        owner, title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    return button == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
}

Prompts::Answer WidgetPrompts::askYesNo(QWidget* owner, const QString& text, const QString& title) {
    const auto button = QMessageBox::question(owner, title, text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return button == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

Prompts::Answer Prompts::askChoice(QWidget*, const QString&, const QString&, const QList<Answer>&,
                                   Answer onEscape) {
    return onEscape;
}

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
        }
        made.append({button, answer});
        if (answer == onEscape) {
            box.setEscapeButton(button);
        }
    }
    if (!made.isEmpty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(made.first().first));
    }
    box.exec();
    for (const auto& [button, answer] : made) {
        if (box.clickedButton() == button) {
            return answer;
        }
    }
    return onEscape;
}

void WidgetPrompts::tell(QWidget* owner, const QString& text) {
    QMessageBox::information(owner, QString(), text, QMessageBox::Ok);
}

QString WidgetPrompts::askSaveFile(QWidget* owner, const QString& folder) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({"Adobe PDF (*.pdf)", "All Files (*)"});
    dialog.setDefaultSuffix("pdf");
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    if (!folder.isEmpty()) {
        dialog.setDirectory(folder);
    }
    // QFileDialog asks before it overwrites an existing file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString WidgetPrompts::askFolder(QWidget* owner, const QString& title) {
    // A folder dialog offers file-system folders only and can make new ones.
    return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
}

bool WidgetPrompts::openFile(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace folvane
