#pragma once

#include "scan/sane/SaneScanner.h"

#include <QDialog>
#include <QHash>

class QFormLayout;
class QScrollArea;
class QVBoxLayout;

namespace folvane {

// The scanner's own dialog, built from the open device's option descriptors: its groups, with a
// control for each option (check boxes, spin boxes for ranges, lists, text fields, buttons),
// inactive options greyed out. Each change goes to the scanner thread at once, and the dialog
// follows the options the device reports back (a new mode can change which options apply).
// "Scan" accepts the dialog, which starts the acquisition.
class SaneOptionsDialog : public QDialog {
    Q_OBJECT

public:
    SaneOptionsDialog(sane::SaneScanner& scanner, const QList<sane::OptionDescriptor>& options,
                      const QString& title, QWidget* parent = nullptr);

    void showOptions(const QList<sane::OptionDescriptor>& options);
    // The control that edits an option, for tests.
    QWidget* editorFor(const QString& name) const { return editors_.value(name); }

private:
    void rebuild(const QList<sane::OptionDescriptor>& options);
    // Keeps the whole width of the controls in view: the dialog never scrolls sideways.
    void keepContentWhole();
    // The size that shows every control, within the screen.
    QSize fittingSize() const;
    QWidget* makeEditor(const sane::OptionDescriptor& option, QWidget* parent);
    void refresh(const sane::OptionDescriptor& option, QWidget* editor);

    sane::SaneScanner& scanner_;
    QVBoxLayout* groups_;
    QScrollArea* scroll_;
    QWidget* content_ = nullptr;
    QStringList shownNames_;
    QHash<QString, QWidget*> editors_;
};

} // namespace folvane
