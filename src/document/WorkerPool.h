#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace folvane {

// Up to a fixed number of threads that run tasks in the order they were handed in. A thread is
// started only when a task finds every thread busy, so that a pool given one task starts one
// thread. Tasks must not throw. Destroying the pool runs the tasks still queued, then joins the
// threads.
class WorkerPool {
public:
    explicit WorkerPool(int threads = DefaultThreadCount());
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    void submit(std::function<void()> task);
    // The most threads it runs at once.
    int threadCount() const { return maxThreads_; }

    // One thread per CPU the process may run on.
    static int DefaultThreadCount();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    int maxThreads_;
    int idle_ = 0; // threads waiting for a task
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Calls `each` for every index from 0 to `count` on as many of the pool's threads as there are
// indices (at most all of them), each thread taking the next index left, and returns once every
// call has returned. `each` must not throw.
void ForEachIndex(WorkerPool& pool, std::size_t count,
                  const std::function<void(std::size_t index)>& each);

} // namespace folvane
