#pragma once

#include "pdf/Archival.h"

namespace folvane {

// The archival additions with the system's sRGB profile (Debian's icc-profiles-free); a missing
// or unreadable profile is refused with a std::runtime_error naming the package.
ArchivalDocument SystemArchivalDocument();

} // namespace folvane
