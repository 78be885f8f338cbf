#pragma once

// The window thread's longest event, for the benchmarks that watch the window while it works.

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace folvane {

inline std::int64_t ThreadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Times every event the window thread handles, keeping the longest: whether the thread was
// working (its own CPU time) or waiting tells a stall's cause apart.
class TimedApplication final : public QApplication {
public:
    struct Longest {
        std::int64_t wallUs = 0;
        std::int64_t cpuUs = 0;
        int type = 0;
        std::string receiver;
    };

    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (nested_ > 0 || QThread::currentThread() != thread()) {
            return QApplication::notify(receiver, event);
        }
        ++nested_;
        const int type = event->type(); // the event may be gone afterwards
        const char* name = receiver->metaObject()->className();
        const std::int64_t cpu = ThreadCpuMicroseconds();
        QElapsedTimer wall;
        wall.start();
        const bool handled = QApplication::notify(receiver, event);
        const std::int64_t wallUs = wall.nsecsElapsed() / 1000;
        if (wallUs > longest.wallUs) {
            longest = {wallUs, ThreadCpuMicroseconds() - cpu, type, name};
        }
        --nested_;
        return handled;
    }
    static void Print(const Longest& event, const char* when) {
        std::printf("  longest event %s: %.1f ms, %.1f ms of it on the CPU (type %d, to %s)\n",
                    when, static_cast<double>(event.wallUs) / 1000,
                    static_cast<double>(event.cpuUs) / 1000, event.type, event.receiver.c_str());
    }

    Longest longest;

private:
    int nested_ = 0;
};

} // namespace folvane
