#pragma once

#include <QStringList>
#include <QTextStream>

namespace folvane {

// `folvane recover --list` lists the sessions earlier runs left behind (folder, time, pages);
// `folvane recover [SESSION] -o OUT.pdf` writes one of them (the newest when none is named) as a
// PDF with the saved settings, and keeps the session. Returns 0 on success, 1 when there is no
// such session or it cannot be written, 2 for a command line that cannot be understood.
int RunRecoverCommand(const QStringList& arguments, QTextStream& out, QTextStream& errors);

QString RecoverCommandUsage();

} // namespace folvane
