#pragma once

#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace folvane {

// Everything the program asks of the user or of the desktop goes through here, so that tests can
// answer in the user's place.
class Prompts {
public:
    enum class Answer { Ok, Cancel, Yes, No, Save, Discard, Recover, Later, ShowFolder };

    virtual ~Prompts() = default;
    // A question with OK and Cancel, or with Yes and No.
    virtual Answer askOkCancel(QWidget* owner, const QString& text, const QString& title) = 0;
    virtual Answer askYesNo(QWidget* owner, const QString& text, const QString& title) = 0;
    // A question with these buttons in this order (the first is the default); Escape or closing
    // the box gives `onEscape`, which is also what prompts that show no such box answer.
    virtual Answer askChoice(QWidget* owner, const QString& text, const QString& title,
                             const QList<Answer>& buttons, Answer onEscape);
    // A plain message with an OK button.
    virtual void tell(QWidget* owner, const QString& text) = 0;
    // The PDF file to save to, or "" when cancelled; the dialog starts in `folder` unless empty.
    virtual QString askSaveFile(QWidget* owner, const QString& folder) = 0;
    // The same with a file name filled in, which the user may keep or change.
    virtual QString askSaveFileNamed(QWidget* owner, const QString& folder, const QString& name);
    // A file-system folder, or "" when cancelled.
    virtual QString askFolder(QWidget* owner, const QString& title) = 0;
    // Opens a file or a folder with the program the desktop associates with it; `failed` runs,
    // on this thread and perhaps later, when no program could be started to show it.
    virtual void openFile(const QString& path, std::function<void()> failed) = 0;

    // Opens a file for the user to read; when no program can show it, says so, names the file
    // and offers to show the folder it is in, so that the user can open it another way.
    void openForTheUser(QWidget* owner, const QString& path);
};

// The real dialogs and the desktop.
class WidgetPrompts final : public Prompts {
public:
    Answer askOkCancel(QWidget* owner, const QString& text, const QString& title) override;
    Answer askYesNo(QWidget* owner, const QString& text, const QString& title) override;
    Answer askChoice(QWidget* owner, const QString& text, const QString& title,
                     const QList<Answer>& buttons, Answer onEscape) override;
    void tell(QWidget* owner, const QString& text) override;
    QString askSaveFile(QWidget* owner, const QString& folder) override;
    QString askSaveFileNamed(QWidget* owner, const QString& folder, const QString& name) override;
    QString askFolder(QWidget* owner, const QString& title) override;
    void openFile(const QString& path, std::function<void()> failed) override;
};

} // namespace folvane
