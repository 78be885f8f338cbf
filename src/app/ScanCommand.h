#pragma once

#include "document/PagePreparation.h"
#include "scan/common/ScanPath.h"

#include <QStringList>
#include <QTextStream>

namespace folvane {

// `folvane scan --list` or `folvane scan [options] -o OUT.pdf`, with the application object made.
// Exit status: 0 when pages were written (or listed), 1 when the scan failed before any page (no
// file is written), 2 for a command line that cannot be understood, 3 when a batch failed after
// some pages, which are written.
int RunScanCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors);

// `folvane scan --list`: each scanner's SANE name, a tab and its description.
int ListScanners(QTextStream& out, QTextStream& errors);

// Runs one scan on the path without the window, as its Scan does without the scanner dialog,
// with the overrides; a line per page delivered goes to `errors`. On a terminal
// (`showProgress`) one line, rewritten in place, also tells how far the page being scanned is.
// Answers how the scan ended.
ScanEnd ScanHeadless(ScanPath& path, const PageDocument& document, const ScanOverrides& overrides,
                     QTextStream& errors, bool showProgress = false);

// Writes the scanned pages and tells how the scan ended; the exit status as above.
int FinishScan(PageDocument& document, const ScanEnd& outcome, const QString& output,
               const SaveChoices& choices, QTextStream& errors);

QString ScanCommandUsage();

class SaneTwainControl;

// Pictures of the source list and of the scanner options dialog for the control's scanner,
// written as source-list.png and scanner-options.png; waits for the scanner thread's answers.
void TakeScannerScreenshots(SaneTwainControl& control, const QString& folder);

} // namespace folvane
