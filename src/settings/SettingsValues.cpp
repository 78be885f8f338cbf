/*
 * Holds the live settings and moves them to and from the string store. One table ties each stored
 * name to a member and, for a list index, to its list's size; saving walks the table to turn
 * members into text, and loading follows a separate order of the same names to turn text back into
 * members. A marker saved with the set decides whether loading touches the table's values, while
 * the text and page sections load regardless. Signals tell listeners about changes.
 */
#include "SettingsValues.h"

#include "PaperSizes.h"
#include "SettingsStore.h"

#include <QDir>
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <variant>

namespace folvane {

// The store keeps an item's index, not its text, so inserting or reordering items here or in the
// lists below changes what saved settings mean. The default dpi of 2 picks the 200 item.
const QStringList& ResolutionItems() {
    static const QStringList items = {"100 - V Low", "150 - Low",    "200 - Standard",
                                      "300 - High",  "400 - V High", "600 - Max"};
    return items;
}

const QStringList& ColourItems() {
    static const QStringList items = {"Black & White", "Greyscale", "Color"};
    return items;
}

const QStringList& RejectionItems() {
    static const QStringList items = {"10",   "25",   "50",   "100",  "200",  "300",
                                      "400",  "500",  "600",  "700",  "800",  "900",
                                      "1000", "1500", "2000", "3000", "4000", "5000"};
    return items;
}

// jpegQuality converts these texts to numbers, so each must stay a plain whole number. The default
// index 6 gives 60.
const QStringList& JpegQualityItems() {
    static const QStringList items = {"5",  "10", "20", "30", "40", "50",
                                      "60", "70", "80", "90", "100"};
    return items;
}

QStringList PaperSizeItems() {
    QStringList items;
    for (const PaperSize& paper : kPaperSizes) {
        items << QString::fromUtf8(paper.itemText.data(),
                                   static_cast<qsizetype>(paper.itemText.size()));
    }
    return items;
}

QString DefaultSaveFolder() {
#ifdef _WIN32
    return "C:\\";
#else
    return QDir::toNativeSeparators(QDir::homePath());
#endif
}

SettingsValues::SettingsValues(QObject* parent)
    : QObject(parent), folderpath(DefaultSaveFolder()) {}

// The member is set before the signals, so a slot reads the new value. Both signals go out even
// when the flag is unchanged, which lets a load run the click handlers in either case.
void SettingsValues::setDialog(bool value) {
    dialog = value;
    emit dialogToggled(value);
    emit changed();
}

void SettingsValues::setDefsave(bool value) {
    defsave = value;
    emit defsaveToggled(value);
    emit changed();
}

void SettingsValues::setPapersize(int index) {
    papersize = index;
    refreshInchFields();
}

// With no paper selected the inch texts keep their last values, but changed is still emitted
// because the index itself may have moved.
void SettingsValues::refreshInchFields() {
    if (const PaperSize* paper = PaperSizeAt(papersize)) {
        paperWidthInches = QString::fromUtf8(paper->widthInches.data(),
                                             static_cast<qsizetype>(paper->widthInches.size()));
        paperHeightInches = QString::fromUtf8(paper->heightInches.data(),
                                              static_cast<qsizetype>(paper->heightInches.size()));
    }
    emit changed();
}

std::optional<int> SettingsValues::jpegQuality() const {
    if (jpg < 0 || jpg >= JpegQualityItems().size()) {
        return std::nullopt;
    }
    return JpegQualityItems()[jpg].toInt();
}

namespace {

// One stored value: its name, the live value it holds, and for a list index the list's size.
struct StoredSetting {
    const char* name;
    // The kind of member pointer held here picks the conversion in StoredForm and Apply, so a
    // setting of a new type needs a branch in both.
    std::variant<bool SettingsValues::*, int SettingsValues::*, QString SettingsValues::*> value;
    qsizetype (*listSize)(); // none for a plain number
};

// In the order SaveSettings writes them.
const std::array<StoredSetting, 16>& StoredSettings() {
    using V = SettingsValues;
    // Each name must also stand in kLoadOrder, or its value would be saved but not loaded back.
    static const std::array<StoredSetting, 16> settings = {{
        {"dialog", &V::dialog, nullptr},
        {"dpi", &V::dpi, [] { return ResolutionItems().size(); }},
        {"color", &V::color, [] { return ColourItems().size(); }},
        {"negative", &V::negative, nullptr},
        {"filetrx", &V::filetrx, nullptr},
        {"convletter", &V::convletter, nullptr},
        {"convcolor", &V::convcolor, nullptr},
        {"defsave", &V::defsave, nullptr},
        {"nativewia", &V::nativewia, nullptr},
        {"autoclear", &V::autoclear, nullptr},
        {"folderpath", &V::folderpath, nullptr},
        {"rej", &V::rej, [] { return RejectionItems().size(); }},
        {"autoopen", &V::autoopen, nullptr},
        {"jpg", &V::jpg, [] { return JpegQualityItems().size(); }},
        {"papersize", &V::papersize, [] { return static_cast<qsizetype>(kPaperSizes.size()); }},
        {"wiaconnected", &V::wiaconnected, nullptr},
    }};
    return settings;
}

// LoadSettings applies the values in this order.
constexpr std::array<const char*, 16> kLoadOrder = {
    "dialog",    "dpi",     "color",     "negative",    "filetrx",  "convletter",
    "convcolor", "defsave", "nativewia", "autoclear",   "autoopen", "folderpath",
    "rej",       "jpg",     "papersize", "wiaconnected"};

const char* const kMarker = "rsaved224";
const char* const kTextSection = "text";
const char* const kPageSection = "page";

// A stored list index or number; a text that is not a whole number ends the load.
struct StopLoading {};

// An empty text fails too, so a missing number ends the load just as a malformed or overflowing
// one does.
int WholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) {
        throw StopLoading{};
    }
    return value;
}

