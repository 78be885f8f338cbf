#include "Prompts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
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
