#pragma once

#include "app/Prompts.h"

#include <QStringList>
#include <deque>
#include <functional>

namespace folvane::test {

// Answers in the user's place and writes down everything it was asked.
class ScriptedPrompts final : public Prompts {
public:
    std::deque<Answer> answers;    // for the questions, in order; Cancel or No when none is left
    std::deque<QString> saveFiles; // for the save dialog; "" is a cancel
    std::deque<QString> folders;   // for the folder browser
    QStringList questions, messages, saveDialogFolders, saveDialogNames, opened;
    std::function<void()> whileOpening; // runs when a file is opened
    bool desktopCanOpen = true;         // false: no program is there to open a file

    Answer askOkCancel(QWidget*, const QString& text, const QString& title) override {
        return answer(text, title, Answer::Cancel);
    }
    Answer askYesNo(QWidget*, const QString& text, const QString& title) override {
        return answer(text, title, Answer::No);
    }
    Answer askChoice(QWidget*, const QString& text, const QString& title, const QList<Answer>&,
                     Answer onEscape) override {
        return answer(text, title, onEscape);
    }
    void tell(QWidget*, const QString& text) override { messages << text; }
    QString askSaveFileNamed(QWidget* owner, const QString& folder, const QString& name) override {
        saveDialogNames << name;
        return askSaveFile(owner, folder);
    }
    QString askSaveFile(QWidget*, const QString& folder) override {
        saveDialogFolders << folder;
        return take(saveFiles);
    }
    QString askFolder(QWidget*, const QString&) override { return take(folders); }
    void openFile(const QString& path, std::function<void()> failed) override {
        opened << path;
        if (whileOpening) {
            whileOpening();
        }
        if (!desktopCanOpen && failed) {
            failed();
        }
    }

private:
    Answer answer(const QString& text, const QString& title, Answer otherwise) {
        questions << title + ": " + text;
        if (answers.empty()) {
            return otherwise;
        }
        const Answer next = answers.front();
        answers.pop_front();
        return next;
    }
    static QString take(std::deque<QString>& queue) {
        if (queue.empty()) {
            return {};
        }
        QString next = queue.front();
        queue.pop_front();
        return next;
    }
};

} // namespace folvane::test
