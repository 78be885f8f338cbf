#pragma once

#include "Prompts.h"
#include "settings/SettingsValues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace folvane {

// The settings dialog. Its controls show and edit the live settings values directly, so a
// change counts at once, whether the dialog is left by "Ok" or by its close box.
class TForm5 : public QDialog {
    Q_OBJECT

public:
    TForm5(SettingsValues& values, Prompts& prompts, QWidget* parent = nullptr);

    void Button1Click(); // Ok
    void Button2Click(); // Browse...
    void CheckBox5Click();
    void ComboBox3Change();

    QCheckBox* CheckBox1;        // Correct negative image
    QCheckBox* CheckBox2;        // File Transfer Mode
    QCheckBox* CheckBox3;        // Convert Legal to Letter size
    QCheckBox* CheckBox4;        // Convert Color to Greyscale
    QCheckBox* CheckBox5;        // Use a default save folder
    QCheckBox* CheckBox6;        // Use Native WIA Transfer
    QCheckBox* CheckBox7;        // Clear document after saving
    QCheckBox* CheckBox8;        // Open PDF after saving
    QCheckBox* CheckBoxText;     // Make text searchable
    QComboBox* ComboBoxLanguage; // the language of the text
    QCheckBox* CheckBoxArchival; // Save as archival PDF (PDF/A)
    QLineEdit* Edit1;            // default save folder
    QLineEdit* Edit2;            // inch width of the paper (hidden)
    QLineEdit* Edit3;            // inch height of the paper (hidden)
    QPushButton* Button1;        // Ok
    QPushButton* Button2;        // Browse...
    QComboBox* ComboBox1;        // page rejection (out of sight)
    QComboBox* ComboBox2;        // JPEG quality
    QComboBox* ComboBox3;        // PDF page size
    QComboBox* ComboBoxPageSize; // page size: paper / as scanned

signals:
    // "Ok" was pressed; the dialog closes next.
    void okPressed();
    // "Use Native WIA Transfer" was switched while the dialog is shown.
    void nativeWiaSwitched(bool on);

protected:
    void showEvent(QShowEvent* event) override;
    static constexpr int kWidth = 457;
    static constexpr int kHeight = 521;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showValues();

    SettingsValues& values_;
    Prompts& prompts_;
};

} // namespace folvane
