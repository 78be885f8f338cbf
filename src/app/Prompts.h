#pragma once

#include <QString>

class QWidget;

namespace folvane {

// Everything the program asks of the user or of the desktop goes through here, so that tests can
// answer in the user's place.
class Prompts {
public:
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~Prompts() = default;
    // A question with OK and Cancel, or with Yes and No.
    virtual Answer askOkCancel(QWidget* owner, const QString& text, const QString& title) = 0;
    virtual Answer askYesNo(QWidget* owner, const QString& text, const QString& title) = 0;
    // A plain message with an OK button.
    virtual void tell(QWidget* owner, const QString& text) = 0;
    // The PDF file to save to, or "" when cancelled; the dialog starts in `folder` unless empty.
    virtual QString askSaveFile(QWidget* owner, const QString& folder) = 0;
    // A file-system folder, or "" when cancelled.
    virtual QString askFolder(QWidget* owner, const QString& title) = 0;
    // Opens a file with the program the desktop associates with it.
    virtual bool openFile(const QString& path) = 0;

    // Opens a file for the user to read; when no program can be started for it, says so and
    // names the file, so that the user can open it another way. Returns whether it opened.
    bool openForTheUser(QWidget* owner, const QString& path);
};

// The real dialogs and the desktop.
class WidgetPrompts final : public Prompts {
public:
    Answer askOkCancel(QWidget* owner, const QString& text, const QString& title) override;
    Answer askYesNo(QWidget* owner, const QString& text, const QString& title) override;
    void tell(QWidget* owner, const QString& text) override;
    QString askSaveFile(QWidget* owner, const QString& folder) override;
    QString askFolder(QWidget* owner, const QString& title) override;
    bool openFile(const QString& path) override;
};

} // namespace folvane
