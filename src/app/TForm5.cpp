/*
 * Builds the settings dialog and keeps its controls and the shared SettingsValues in step. A
 * change by the user is written into the values at once, not on Ok; when the values report a
 * change, showValues copies them back into the controls with the signals that would write them
 * again held off. Ok also saves the values to storage, while the close box neither saves here nor
 * undoes anything. The constructor lays everything out on a scrolling page, and showEvent fits the
 * height to the screen.
 */
#include "TForm5.h"

#include "ocr/OcrEngine.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace folvane {
namespace {

QFrame* Line(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* Heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// The lines a text wraps into at a width, as a label draws it.
QStringList WrappedLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // createLine gives an invalid line once the text is used up. A line has no extent until its
    // width is set, so that comes before reading where it starts and how long it is.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Drops the space at which the line was broken.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// A hint sentence of one or more lines. When it needs more than one line, it is broken at the
// narrowest width that still gives that many lines, so its lines come out about equally long and
// no word is left alone on the last line, whatever the font.
class HintLabel final : public QLabel {
public:
    HintLabel(const QString& sentence, QWidget* parent)
        : QLabel(sentence, parent), sentence_(sentence) {
        setWordWrap(true);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QString balanced = balancedText(contentsRect().width());
        // setText can lead to another layout and resize, so it is called only for a different
        // text. The breaks are worked out from sentence_ and not from text(), so those of an
        // earlier width never pile up.
        if (balanced != text()) {
            setText(balanced);
        }
    }

private:
    // Finds the narrowest width by halving, relying on a wider line never needing more lines. With
    // width 300 and two lines, it tries 150; if that gives three lines, the search goes on in 151
    // to 300 and tries 225, and if that gives two, in 151 to 225. `wide` is at each step a width
    // known to fit, so it can be used when the two meet.
    QString balancedText(int width) const {
        // Before the label has a real size there is nothing to balance.
        if (width <= 1) {
            return sentence_;
        }
        const qsizetype lineCount = WrappedLines(sentence_, font(), width).size();
        // A sentence that fits on one line is left without breaks.
        if (lineCount < 2) {
            return sentence_;
        }
        int narrow = 1;
        int wide = width;
        while (narrow < wide) {
            const int middle = (narrow + wide) / 2;
            if (WrappedLines(sentence_, font(), middle).size() <= lineCount) {
                wide = middle;
            } else {
                narrow = middle + 1;
            }
        }
        return WrappedLines(sentence_, font(), wide).join('\n');
    }

    QString sentence_;
};

// Returns the control with its own type, so that it can be named while the member is being
// initialised.
template <typename Control> Control* Named(Control* control, const char* name) {
    control->setObjectName(name);
    return control;
}

} // namespace

// The dialog edits the caller's SettingsValues itself, not a copy, so the values must outlive it.
TForm5::TForm5(SettingsValues& values, Prompts& prompts, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      CheckBox1(Named(new QCheckBox("Correct negative image", this), "CheckBox1")),
      CheckBox2(Named(new QCheckBox("File Transfer Mode", this), "CheckBox2")),
      CheckBox3(Named(new QCheckBox("Convert Legal to Letter size", this), "CheckBox3")),
      CheckBox4(Named(new QCheckBox("Convert Color to Greyscale", this), "CheckBox4")),
      CheckBox5(Named(new QCheckBox("Use a default save folder", this), "CheckBox5")),
      CheckBox6(Named(new QCheckBox("Use Native WIA Transfer", this), "CheckBox6")),
      CheckBox7(Named(new QCheckBox("Clear document after saving", this), "CheckBox7")),
      CheckBox8(Named(new QCheckBox("Open PDF after saving", this), "CheckBox8")),
      CheckBoxText(Named(new QCheckBox("Make text searchable", this), "CheckBoxText")),
      ComboBoxLanguage(Named(new QComboBox(this), "ComboBoxLanguage")),
      CheckBoxArchival(
          Named(new QCheckBox("Save as archival PDF (PDF/A)", this), "CheckBoxArchival")),
      Edit1(Named(new QLineEdit(this), "Edit1")), Edit2(Named(new QLineEdit(this), "Edit2")),
      Edit3(Named(new QLineEdit(this), "Edit3")),
      Button1(Named(new QPushButton("Ok", this), "Button1")),
      Button2(Named(new QPushButton("Browse...", this), "Button2")),
      ComboBox1(Named(new QComboBox(this), "ComboBox1")),
      ComboBox2(Named(new QComboBox(this), "ComboBox2")),
      ComboBox3(Named(new QComboBox(this), "ComboBox3")),
      ComboBoxPageSize(Named(new QComboBox(this), "ComboBoxPageSize")), values_(values),
      prompts_(prompts) {
    setObjectName("Form5");
    setWindowTitle("Settings");
    setModal(true);
    setFixedSize(kWidth, kHeight);
    // Set before the labels are made, because Heading starts from the font its label has at that
    // moment and only makes it bold.
    QFont small = font(); // the texts were laid out for an 8-point sans serif
    small.setPixelSize(11);
    setFont(small);
    ComboBox1->addItems(RejectionItems());
    ComboBox2->addItems(JpegQualityItems());
    ComboBox3->addItems(PaperSizeItems());
    ComboBoxPageSize->addItems(PageSizeItems());
    for (const std::string& language : InstalledOcrLanguages()) {
        ComboBoxLanguage->addItem(QString::fromStdString(language));
    }
    ComboBoxLanguage->setEditable(true); // several languages are joined with "+"
    ComboBoxLanguage->setFixedWidth(130);
    ComboBox2->setFixedWidth(77);
    ComboBox3->setFixedWidth(130);
    Edit2->setReadOnly(true);
    Edit3->setReadOnly(true);
    // showValues still fills these two, but they are in no layout and so would have no place of
    // their own if shown.
    Edit2->hide();
    Edit3->hide();
    // The page rejection list is kept for the stored value only; no command reads it.
    ComboBox1->hide();
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a field would
    // then press one.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);
    Button1->setFixedSize(105, 30);
    Button2->setFixedSize(75, 23);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 8, 20, 12);
    layout->setSpacing(3);
    auto* title = Heading("Folvane Settings", this);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addSpacing(8);
    // A sentence is one label, so that it wraps as one.
    layout->addWidget(
        new HintLabel("If you experience problems when using your scanners document feeder "
                      "and your scanner is WIA compatible then you can try this option",
                      this));
    layout->addWidget(CheckBox6);
    layout->addWidget(Line(this));
    layout->addWidget(new HintLabel(
        "If your black and white scans are reversed then enable negative image below", this));
    layout->addWidget(CheckBox1);
    layout->addWidget(
        new HintLabel("Do not enable unless you have problems scanning large DPI pages", this));
    layout->addWidget(CheckBox2);
    layout->addWidget(Line(this));
    layout->addWidget(Heading("Post Scan Settings", this));
    layout->addWidget(
        new HintLabel("These options are applied after a scan is received from your scanner and "
                      "can be useful to overide the default options set in your scanning drivers",
                      this));
    auto* postScan = new QHBoxLayout;
    postScan->addWidget(CheckBox3);
    postScan->addWidget(CheckBox4);
    layout->addLayout(postScan);
    layout->addWidget(Line(this));
    layout->addWidget(Heading("Save Settings", this));
    layout->addWidget(CheckBox5);
    auto* folder = new QHBoxLayout;
    folder->addWidget(Edit1);
    folder->addWidget(Button2);
    layout->addLayout(folder);
    auto* saving = new QHBoxLayout;
    saving->addWidget(CheckBox7);
    saving->addWidget(CheckBox8);
    layout->addLayout(saving);
    layout->addWidget(Line(this));
    auto* pdf = new QGridLayout;
    pdf->addWidget(new QLabel("PDF page size", this), 0, 0);
    pdf->addWidget(ComboBox3, 1, 0);
    pdf->addWidget(new QLabel("Compression/Quality for Color && Greyscale Scans", this), 0, 1, 1,
                   2);
    pdf->addWidget(ComboBox2, 1, 1);
    pdf->addWidget(new QLabel("100= best quality && largest filesize", this), 1, 2);
    pdf->setColumnStretch(2, 1);
    layout->addLayout(pdf);
    layout->addWidget(Line(this));
    auto* searchable = new QHBoxLayout;
    searchable->addWidget(CheckBoxText);
    searchable->addWidget(new QLabel("Language", this));
    searchable->addWidget(ComboBoxLanguage);
    searchable->addStretch();
    layout->addLayout(searchable);
    // The page size shares the archival row, so the dialog keeps its height.
    auto* archivalAndPageSize = new QHBoxLayout;
    archivalAndPageSize->addWidget(CheckBoxArchival);
    archivalAndPageSize->addStretch();
    archivalAndPageSize->addWidget(new QLabel("Page size", this));
    archivalAndPageSize->addWidget(ComboBoxPageSize);
    layout->addLayout(archivalAndPageSize);
    layout->addWidget(Line(this));
    layout->addStretch();
    layout->addWidget(Button1, 0, Qt::AlignHCenter);
    // Runs after the last label is made, so that it reaches them all. These labels have no buddy
    // and would draw "&&" as it stands, hence the replacement. Keep "&&" out of the hint
    // sentences: HintLabel sets its text again from sentence_ when resized, which would bring it
    // back.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true); // wider fonts than the layout was drawn for wrap, not clip
        if (label->text().contains("&&")) {
            label->setText(label->text().replace("&&", "&"));
        }
    }

