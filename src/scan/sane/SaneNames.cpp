/*
 * Finds, in the list of strings a device offers, the one to set for a colour mode or paper source.
 * Both lookups use one ordered search over known names; only the feeder has a second, looser pass.
 */
#include "SaneNames.h"

#include <initializer_list>

namespace folvane::sane {
namespace {

std::optional<QString> FirstOffered(const QStringList& offered,
                                    std::initializer_list<const char*> names) {
    // Our names form the outer loop, so their order decides, not the device's: offered "Binary",
    // "Lineart", it picks "Lineart".
    for (const char* name : names) {
        for (const QString& candidate : offered) {
            if (candidate.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> ModeName(const QStringList& offered, ColourMode mode) {
    switch (mode) {
    case ColourMode::Lineart:
        return FirstOffered(offered, {"Lineart", "LineArt", "Binary", "Black & White",
                                      "Black and White", "Monochrome", "Bw"});
    case ColourMode::Grey:
        return FirstOffered(offered,
                            {"Gray", "Grayscale", "Grey", "Greyscale", "8bit Gray", "True Gray"});
    case ColourMode::Colour:
        return FirstOffered(offered, {"Color", "24bitColor", "Colour", "24bit Color", "RGB"});
    }
    return std::nullopt;
}

bool IsFeederSource(const QString& name) {
    const QString lower = name.trimmed().toLower();
    // The space after "adf" lets "ADF Duplex" pass but not a longer word that merely begins with
    // those letters.
    return lower == "adf" || lower.startsWith("adf ") || lower.contains("document feeder") ||
           lower.contains("feeder");
}

std::optional<QString> SourceName(const QStringList& offered, PaperSource source) {
    if (source == PaperSource::Feeder) {
        if (auto name = FirstOffered(
                offered, {"ADF", "Automatic Document Feeder", "ADF Front", "ADF Duplex"})) {
            return name;
        }
        // ScannerWorker::scan puts the source to this same test, so a name picked here passes
        // there.
        for (const QString& candidate : offered) {
            if (IsFeederSource(candidate)) {
                return candidate;
            }
        }
        // Never falls back to the glass.
        return std::nullopt;
    }
    return FirstOffered(offered, {"Flatbed", "FlatBed", "Normal", "Document Table", "Platen"});
}

} // namespace folvane::sane
