#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace folvane {

// A fixed set of threads that run tasks in the order they were handed in. Tasks must not throw.
// Destroying the pool runs the tasks still queued, then joins the threads.
class WorkerPool {
public:
    explicit WorkerPool(int threads = DefaultThreadCount());
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    void submit(std::function<void()> task);
    int threadCount() const { return static_cast<int>(threads_.size()); }

    // One thread per core.
    static int DefaultThreadCount();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace folvane
