/*
 * Shows a scanner's options as a dialog of controls, sends the user's changes to the device and
 * displays what it answers. A control's signal goes to set, which counts the change in unanswered_
 * and passes it to the scanner; optionSet brings the count down through setAnswered. New option
 * lists arrive in showOptions, which updates the controls through refresh or builds them anew.
 * Because the device may alter a value, accept waits for outstanding answers before it stores
 * shown_, the last list received, for the next time.
 */
#include "SaneOptionsDialog.h"

#include "ScannerDialogMemory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace folvane {
namespace {

QString UnitSuffix(sane::OptionUnit unit) {
    switch (unit) {
    case sane::OptionUnit::Pixel:
        return " px";
    case sane::OptionUnit::Bit:
        return " bit";
    case sane::OptionUnit::Millimetre:
        return " mm";
    case sane::OptionUnit::Dpi:
        return " dpi";
    case sane::OptionUnit::Percent:
        return " %";
    case sane::OptionUnit::Microsecond:
        return " \u00b5s";
    case sane::OptionUnit::None:
        break;
    }
    return {};
}

// Ten significant digits without trailing zeros: 300.0 reads 300.
QString NumberText(double value) {
    return QString::number(value, 'g', 10);
}

// Arrays are joined by commas: 0, 128.5 and 255 read 0,128.5,255.
QString ValueText(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& item : value.toList()) {
            parts << NumberText(item.toDouble());
        }
        return parts.join(',');
    }
    if (value.typeId() == QMetaType::Double) {
        return NumberText(value.toDouble());
    }
    return value.toString();
}

// How long "Scan" waits for the device to answer the changes still on their way.
constexpr int kAnswerWaitMs = 10000;

// The kinds of control an option can have; an option whose kind changes gets a new control.
enum class EditorKind { Check, Button, List, WholeNumber, Number, Field };

bool IsNumeric(const sane::OptionDescriptor& option) {
    return option.type == sane::OptionType::Int || option.type == sane::OptionType::Fixed;
}

// A list or range constraint counts only for a single value. An array with the same constraint
// falls through to a text field, since one list or spin box cannot hold several numbers.
EditorKind KindOf(const sane::OptionDescriptor& option) {
    if (option.type == sane::OptionType::Bool) {
        return EditorKind::Check;
    }
    if (option.type == sane::OptionType::Button) {
        return EditorKind::Button;
    }
    if (option.valueCount == 1 &&
        (option.constraint == sane::OptionConstraint::StringList ||
         (IsNumeric(option) && option.constraint == sane::OptionConstraint::WordList))) {
        return EditorKind::List;
    }
    if (option.valueCount == 1 && IsNumeric(option) &&
        option.constraint == sane::OptionConstraint::Range) {
        return option.type == sane::OptionType::Int ? EditorKind::WholeNumber : EditorKind::Number;
    }
    return EditorKind::Field; // free numbers, arrays (comma-separated) and texts
}

// The entries of a list control: their texts, and for numbers their values.
struct ListEntries {
    QStringList texts;
    QVariantList values;
};

ListEntries EntriesOf(const sane::OptionDescriptor& option) {
    ListEntries entries;
    if (option.constraint == sane::OptionConstraint::StringList) {
        entries.texts = option.strings;
        for (const QString& text : option.strings) {
            // Texts are stored as data too, so the list's handler can send an entry's data without
            // knowing whether it is text or a number.
            entries.values << text;
        }
    } else {
        for (double word : option.words) {
            entries.texts << NumberText(word) + UnitSuffix(option.unit);
            entries.values << word;
        }
    }
    return entries;
}

