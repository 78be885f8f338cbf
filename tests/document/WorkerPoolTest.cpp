#include "document/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace folvane {
namespace {

// Threads start as tasks come: tasks that wait for each other must still all be running at
// once, however the pool's threads were started.
TEST(WorkerPool, RunsAsManyWaitingTasksAtOnceAsItHasThreads) {
    for (const int threads : {1, 3, 8}) {
        std::atomic<int> done{0};
        {
            WorkerPool pool(threads);
            std::latch allRunning(threads);
            for (int i = 0; i < threads; ++i) {
                pool.submit([&] {
                    allRunning.arrive_and_wait();
                    ++done;
                });
            }
            // And more than it has threads: these wait their turn.
            for (int i = 0; i < 5; ++i) {
                pool.submit([&] { ++done; });
            }
        }
        EXPECT_EQ(done.load(), threads + 5) << threads;
    }
}

#ifdef __linux__
TEST(WorkerPool, TheDefaultFollowsTheCpusTheProcessMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int onOne = WorkerPool::DefaultThreadCount();
    sched_setaffinity(0, sizeof allowed, &allowed);
    EXPECT_EQ(onOne, 1);
    EXPECT_EQ(WorkerPool::DefaultThreadCount(), CPU_COUNT(&allowed));
}
#endif

} // namespace
} // namespace folvane
