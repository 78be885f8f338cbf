// The transfer lane's answers and the threads their objects end on.
#include "scan/common/TransferLane.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace folvane {
namespace {

// An answer may hold the last hold of what owns the lane (a transfer that goes once it has told
// its end): it is let go on the answering thread, never on the lane's own, which cannot end
// itself. A lane's thread that let go of it only after the answer had run would show now and
// then, so it is given many chances.
TEST(TransferLane, AnAnswerHoldingTheLanesOwnerLetsGoOfItOnTheAnsweringThread) {
    struct Owner {
        explicit Owner(std::atomic<int>& counted) : wrongThread(counted) {}
        ~Owner() {
            if (std::this_thread::get_id() != answering) {
                ++wrongThread; // and the lane then tries to end its own thread
            }
        }
        std::atomic<int>& wrongThread;
        std::thread::id answering = std::this_thread::get_id();
        TransferLane lane;
    };
    QObject context;
    std::atomic<int> wrongThread = 0;
    for (int i = 0; i < 300; ++i) {
        auto owner = std::make_shared<Owner>(wrongThread);
        TransferLane& lane = owner->lane;
        bool answered = false;
        lane.post(
            &context, [] { return 1; },
            [owner = std::move(owner), &answered](int) { answered = true; });
        // Taking the answer the moment it is posted, as a waiting event loop does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(answered);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(wrongThread, 0);
}

} // namespace
} // namespace folvane
