#pragma once

#include <QStringList>
#include <optional>

namespace folvane {

// Runs what the command line asks for when that is not the window: a command word (`folvane pdf
// ...`), `--help`, `--version`, or a usage error for a word that is no command or an argument
// that cannot be kept as text. Returns the exit status then, or nothing when the window should
// start. Called before any application object exists.
std::optional<int> RunCommandLine(int argc, char* argv[]);

// Ends a command's run with its status, once everything it wrote is written and closed. It
// leaves without the C library's exit handlers: a scanner backend that cancels its own threads
// can leave one of them dead while it holds the dynamic loader's lock, and the exit handlers wait
// on that lock for ever. Buffered output is flushed first; builds with the leak checker run it
// here, as the exit handlers would have.
[[noreturn]] void EndCommand(int status);

// Whether this run may recognise text: the window may, a command only when it is asked to
// (--ocr). Only such a run needs the recognition engine set up before the program starts.
bool MayRecogniseText(int argc, char* argv[]);

// The image files the window is to load, from the arguments left once the application object
// has taken its own options out (the command line was checked by RunCommandLine).
QStringList WindowImageFiles(const QStringList& arguments);

} // namespace folvane