bool ListShows(const QComboBox& list, const ListEntries& entries) {
    if (list.count() != entries.texts.size()) {
        return false;
    }
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i) != entries.texts[i] || list.itemData(i) != entries.values[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

SaneOptionsDialog::SaneOptionsDialog(sane::SaneScanner& scanner,
                                     const QList<sane::OptionDescriptor>& options,
                                     const QString& title, const QString& deviceName,
                                     QWidget* parent)
    : QDialog(parent), scanner_(scanner), deviceName_(deviceName) {
    setObjectName("SaneOptionsDialog");
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    // With no horizontal bar, controls wider than the view would be cut off, so keepContentWhole
    // has to keep the minimum width up to date.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget(scroll_);
    groups_ = new QVBoxLayout(holder);
    scroll_->setWidget(holder);
    layout->addWidget(scroll_, 1);
    refusal_ = new QLabel(this);
    refusal_->setObjectName("RefusalText");
    refusal_->setWordWrap(true);
    refusal_->hide();
    layout->addWidget(refusal_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* scan = buttons->addButton("Scan", QDialogButtonBox::AcceptRole);
    scan->setObjectName("ScanButton");
    scan->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(&scanner_, &sane::SaneScanner::optionsChanged, this, &SaneOptionsDialog::showOptions);
    connect(&scanner_, &sane::SaneScanner::optionSet, this,
            [this](const QString&, bool taken) { setAnswered(taken); });
    connect(&scanner_, &sane::SaneScanner::requestFailed, this,
            [this](sane::ScanStatus, const QString& message) {
                // Failures are shown only while a change is on its way. The count is left to
                // optionSet, so one refusal is not counted twice.
                if (unanswered_ > 0) {
                    refusal_->setText("The scanner kept its own value: " + message);
                    refusal_->show();
                }
            });
    showOptions(options);
    // Measured only now, because the size depends on the controls showOptions has just made.
    QSize size = fittingSize();
    if (const QSize remembered = RecallScannerDialog(deviceName_).size; remembered.isValid()) {
        size = remembered;
        if (const QScreen* shown = screen()) {
            size = size.boundedTo(shown->availableGeometry().size());
        }
        // Applied after the screen limit, so the minimum wins where the two conflict.
        size = size.expandedTo(minimumSizeHint());
    }
    resize(size);
}

// The value is compared with shown_ only when nothing is on its way, because until then shown_ may
// be out of date. With 300 shown and 600 just sent, going back to 300 still has to be sent. A
// button has no value to compare, so each press goes out.
void SaneOptionsDialog::set(const QString& name, const QVariant& value) {
    const sane::OptionDescriptor* current = sane::FindOption(shown_, name);
    if (unanswered_ == 0 && current != nullptr && current->type != sane::OptionType::Button &&
        current->value == value) {
        return; // a control left without a change
    }
    // Counted before the call, so that an answer arriving from within it would find its change
    // already counted.
    ++unanswered_;
    scanner_.setOption(name, value);
}

void SaneOptionsDialog::setAnswered(bool taken) {
    // Held at 0, so an answer to a change this dialog did not send cannot make the count negative.
    unanswered_ = std::max(0, unanswered_ - 1);
    // A refusal stays readable until a change is taken with no other outstanding. If the first of
    // two changes is refused and the second taken, the text goes at the second answer.
    if (taken && unanswered_ == 0) {
        refusal_->hide();
    }
    if (unanswered_ == 0 && waitingForAnswers_ != nullptr) {
        waitingForAnswers_->quit();
    }
}

// Waits in a local event loop, so that answers can still arrive, then stores the values and
// closes. The click on "Scan" may itself send a change, when a field loses focus and reports its
// edit.
void SaneOptionsDialog::accept() {
    if (waitingForAnswers_ != nullptr) {
        return; // "Scan" again while the first one waits
    }
    if (unanswered_ > 0) {
        // The values kept are the device's own, after every change the user made.
        const bool shown = isVisible();
        QEventLoop wait;
        waitingForAnswers_ = &wait;
        // The loop is the timer's context, so the timer cannot fire once the loop is gone. After a
        // time-out the values shown so far are used.
        QTimer::singleShot(kAnswerWaitMs, &wait, &QEventLoop::quit);
        wait.exec();
        // The loop is a local object: a pointer left behind would have setAnswered call into a
        // dead loop and make a later accept return at once.
        waitingForAnswers_ = nullptr;
        // Without this check a dialog cancelled during the wait would still store its values and
        // be accepted. One that was not visible to begin with does not count as closed.
        if (shown && !isVisible()) {
            return; // closed while it waited
        }
    }
    if (!shown_.isEmpty()) { // a device that told nothing leaves what was kept before as it is
        RememberScannerDialog(deviceName_, shown_, size());
    }
    QDialog::accept();
}

// Room for the vertical bar is kept even while it is hidden, so its appearance does not cut the
// controls. A frame of 1, a bar of 16 and content of 300 give 318.
void SaneOptionsDialog::keepContentWhole() {
    const int chrome = 2 * scroll_->frameWidth() + scroll_->verticalScrollBar()->sizeHint().width();
    scroll_->setMinimumWidth(scroll_->widget()->minimumSizeHint().width() + chrome);
}

// A scroll area caps its own size hint, so the content's is used in its place. The height allows
// for no horizontal bar, as that one is switched off. The result is limited to nine tenths of the
// free screen, but not below the minimum.
QSize SaneOptionsDialog::fittingSize() const {
    const int chrome = 2 * scroll_->frameWidth() + scroll_->verticalScrollBar()->sizeHint().width();
    const QSize content = scroll_->widget()->sizeHint();
    const QSize around = sizeHint() - scroll_->sizeHint(); // margins and the buttons
    QSize wanted(content.width() + chrome + around.width(),
                 content.height() + 2 * scroll_->frameWidth() + around.height());
    if (const QScreen* shown = screen()) {
        wanted = wanted.boundedTo(shown->availableGeometry().size() * 9 / 10);
    }
    return wanted.expandedTo(minimumSizeHint());
}

// Other names, titles or kinds, or another order, need new controls. Otherwise the existing ones
// are updated in place, which keeps the focus, the scroll position and text being typed.
void SaneOptionsDialog::showOptions(const QList<sane::OptionDescriptor>& options) {
    shown_ = options;
    QStringList shape;
    for (const auto& option : options) {
        // An option that goes from a word list to a range keeps its name and title, but its kind
        // turns from 2 to 3, so the shapes differ.
        shape << option.name + "/" + option.title + "/" +
                     QString::number(static_cast<int>(KindOf(option)));
    }
    if (shape != shownShape_) {
        rebuild(options);
        shownShape_ = shape;
        return;
    }
    for (const auto& option : options) {
        // Groups and nameless options have no control and give null here.
        if (QWidget* editor = editors_.value(option.name)) {
            refresh(option, editor);
        }
    }
    keepContentWhole(); // new entries may be wider
}

// Deleting the old content deletes the controls in it, so the pointers in editors_ have to go at
// the same time.
void SaneOptionsDialog::rebuild(const QList<sane::OptionDescriptor>& options) {
    delete content_;
    editors_.clear();
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    QFormLayout* form = nullptr;
    auto newGroup = [&](const QString& title) {
        auto* box = new QGroupBox(title, content_);
        form = new QFormLayout(box);
        column->addWidget(box);
    };
    for (const auto& option : options) {
        if (option.type == sane::OptionType::Group) {
            newGroup(option.title);
            continue;
        }
        // Without a name there is nothing to send a change under.
        if (option.name.isEmpty()) {
            continue;
        }
        // Options ahead of the first group still need a form to go in.
        if (form == nullptr) {
            newGroup("Options");
        }
        QWidget* editor = makeEditor(option, content_);
        editors_.insert(option.name, editor);
        refresh(option, editor);
        // Check boxes and buttons carry their title themselves, so their row needs no label.
        if (option.type == sane::OptionType::Bool || option.type == sane::OptionType::Button) {
            form->addRow(editor);
        } else {
            auto* label = new QLabel(option.title.isEmpty() ? option.name : option.title, content_);
            label->setToolTip(option.description);
            label->setBuddy(editor);
            form->addRow(label, editor);
        }
    }
    column->addStretch();
    groups_->addWidget(content_);
    keepContentWhole();
}

// The handlers hold the name by value, because the descriptor may be gone by the time they run.
QWidget* SaneOptionsDialog::makeEditor(const sane::OptionDescriptor& option, QWidget* parent) {
    const QString name = option.name;
    switch (KindOf(option)) {
    case EditorKind::Check: {
        auto* box = new QCheckBox(option.title.isEmpty() ? name : option.title, parent);
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) { set(name, on); });
        return box;
    }
    case EditorKind::Button: {
        auto* button = new QPushButton(option.title.isEmpty() ? name : option.title, parent);
        // Otherwise Enter could press this button in place of "Scan".
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, name] { set(name, QVariant()); });
        return button;
    }
    case EditorKind::List: {
        auto* list = new QComboBox(parent);
        // Wide enough for the usual choice; a longer one is whole in the open list, so that one
        // long entry does not make the dialog wider than the screen.
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMinimumContentsLength(24);
        // This signal comes from the user's choice, not from the setCurrentIndex call in refresh.
        connect(list, &QComboBox::activated, this,
                [this, name, list](int index) { set(name, list->itemData(index)); });
        return list;
    }
    case EditorKind::WholeNumber: {
        auto* spin = new QSpinBox(parent);
        // Sent when editing ends, by Enter or loss of focus, rather than at each step. The value
        // goes out as a double, like that of the other spin box.
        connect(spin, &QSpinBox::editingFinished, this,
                [this, name, spin] { set(name, static_cast<double>(spin->value())); });
        return spin;
    }
    case EditorKind::Number: {
        auto* spin = new QDoubleSpinBox(parent);
        connect(spin, &QDoubleSpinBox::editingFinished, this,
                [this, name, spin] { set(name, spin->value()); });
        return spin;
    }
    case EditorKind::Field:
        break;
    }
    auto* field = new QLineEdit(parent);
    connect(field, &QLineEdit::editingFinished, this, [this, name, field] {
        // The signal also comes when focus leaves an untouched field, which is no change.
        if (field->isModified()) {
            field->setModified(false); // the device's answer shows in it again
            set(name, field->text());
        }
    });
    return field;
}

