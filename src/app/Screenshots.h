#pragma once

#include <QString>

namespace folvane {

class TFormScan;

// Pictures of the windows in the cases that are easy to get wrong, for the documentation and for
// checking the layout by eye: the window as it starts, at its smallest, under a dark theme, the
// strip as a grid (when 300 pages or more are loaded), the page viewer at 100 % on the first page
// and fitted on the second, the settings and progress windows, and the scanner's dialogs. With
// `only` "scale2" it takes the one picture of the screen with the settings dialog open, for a run
// at a large scale factor. Ends the run.
void TakeScreenshots(TFormScan& window, const QString& folder, const QString& only);

} // namespace folvane
