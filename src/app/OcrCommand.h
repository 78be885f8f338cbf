#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace folvane {

// `folvane ocr [--lang L] [--jobs N] IN.pdf -o OUT.pdf`: a PDF this program wrote, again with
// each page's text laid under its image; the images and the document information stay as they
// are. Exit status 0 written, 1 a file that cannot be read, recognised or written (another
// program's PDF among them), 2 a command line it cannot understand or an output that may not be
// written (a folder, a device, a terminal), found before anything is read.
int RunOcrCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors);

QString OcrCommandUsage();

} // namespace folvane
