#pragma once

namespace folvane {

// Routes what the libraries under the program would print themselves (Qt and its image readers
// passing on libpng's warnings, libtiff's own handlers) through one handler: each distinct text
// once, on standard error, as "folvane: warning: TEXT". Qt's debug output is left out.
void InstallLibraryMessageHandler();

} // namespace folvane
