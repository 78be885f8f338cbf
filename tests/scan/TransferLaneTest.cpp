// The transfer lane: work in the order posted, answers on the thread that made the lane, and the
// threads their objects end on.

#include "scan/common/TransferLane.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace folvane {
namespace {

// Counts the copies of it that end on a thread other than the one it was made on.
class EndWitness {
public:
    explicit EndWitness(std::atomic<int>& endedElsewhere)
        : endedElsewhere_(endedElsewhere), home_(QThread::currentThread()) {}
    ~EndWitness() {
        if (QThread::currentThread() != home_) {
            ++endedElsewhere_;
        }
    }
    EndWitness(const EndWitness&) = delete;
    EndWitness& operator=(const EndWitness&) = delete;

private:
    std::atomic<int>& endedElsewhere_;
    QThread* home_;
};

// An answer may hold the last hold on what owns the lane (a scanner's transfer does), and that
// owner ending on the lane's thread would end the lane from its own thread: what an answer holds
// is let go on the answering thread, whichever thread finishes with the answer's call last. The
// window thread answers while the lane still posts, as it does while pages come.
TEST(TransferLane, WhatAnAnswerHoldsIsLetGoOnTheAnsweringThread) {
    std::atomic<int> endedElsewhere = 0;
    constexpr int kPosts = 20000;
    int answered = 0;
    std::vector<int> order;
    {
        TransferLane lane;
        QObject context;
        for (int i = 0; i < kPosts; ++i) {
            auto held = std::make_shared<EndWitness>(endedElsewhere);
            lane.post(
                &context, [i] { return i; },
                [held = std::move(held), &answered, &order](int posted) {
                    ++answered;
                    order.push_back(posted);
                });
            QCoreApplication::processEvents();
        }
        const QDeadlineTimer deadline(60000);
        while (answered < kPosts && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    ASSERT_EQ(answered, kPosts);
    EXPECT_EQ(endedElsewhere.load(), 0);
    for (int i = 0; i < kPosts; ++i) {
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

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