void SaneOptionsDialog::refresh(const sane::OptionDescriptor& option, QWidget* editor) {
    // Otherwise showing the device's value in a check box would emit toggled and send it back as a
    // change.
    const QSignalBlocker quiet(editor);
    editor->setEnabled(option.active && option.settable);
    editor->setToolTip(option.description);
    // A push button matches none of these casts and gets only its state and tooltip.
    if (auto* box = qobject_cast<QCheckBox*>(editor)) {
        box->setChecked(option.value.toBool());
    } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
        const ListEntries entries = EntriesOf(option);
        if (!ListShows(*list, entries)) {
            list->clear();
            for (int i = 0; i < entries.texts.size(); ++i) {
                list->addItem(entries.texts[i], entries.values[i]);
            }
        }
        const int index = option.constraint == sane::OptionConstraint::StringList
                              ? list->findText(option.value.toString())
                              : list->findData(option.value.toDouble());
        // A value that is not among the entries gives -1, which leaves the list without a choice.
        list->setCurrentIndex(index);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        // The range first, so that the value is not held to the one before.
        spin->setRange(static_cast<int>(std::ceil(option.minimum)),
                       static_cast<int>(std::floor(option.maximum)));
        // A quantum below 1, including 0, would otherwise give a step of 0, and the arrows would
        // do nothing.
        spin->setSingleStep(std::max(1, static_cast<int>(option.quantum)));
        spin->setSuffix(UnitSuffix(option.unit));
        spin->setValue(static_cast<int>(std::lround(option.value.toDouble())));
    } else if (auto* real = qobject_cast<QDoubleSpinBox*>(editor)) {
        // Set first, because the spin box rounds its range and value to its decimals. A quantum of
        // 0.5 gives two decimals and steps of 0.5; a quantum of 0 gives two decimals and steps of
        // 1.
        real->setDecimals(option.quantum >= 1 ? 0 : 2);
        real->setRange(option.minimum, option.maximum);
        real->setSingleStep(option.quantum > 0 ? option.quantum : 1);
        real->setSuffix(UnitSuffix(option.unit));
        real->setValue(option.value.toDouble());
    } else if (auto* field = qobject_cast<QLineEdit*>(editor)) {
        if (!field->isModified()) { // not while the user is typing in it
            field->setText(ValueText(option.value));
        }
    }
}

} // namespace folvane
