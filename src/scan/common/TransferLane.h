#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace folvane {

// One worker thread for the heavy part of handing a scanned page over: writing it into a
// transfer file, reading and decoding that file, correcting the page. The window thread only
// posts the work and takes the finished result, so it never waits on a page-sized file or loop.
//
// Work runs one item at a time, in the order it was posted, whoever posted it; each item's
// answer comes back on the thread that made the lane (the window thread), in the same order, and
// is dropped when its `context` is gone by then. Work runs on the lane's thread and must touch
// only what it was given; it must not throw.
class TransferLane {
public:
    TransferLane();  // on the thread the answers are to come back on
    ~TransferLane(); // finishes the work already posted, then ends the thread
    TransferLane(const TransferLane&) = delete;
    TransferLane& operator=(const TransferLane&) = delete;

    // Runs `work` on the lane, then `done` with its result on the context's thread.
    template <typename Work, typename Done> void post(QObject* context, Work work, Done done) {
        using Result = decltype(work());
        auto result = std::make_shared<Result>();
        // The answer is made and dropped on the answering thread only, where the context's life
        // is decided too; the lane's thread never holds what `done` holds once it has run.
        auto answer = std::make_shared<std::function<void()>>(
            [result, receiver = QPointer<QObject>(context), done = std::move(done)]() mutable {
                if (!receiver.isNull()) {
                    done(std::move(*result));
                }
            });
        enqueue([this, result, answer = std::move(answer), work = std::move(work)]() mutable {
            *result = work();
            send(std::move(answer));
        });
    }

    // `done` on the context's thread once everything posted before has run and answered.
    void whenDone(QObject* context, std::function<void()> done);

    // Runs `work` on the lane after everything posted before it, and waits for it.
    void runAndWait(std::function<void()> work);

private:
    void enqueue(std::function<void()> job);
    // Hands the answer to the answering thread in an event that owns it: the lane's thread lets go
    // of it on posting, so that it never drops the last hold on what the answer holds (which may
    // be what owns this lane).
    void send(std::shared_ptr<std::function<void()>> answer);
    void run();

    std::unique_ptr<QObject> inbox_; // lives on the answering thread
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace folvane
