#pragma once

#include "SaneTypes.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace folvane::sane {

// Backends name the same things differently. These pick a device's own name for a colour mode or
// a paper source out of the list it offers: SANE's standard name first, then the names real
// backends are known to use, matched without regard to case. None when nothing fits, and the
// option is then left as the device has it.
std::optional<QString> ModeName(const QStringList& offered, ColourMode mode);
std::optional<QString> SourceName(const QStringList& offered, PaperSource source);

// Whether a source name is a document feeder ("ADF", "ADF Duplex", "Automatic Document Feeder"...).
bool IsFeederSource(const QString& name);

} // namespace folvane::sane
