#pragma once

#include "scan/sane/SaneTypes.h"
#include "scan/wia/WiaLayer.h"

#include <QList>
#include <QStringList>
#include <optional>

// How the layer over SANE reads a device's options: what it offers, its sources and modes, and
// the acquisition answer for a scanner thread's status.
namespace folvane::sanewia {

using sane::OptionDescriptor;

// The active option of that name, or none.
const OptionDescriptor* Find(const QList<OptionDescriptor>& options, const QString& name);
// Whether the option's constraint takes the value.
bool Offers(const OptionDescriptor& option, double value);
// The device's resolution now, or 300 when it tells none.
double CurrentResolution(const QList<OptionDescriptor>& options);
// The device's paper sources; a device without a choice scans from its bed.
QStringList Sources(const QList<OptionDescriptor>& options);
std::optional<QString> FeederSource(const QList<OptionDescriptor>& options);
std::optional<QString> BedSource(const QList<OptionDescriptor>& options);
std::optional<sane::ColourMode> ModeOf(std::int32_t dataType);
bool OffersMode(const QList<OptionDescriptor>& options, sane::ColourMode mode);
WiaResult ResultOf(sane::ScanStatus status);

} // namespace folvane::sanewia
