#pragma once

#include "pdf/OutputStream.h"

#include <QString>
#include <functional>

namespace folvane {

// The output name that stands for standard output.
inline constexpr char kStandardOutputName[] = "-";

// Why nothing may be written to `path`, or an empty text when it may: only a regular file is ever
// replaced (a device, a pipe, a socket or a folder in its place, also behind a link, is refused,
// since a rename would put a file in the place of the device), a link of another user's is not
// followed, and standard output may not be a terminal. Commands ask before they start; every
// write asks again.
QString OutputTargetProblem(const QString& path);

// Called first thing in main: a standard stream (0, 1, 2) the program was started without is held
// by /dev/null, so that no file the program opens later takes its number and receives what is
// meant for the stream; a closed standard output is then refused by OutputTargetProblem.
void HoldClosedStandardStreams();

// The name of an output for messages: "standard output", or the path with native separators.
QString OutputDisplayName(const QString& path);

// Writes a file through `write` into a new temporary file beside the target and puts it in the
// target's place only once everything is written. On any failure the target stays as it was, no
// partial file is left, and DocumentError (or the writer's own error) is thrown. Temporary files
// that a killed save left in the folder are removed first. A target refused by
// OutputTargetProblem throws before anything is written. The name "-" writes to standard output
// as the bytes come, which a failure leaves cut short.
void WriteFileAtomically(const QString& path, const std::function<void(OutputStream&)>& write);

} // namespace folvane
