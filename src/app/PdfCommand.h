#pragma once

#include <QStringList>
#include <QTextStream>

namespace folvane {

// `folvane pdf [options] -o OUTPUT IMAGE...`: every page of every image, in order, as one PDF.
// Returns the exit status: 0 on success, 1 when a file cannot be read or written, 2 for a
// command line that cannot be understood. Messages go to `errors`.
int RunPdfCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors);

QString PdfCommandUsage();

} // namespace folvane
