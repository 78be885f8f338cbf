#pragma once

namespace folvane {

// The names the program goes by: the organisation and program names that place its settings, and
// the display name that titles its windows and message boxes and shows in the task bar.
void SetApplicationNames();

} // namespace folvane
