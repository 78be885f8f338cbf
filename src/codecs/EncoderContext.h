#pragma once

#include <functional>

namespace folvane {

// Handed to every image coder for one page: an optional progress report (0 to 100) and the
// abort flag of whoever runs the save. A coder sets the flag when its output falls short; the
// writer then adds no further pages but still completes the file.
struct EncoderContext {
    std::function<void(int percent)> progress;
    bool& abort;
};

} // namespace folvane
