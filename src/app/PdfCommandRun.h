#pragma once

#include "document/ImageFilesPdf.h"

#include <QTextStream>

namespace folvane {

// Runs `folvane pdf` once its command line is understood: `jobs` workers (0: one per core),
// Ctrl+C or a termination request stops the run and leaves the target as it was. Returns the
// exit status: 0 done, 1 a file could not be read or written, 130 interrupted.
int RunImageFilesPdf(const ImageFilesPdfRequest& request, int jobs, QTextStream& errors);

} // namespace folvane