    // The controls lie on a page that scrolls, for screens too small for the whole dialog (a
    // large scale factor); where it fits, no scroll bar shows.
    auto* page = new QWidget;
    page->setLayout(layout); // takes the layout, and the controls with it, off the dialog
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName("SettingsPage");
    scroller->setWidget(page);
    // The page follows the width of the scroller, so the labels wrap to it; that is why no
    // horizontal bar is needed.
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A widget can have only one layout, so this works only after the first has moved to the page.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroller);

    // Filled before the controls are connected below, so the first values are not written back.
    showValues();
    connect(&values, &SettingsValues::changed, this, &TForm5::showValues);
    connect(&values, &SettingsValues::defsaveToggled, this, &TForm5::CheckBox5Click);

    // Ties a check box to one bool of the values, named by a pointer to member. The flag changes
    // with the click, without waiting for Ok.
    auto bindFlag = [this](QCheckBox* box, bool SettingsValues::*flag) {
        connect(box, &QCheckBox::toggled, this, [this, flag](bool on) { values_.*flag = on; });
    };
    bindFlag(CheckBox1, &SettingsValues::negative);
    bindFlag(CheckBox2, &SettingsValues::filetrx);
    bindFlag(CheckBox3, &SettingsValues::convletter);
    bindFlag(CheckBox4, &SettingsValues::convcolor);
    bindFlag(CheckBox7, &SettingsValues::autoclear);
    bindFlag(CheckBox8, &SettingsValues::autoopen);
    bindFlag(CheckBoxText, &SettingsValues::searchable);
    bindFlag(CheckBoxArchival, &SettingsValues::archival);
    connect(ComboBoxLanguage, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        // An emptied field keeps the last language: after "eng" is deleted, textLanguage is still
        // "eng", while " eng " is stored without its spaces.
        if (!text.trimmed().isEmpty()) {
            values_.textLanguage = text.trimmed();
        }
    });
    connect(ComboBoxPageSize, &QComboBox::activated, this,
            [this](int index) { values_.pageAsScanned = index == 1; });
    // Uses the setter and not bindFlag; the dialog listens to defsaveToggled to enable or disable
    // the folder controls.
    connect(CheckBox5, &QCheckBox::toggled, this, [this](bool on) { values_.setDefsave(on); });
    connect(CheckBox6, &QCheckBox::toggled, this, [this](bool on) {
        values_.nativewia = on;
        // A change made while the dialog is hidden is stored but not announced.
        if (isVisible()) {
            emit nativeWiaSwitched(on);
        }
    });
    // textEdited comes only from typing, so the setText in showValues does not write back, and
    // Edit1 needs no signal blocker there.
    connect(Edit1, &QLineEdit::textEdited, this,
            [this](const QString& text) { values_.folderpath = text; });
    connect(ComboBox1, &QComboBox::activated, this, [this](int index) { values_.rej = index; });
    connect(ComboBox2, &QComboBox::activated, this, [this](int index) { values_.jpg = index; });
    connect(ComboBox3, &QComboBox::activated, this, [this](int index) {
        // Stored first, so that refreshInchFields, called on the same values, finds the new paper
        // size.
        values_.papersize = index;
        ComboBox3Change();
    });
    connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
}

