#pragma once

#include "pdf/OutputStream.h"

#include <QString>
#include <functional>

namespace folvane {

// Writes a file through `write` into a new temporary file beside the target and puts it in the
// target's place only once everything is written. On any failure the target stays as it was, no
// partial file is left, and DocumentError (or the writer's own error) is thrown. Temporary files
// that a killed save left in the folder are removed first.
void WriteFileAtomically(const QString& path, const std::function<void(OutputStream&)>& write);

} // namespace folvane
