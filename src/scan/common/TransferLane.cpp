#include "TransferLane.h"

#include <future>

namespace folvane {

TransferLane::TransferLane() : inbox_(std::make_unique<QObject>()), thread_([this] { run(); }) {}

TransferLane::~TransferLane() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void TransferLane::enqueue(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void TransferLane::whenDone(QObject* context, std::function<void()> done) {
    post(
        context, [] { return true; }, [done = std::move(done)](bool) { done(); });
}

void TransferLane::runAndWait(std::function<void()> work) {
    std::promise<void> finished;
    std::future<void> waited = finished.get_future();
    enqueue([&work, &finished] {
        work();
        finished.set_value();
    });
    waited.wait();
}

void TransferLane::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return; // stopping, and nothing is left to do
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace folvane
