#include "SettingsValues.h"

#include "PaperSizes.h"
#include "SettingsStore.h"

#include <QDir>
#include <functional>
#include <optional>

namespace folvane {

const QStringList& ResolutionItems() {
    static const QStringList items = {"100 - V Low",  "150 - Low",    "200 - Standard",
                                      "300 - High",   "400 - V High", "600 - Max"};
    return items;
}

const QStringList& ColourItems() {
    static const QStringList items = {"Black & White", "Greyscale", "Color"};
    return items;
}

const QStringList& RejectionItems() {
    static const QStringList items = {"10",  "25",  "50",   "100",  "200",  "300",
                                      "400", "500", "600",  "700",  "800",  "900",
                                      "1000", "1500", "2000", "3000", "4000", "5000"};
    return items;
}

const QStringList& JpegQualityItems() {
    static const QStringList items = {"5",  "10", "20", "30", "40", "50",
                                      "60", "70", "80", "90", "100"};
    return items;
}

QStringList PaperSizeItems() {
    QStringList items;
    for (const PaperSize& paper : kPaperSizes) {
        items << QString::fromUtf8(paper.itemText.data(), static_cast<qsizetype>(paper.itemText.size()));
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

SettingsValues::SettingsValues(QObject* parent) : QObject(parent), folderpath(DefaultSaveFolder()) {}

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

QString IndexText(int index, qsizetype listSize) {
    return QString::number(index >= 0 && index < listSize ? index : -1);
}

// A stored list index or number; a text that is not a whole number ends the load.
struct StopLoading {};

int WholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) {
        throw StopLoading{};
    }
    return value;
}

} // namespace

void SaveSettings(const SettingsValues& v) {
    WriteSetting("dialog", BoolToSettingText(v.dialog));
    WriteSetting("dpi", IndexText(v.dpi, ResolutionItems().size()));
    WriteSetting("color", IndexText(v.color, ColourItems().size()));
    WriteSetting("negative", BoolToSettingText(v.negative));
    WriteSetting("filetrx", BoolToSettingText(v.filetrx));
    WriteSetting("convletter", BoolToSettingText(v.convletter));
    WriteSetting("convcolor", BoolToSettingText(v.convcolor));
    WriteSetting("defsave", BoolToSettingText(v.defsave));
    WriteSetting("nativewia", BoolToSettingText(v.nativewia));
    WriteSetting("autoclear", BoolToSettingText(v.autoclear));
    WriteSetting("folderpath", v.folderpath);
    WriteSetting("rej", IndexText(v.rej, RejectionItems().size()));
    WriteSetting("autoopen", BoolToSettingText(v.autoopen));
    WriteSetting("jpg", IndexText(v.jpg, JpegQualityItems().size()));
    WriteSetting("papersize", IndexText(v.papersize, static_cast<qsizetype>(kPaperSizes.size())));
    WriteSetting("wiaconnected", QString::number(v.wiaconnected));
    WriteSetting("rsaved224", "True");
}

void LoadSettings(SettingsValues& v) {
    if (ReadSetting("rsaved224") != "True") {
        return;
    }
    auto flag = [](const char* name) { return SettingTextToBool(ReadSetting(name)); };
    auto index = [](const char* name) { return WholeNumber(ReadSetting(name)); };
    try {
        v.setDialog(flag("dialog"));
        v.dpi = index("dpi");
        v.color = index("color");
        v.negative = flag("negative");
        v.filetrx = flag("filetrx");
        v.convletter = flag("convletter");
        v.convcolor = flag("convcolor");
        v.setDefsave(flag("defsave"));
        v.nativewia = flag("nativewia");
        v.autoclear = flag("autoclear");
        v.autoopen = flag("autoopen");
        v.folderpath = ReadSetting("folderpath");
        v.rej = index("rej");
        v.jpg = index("jpg");
        v.papersize = index("papersize");
        v.wiaconnected = index("wiaconnected");
        v.refreshInchFields();
    } catch (const StopLoading&) {
        // Values applied so far stay; the rest keep their state.
    }
    emit v.changed();
}

} // namespace folvane

namespace folvane {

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
