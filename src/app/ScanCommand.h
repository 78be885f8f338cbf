#pragma once

#include "document/CodedPageQueue.h"
#include "document/PagePreparation.h"
#include "scan/common/ScanPath.h"

#include <QObject>
#include <QStringList>
#include <QTextStream>
#include <vector>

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

// The pages of a headless scan on their way into its PDF. Each page the scan delivers is
// prepared for saving with the choices and coded on the pool's workers as soon as its record is
// complete, and the document lets go of its pixels then (it keeps the page, without them, so that
// the scan's own count and messages stay as they are); only the coded pages wait for the end.
class ScannedPages {
public:
    ScannedPages(PageDocument& document, const SaveChoices& choices, WorkerPool& pool);

    // The page at `index` has entered the document. A path may still complete its record after
    // telling of it, so the page is taken when control is back in the event loop, or by
    // takeDelivered.
    void pageDelivered(int index);
    // Hands every page delivered so far to the coders.
    void takeDelivered();
    // The pages taken so far.
    int count() const { return static_cast<int>(queue_.count()); }
    // Waits for the coders, then writes the PDF to `output` ("-": standard output), replacing a
    // file only once it is complete; throws what the coding or the writing failed with.
    void write(const QString& output);

private:
    PageDocument& document_;
    const SaveChoices choices_;
    CodedPageQueue queue_;
    std::vector<PageId> delivered_; // delivered, not yet taken
    QObject context_;               // for taking the pages later on this thread
};

// Writes the scanned pages and tells how the scan ended; the exit status as above.
int FinishScan(ScannedPages& pages, const ScanEnd& outcome, const QString& output,
               QTextStream& errors);

QString ScanCommandUsage();

class SaneTwainControl;

// Pictures of the source list and of the scanner options dialog for the control's scanner,
// written as source-list.png and scanner-options.png; waits for the scanner thread's answers.
void TakeScannerScreenshots(SaneTwainControl& control, const QString& folder);

} // namespace folvane
