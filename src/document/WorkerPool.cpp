#include "WorkerPool.h"

#include <algorithm>
#include <atomic>

#ifdef __linux__
#include <sched.h>
#endif

namespace folvane {

WorkerPool::WorkerPool(int threads) : maxThreads_(std::max(threads, 1)) {
    threads_.reserve(static_cast<std::size_t>(maxThreads_));
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void WorkerPool::submit(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (static_cast<int>(tasks_.size()) > idle_ &&
            static_cast<int>(threads_.size()) < maxThreads_) {
            threads_.emplace_back([this] { run(); });
            return; // the new thread takes a task as it starts
        }
    }
    wake_.notify_one();
}

void WorkerPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) {
            return; // stopping, and nothing is left to do
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr; // what the task holds goes before the next one is waited for
        lock.lock();
    }
}

int WorkerPool::DefaultThreadCount() {
#ifdef __linux__
    // The CPUs this process may run on (taskset, a container's share), not all the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void ForEachIndex(WorkerPool& pool, std::size_t count,
                  const std::function<void(std::size_t index)>& each) {
    if (count == 0) {
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    const int tasks = static_cast<int>(
        std::min<std::size_t>(count, static_cast<std::size_t>(pool.threadCount())));
    int running = tasks;
    for (int t = 0; t < tasks; ++t) {
        pool.submit([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                each(i);
            }
            // Told under the lock: this function, and what the task refers to, may end as soon
            // as the count is 0.
            const std::lock_guard lock(mutex);
            --running;
            finished.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return running == 0; });
}

} // namespace folvane