void TForm5::showValues() {
    // Without these, setting a control would write into the values again while they are being
    // shown, and box 6 could emit nativeWiaSwitched. The three numbered combo boxes need none,
    // since they are connected through activated, which only a user's choice sends. A new control
    // connected through toggled or currentTextChanged belongs in this list.
    const QSignalBlocker blockers[] = {
        QSignalBlocker(CheckBox1),        QSignalBlocker(CheckBox2),
        QSignalBlocker(CheckBox3),        QSignalBlocker(CheckBox4),
        QSignalBlocker(CheckBox5),        QSignalBlocker(CheckBox6),
        QSignalBlocker(CheckBox7),        QSignalBlocker(CheckBox8),
        QSignalBlocker(CheckBoxText),     QSignalBlocker(CheckBoxArchival),
        QSignalBlocker(ComboBoxLanguage), QSignalBlocker(ComboBoxPageSize)};
    CheckBox1->setChecked(values_.negative);
    CheckBox2->setChecked(values_.filetrx);
    CheckBox3->setChecked(values_.convletter);
    CheckBox4->setChecked(values_.convcolor);
    CheckBox5->setChecked(values_.defsave);
    CheckBox6->setChecked(values_.nativewia);
    CheckBox7->setChecked(values_.autoclear);
    CheckBox8->setChecked(values_.autoopen);
    CheckBoxText->setChecked(values_.searchable);
    CheckBoxArchival->setChecked(values_.archival);
    ComboBoxLanguage->setCurrentText(values_.textLanguage);
    ComboBoxPageSize->setCurrentIndex(values_.pageAsScanned ? 1 : 0);
    // setText moves the cursor to the end, so a text that already matches is left alone while the
    // user may be typing in it.
    if (Edit1->text() != values_.folderpath) {
        Edit1->setText(values_.folderpath);
    }
    Edit2->setText(values_.paperWidthInches);
    Edit3->setText(values_.paperHeightInches);
    // A stored index beyond the list shows as no selection: with 4 items, 3 selects the last and 4
    // gives -1. The stored value itself is not changed.
    ComboBox1->setCurrentIndex(values_.rej < ComboBox1->count() ? values_.rej : -1);
    ComboBox2->setCurrentIndex(values_.jpg < ComboBox2->count() ? values_.jpg : -1);
    ComboBox3->setCurrentIndex(values_.papersize < ComboBox3->count() ? values_.papersize : -1);
    // Needed here because the blocked CheckBox5 does not report its new state.
    CheckBox5Click();
}

