#pragma once

#include "scan/sane/SaneScanner.h"

#include <QDialog>
#include <QHash>

class QEventLoop;
class QFormLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace folvane {

// The scanner's own dialog, built from the open device's option descriptors: its groups, with a
// control for each option (check boxes, spin boxes for ranges, lists, text fields, buttons),
// inactive options greyed out. Each change goes to the scanner thread at once, and after each
// the dialog shows the device's options as it then reports them: every control's range, steps,
// entries, value and state, so a value the device adjusted or refused shows as the device holds
// it, and an option whose constraint the change moved (a new source's page length) gets its new
// one. "Scan" accepts the dialog, which starts the acquisition.
//
// With a device name, the dialog opens at the size it had when it was last accepted for that
// device, and accepting it keeps its size and the device's values (ScannerDialogMemory).
class SaneOptionsDialog : public QDialog {
    Q_OBJECT

public:
    SaneOptionsDialog(sane::SaneScanner& scanner, const QList<sane::OptionDescriptor>& options,
                      const QString& title, const QString& deviceName, QWidget* parent = nullptr);

    void showOptions(const QList<sane::OptionDescriptor>& options);
    // The control that edits an option, for tests.
    QWidget* editorFor(const QString& name) const { return editors_.value(name); }

    // Waits for the device's answers to the changes still on their way, then keeps the size and
    // the values for the device and accepts.
    void accept() override;

private:
    void rebuild(const QList<sane::OptionDescriptor>& options);
    // Keeps the whole width of the controls in view: the dialog never scrolls sideways.
    void keepContentWhole();
    // The size that shows every control, within the screen.
    QSize fittingSize() const;
    QWidget* makeEditor(const sane::OptionDescriptor& option, QWidget* parent);
    void refresh(const sane::OptionDescriptor& option, QWidget* editor);
    // Sends a change to the device unless the device holds that value already.
    void set(const QString& name, const QVariant& value);
    void setAnswered(bool taken);

    sane::SaneScanner& scanner_;
    QString deviceName_;
    QVBoxLayout* groups_;
    QScrollArea* scroll_;
    QLabel* refusal_;
    QWidget* content_ = nullptr;
    QStringList shownShape_;
    QList<sane::OptionDescriptor> shown_;
    QHash<QString, QWidget*> editors_;
    int unanswered_ = 0; // changes sent that the device has not answered yet
    QEventLoop* waitingForAnswers_ = nullptr;
};

} // namespace folvane
