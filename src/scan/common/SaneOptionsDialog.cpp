#include "SaneOptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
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

QString NumberText(double value) {
    return QString::number(value, 'g', 10);
}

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

} // namespace

SaneOptionsDialog::SaneOptionsDialog(sane::SaneScanner& scanner,
                                     const QList<sane::OptionDescriptor>& options,
                                     const QString& title, QWidget* parent)
    : QDialog(parent), scanner_(scanner) {
    setObjectName("SaneOptionsDialog");
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget(scroll_);
    groups_ = new QVBoxLayout(holder);
    scroll_->setWidget(holder);
    layout->addWidget(scroll_, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* scan = buttons->addButton("Scan", QDialogButtonBox::AcceptRole);
    scan->setObjectName("ScanButton");
    scan->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(&scanner_, &sane::SaneScanner::optionsChanged, this, &SaneOptionsDialog::showOptions);
    showOptions(options);
    resize(fittingSize());
}

void SaneOptionsDialog::keepContentWhole() {
    const int chrome = 2 * scroll_->frameWidth() + scroll_->verticalScrollBar()->sizeHint().width();
    scroll_->setMinimumWidth(scroll_->widget()->minimumSizeHint().width() + chrome);
}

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

void SaneOptionsDialog::showOptions(const QList<sane::OptionDescriptor>& options) {
    QStringList names;
    for (const auto& option : options) {
        names << option.name + "/" + option.title;
    }
    if (names != shownNames_) {
        rebuild(options);
        shownNames_ = names;
        return;
    }
    for (const auto& option : options) {
        if (QWidget* editor = editors_.value(option.name)) {
            refresh(option, editor);
        }
    }
}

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
        if (option.name.isEmpty()) {
            continue;
        }
        if (form == nullptr) {
            newGroup("Options");
        }
        QWidget* editor = makeEditor(option, content_);
        editor->setToolTip(option.description);
        editors_.insert(option.name, editor);
        refresh(option, editor);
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

QWidget* SaneOptionsDialog::makeEditor(const sane::OptionDescriptor& option, QWidget* parent) {
    const QString name = option.name;
    const bool numeric =
        option.type == sane::OptionType::Int || option.type == sane::OptionType::Fixed;
    if (option.type == sane::OptionType::Bool) {
        auto* box = new QCheckBox(option.title.isEmpty() ? name : option.title, parent);
        connect(box, &QCheckBox::toggled, this,
                [this, name](bool on) { scanner_.setOption(name, on); });
        return box;
    }
    if (option.type == sane::OptionType::Button) {
        auto* button = new QPushButton(option.title.isEmpty() ? name : option.title, parent);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this,
                [this, name] { scanner_.setOption(name, QVariant()); });
        return button;
    }
    if (option.valueCount == 1 &&
        (option.constraint == sane::OptionConstraint::StringList ||
         (numeric && option.constraint == sane::OptionConstraint::WordList))) {
        auto* list = new QComboBox(parent);
        // Wide enough for the usual choice; a longer one is whole in the open list, so that one
        // long entry does not make the dialog wider than the screen.
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMinimumContentsLength(24);
        if (option.constraint == sane::OptionConstraint::StringList) {
            list->addItems(option.strings);
        } else {
            for (double word : option.words) {
                list->addItem(NumberText(word) + UnitSuffix(option.unit), word);
            }
        }
        connect(list, &QComboBox::activated, this, [this, name, list, numeric](int index) {
            scanner_.setOption(name,
                               numeric ? list->itemData(index) : QVariant(list->itemText(index)));
        });
        return list;
    }
    if (option.valueCount == 1 && numeric && option.constraint == sane::OptionConstraint::Range) {
        if (option.type == sane::OptionType::Int) {
            auto* spin = new QSpinBox(parent);
            spin->setRange(static_cast<int>(option.minimum), static_cast<int>(option.maximum));
            spin->setSingleStep(std::max(1, static_cast<int>(option.quantum)));
            spin->setSuffix(UnitSuffix(option.unit));
            connect(spin, &QSpinBox::editingFinished, this,
                    [this, name, spin] { scanner_.setOption(name, spin->value()); });
            return spin;
        }
        auto* spin = new QDoubleSpinBox(parent);
        spin->setDecimals(option.quantum > 0 && option.quantum >= 1 ? 0 : 2);
        spin->setRange(option.minimum, option.maximum);
        spin->setSingleStep(option.quantum > 0 ? option.quantum : 1);
        spin->setSuffix(UnitSuffix(option.unit));
        connect(spin, &QDoubleSpinBox::editingFinished, this,
                [this, name, spin] { scanner_.setOption(name, spin->value()); });
        return spin;
    }
    // Free numbers, arrays (comma-separated) and texts.
    auto* field = new QLineEdit(parent);
    connect(field, &QLineEdit::editingFinished, this,
            [this, name, field] { scanner_.setOption(name, field->text()); });
    return field;
}

void SaneOptionsDialog::refresh(const sane::OptionDescriptor& option, QWidget* editor) {
    const QSignalBlocker quiet(editor);
    editor->setEnabled(option.active && option.settable);
    if (auto* box = qobject_cast<QCheckBox*>(editor)) {
        box->setChecked(option.value.toBool());
    } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
        const int index = option.constraint == sane::OptionConstraint::StringList
                              ? list->findText(option.value.toString())
                              : list->findData(option.value.toDouble());
        list->setCurrentIndex(index);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        spin->setValue(static_cast<int>(std::lround(option.value.toDouble())));
    } else if (auto* real = qobject_cast<QDoubleSpinBox*>(editor)) {
        real->setValue(option.value.toDouble());
    } else if (auto* field = qobject_cast<QLineEdit*>(editor)) {
        if (!field->hasFocus()) {
            field->setText(ValueText(option.value));
        }
    }
}

} // namespace folvane