void TForm5::keyPressEvent(QKeyEvent* event) {
    // Neither Enter nor Esc closes the settings: only "Ok" and the close box do. No button is the
    // default, so Enter closes nothing already; Esc would cancel a dialog.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm5::showEvent(QShowEvent* event) {
    CheckBox5Click();
    // No taller than the screen leaves room for, with the title bar.
    if (const QScreen* screen = this->screen()) {
        // Worked out on each showing, as the screen may differ from the last time. An available
        // height of 540 leaves 492, used if kHeight is larger; the result is not less than 200
        // unless kHeight is. The page scrolls for what does not fit.
        const int room = screen->availableGeometry().height() - 48;
        setFixedSize(kWidth, std::min(kHeight, std::max(200, room)));
    }
    QDialog::showEvent(event);
}

// Goes by the stored flag, not by the box, so it is right also when called from showValues or
// showEvent.
void TForm5::CheckBox5Click() {
    Edit1->setEnabled(values_.defsave);
    Button2->setEnabled(values_.defsave);
}

void TForm5::ComboBox3Change() {
    values_.refreshInchFields();
}

void TForm5::Button1Click() {
    // Sent before saving, so what a directly connected slot changes in the values is saved as
    // well.
    emit okPressed();
    // Written at once: what the user chose here outlives a crash after Ok.
    SaveSettings(values_);
    close();
}

void TForm5::Button2Click() {
    values_.folderpath = prompts_.askFolder(this, "Select Folder");
    // Brings the new path into Edit1 by way of showValues, and tells whoever else listens to the
    // values.
    emit values_.changed();
}

} // namespace folvane
