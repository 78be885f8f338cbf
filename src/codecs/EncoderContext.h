#pragma once

#include <functional>

namespace folvane {

// Handed to every image coder for one page: an optional progress report (0 to 100) and the
// abort flag of whoever runs the save. A coder sets the flag when its output falls short; the
// writer then adds no further pages but still completes the file.
struct EncoderContext {
    std::function<void(int percent)> progress;
    bool& abort;
    // Threads that would otherwise sit idle while this page is coded: up to `helpers` tasks may
    // be handed to `startHelper`, which runs each on one of them, at once or later. A coder that
    // splits its page among them never waits for a task that has not started, so a task that
    // starts late, or only once the page is done, costs nothing but its start.
    int helpers = 0;
    std::function<void(std::function<void()> task)> startHelper = {};
};

} // namespace folvane
