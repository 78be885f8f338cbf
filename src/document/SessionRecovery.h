#pragma once

#include "PageDocument.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace folvane {

// A session folder left behind by a program that ended without closing it (a crash or a kill):
// nobody holds its lock.
struct OrphanSession {
    QString folder;
    QDateTime time; // when its journal was last written
    int pageCount = 0;
    // Its journal cannot be read: the pages come from their files, in the order they came in,
    // and the order and turns they were given may be lost.
    bool journalLost = false;
};

// The orphaned sessions under `root`, newest first. Folders that are links or someone else's are
// passed over, and so are sessions without a page; of these, the ones that hold no page file
// either are deleted. A session folder that holds page files is only ever deleted by
// DiscardSession.
std::vector<OrphanSession> FindOrphanSessions(const QString& root = SessionsRoot());

// The pages an orphaned session still holds, in order, as far as its journal and page files are
// whole, with a message for each part that is not.
struct RecoveredSession {
    QString folder;
    std::vector<RecoveredPage> pages;
    QStringList problems;
};
// Reads an orphaned session. With `checkPixels` every page's pixels are decoded and checked,
// otherwise only the length of each page file (enough to find one cut short). Throws
// DocumentError for a folder that is a link, someone else's, or still in use.
RecoveredSession ReadSession(const QString& folder, bool checkPixels = false);

// Whether a running program holds the session in `folder`.
bool SessionInUse(const QString& folder);

// Deletes an orphaned session's folder.
void DiscardSession(const QString& folder);

} // namespace folvane
