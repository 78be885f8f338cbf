#pragma once

#include <QStringList>
#include <optional>

namespace folvane {

// Runs what the command line asks for when that is not the window: a command word (`folvane pdf
// ...`), `--help`, `--version`, or a usage error for a word that is no command or an argument
// that cannot be kept as text. Returns the exit status then, or nothing when the window should
// start. Called before any application object exists.
std::optional<int> RunCommandLine(int argc, char* argv[]);

// Whether this run may recognise text: the window may, a command only when it is asked to
// (--ocr). Only such a run needs the recognition engine set up before the program starts.
bool MayRecogniseText(int argc, char* argv[]);

// The image files the window is to load, from the arguments left once the application object
// has taken its own options out (the command line was checked by RunCommandLine).
QStringList WindowImageFiles(const QStringList& arguments);

} // namespace folvane