QString StoredForm(const SettingsValues& v, const StoredSetting& setting) {
    return std::visit(
        [&](auto member) -> QString {
            using T = std::remove_cvref_t<decltype(v.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                return BoolToSettingText(v.*member);
            } else if constexpr (std::is_same_v<T, int>) {
                const int number = v.*member;
                // An index outside its list is stored as -1: a dpi of 9 against six items becomes
                // -1. A setting without a list, such as wiaconnected, is written as it is.
                const bool unselected =
                    setting.listSize && (number < 0 || number >= setting.listSize());
                return QString::number(unselected ? -1 : number);
            } else {
                return v.*member;
            }
        },
        setting.value);
}

void Apply(SettingsValues& v, const StoredSetting& setting, const QString& text) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(v.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                // The two check boxes with click handlers run them, as a user's click would.
                const bool flag = SettingTextToBool(text);
                // A missing flag arrives here as empty text and becomes false, even where the
                // design default is true, as for autoclear.
                if (member == &SettingsValues::dialog) {
                    v.setDialog(flag);
                } else if (member == &SettingsValues::defsave) {
                    v.setDefsave(flag);
                } else {
                    v.*member = flag;
                }
            } else if constexpr (std::is_same_v<T, int>) {
                // WholeNumber throws before the assignment, so a bad text leaves the member as it
                // was. The range is not checked, since an index outside its list simply means no
                // selection.
                v.*member = WholeNumber(text);
                // This name comes last in kLoadOrder, so the other fifteen values are already in
                // place when listeners hear of the device index.
                if (member == &SettingsValues::wiaconnected) {
                    emit v.wiaconnectedLoaded(v.wiaconnected);
                }
            } else {
                v.*member = text;
            }
        },
        setting.value);
}

} // namespace

void SaveSettings(const SettingsValues& v) {
    // Every value in one write of the store: each Scan saves them, and a write a value would
    // hold the window up for a good part of a second.
    std::vector<SettingWrite> writes;
    for (const StoredSetting& setting : StoredSettings()) {
        writes.push_back({"settings", setting.name, StoredForm(v, setting)});
    }
    writes.push_back({"settings", kMarker, "True"});
    writes.push_back({kTextSection, "searchable", BoolToSettingText(v.searchable)});
    writes.push_back({kTextSection, "language", v.textLanguage});
    writes.push_back({kTextSection, "archival", BoolToSettingText(v.archival)});
    writes.push_back({kPageSection, "size", PageSizeItems().at(v.pageAsScanned ? 1 : 0)});
    WriteSectionSettings(writes);
}

// The position carries the meaning: 0 is pageAsScanned false and 1 is true, for saving and loading
// alike.
const QStringList& PageSizeItems() {
    static const QStringList items{"paper", "as scanned"};
    return items;
}

static void LoadPageSettings(SettingsValues& v) {
    const QString text = ReadSectionSetting(kPageSection, "size").trimmed();
    // A missing or unknown text gives -1 and changes nothing. The match is exact, so "Paper" with
    // a capital is ignored.
    if (const qsizetype index = PageSizeItems().indexOf(text); index >= 0) {
        v.pageAsScanned = index == 1;
    }
}

static void LoadTextSettings(SettingsValues& v) {
    // The test for empty text separates a missing value from a stored "False"; without it a
    // missing one would switch the flag off.
    if (const QString text = ReadSectionSetting(kTextSection, "searchable"); !text.isEmpty()) {
        v.searchable = SettingTextToBool(text);
    }
    if (const QString text = ReadSectionSetting(kTextSection, "language").trimmed();
        !text.isEmpty()) {
        v.textLanguage = text;
    }
    if (const QString text = ReadSectionSetting(kTextSection, "archival"); !text.isEmpty()) {
        v.archival = SettingTextToBool(text);
    }
}

void LoadSettings(SettingsValues& v, StoreAccess access) {
    if (access == StoreAccess::MakeWhenMissing) {
        MakeSettingsStore();
    }
    LoadTextSettings(v);
    LoadPageSettings(v);
    if (ReadSetting(kMarker) != "True") {
        return;
    }
    try {
        // If "rej" holds "abc", the twelve values ahead of it are applied, while rej, jpg,
        // papersize and wiaconnected keep their state.
        for (const char* name : kLoadOrder) {
            const auto& settings = StoredSettings();
            const auto setting =
                std::find_if(settings.begin(), settings.end(), [name](const StoredSetting& s) {
                    return std::string_view(s.name) == name;
                });
            // The search result is used without a check, which relies on each name in kLoadOrder
            // being in the table.
            Apply(v, *setting, ReadSetting(name));
        }
        // Apply assigns papersize directly rather than through setPapersize, so the inch texts are
        // brought into line here.
        v.refreshInchFields();
    } catch (const StopLoading&) {
        // Values applied so far stay; the rest keep their state.
    }
    emit v.changed();
}

} // namespace folvane

namespace folvane {

// The store is read on each call, so a changed address shows in the next document. A blank one
// falls back to the fixed address.
QString CreatorText() {
    QString address = ReadSetting("makerurl").trimmed();
    if (address.isEmpty()) {
        address = "https://kestu.example/folvane";
    }
    return "\"Folvane\" by Kestu Software (" + address + ")";
}

QString ProducerText() {
    return "Kestu PDF";
}

} // namespace folvane
