/*
 * Runs queued jobs on one worker thread and brings their answers back as Qt events. enqueue adds
 * to jobs_ under the mutex, run takes the jobs out in order, and send posts an answer to the
 * Inbox, whose thread runs it. Answers therefore arrive only while that thread processes events.
 */
#include "TransferLane.h"

#include <QCoreApplication>
#include <QEvent>
#include <future>

namespace folvane {
namespace {

// An answer on its way to the answering thread. The event is deleted there, run or not.
class AnswerEvent final : public QEvent {
public:
    static QEvent::Type Kind() {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    explicit AnswerEvent(std::shared_ptr<std::function<void()>> answer)
        : QEvent(Kind()), answer_(std::move(answer)) {}
    void run() const { (*answer_)(); }

private:
    std::shared_ptr<std::function<void()>> answer_;
};

class Inbox final : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == AnswerEvent::Kind()) {
            static_cast<AnswerEvent*>(event)->run();
            return true;
        }
        return QObject::event(event);
    }
};

} // namespace

// thread_ is declared last, so the mutex, the condition and the queue exist before run uses them.
TransferLane::TransferLane() : inbox_(std::make_unique<Inbox>()), thread_([this] { run(); }) {}

TransferLane::~TransferLane() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock; otherwise the worker could test the flag just before the change and
        // sleep through the notify.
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

void TransferLane::send(std::shared_ptr<std::function<void()>> answer) {
    QCoreApplication::postEvent(inbox_.get(), new AnswerEvent(std::move(answer)));
}

void TransferLane::whenDone(QObject* context, std::function<void()> done) {
    // post stores the work's result, which cannot be void, so the work returns a true that is not
    // used.
    post(
        context, [] { return true; }, [done = std::move(done)](bool) { done(); });
}

void TransferLane::runAndWait(std::function<void()> work) {
    std::promise<void> finished;
    std::future<void> waited = finished.get_future();
    // The references hold because the caller waits below until the job has run. Called from the
    // lane's own thread, this would wait forever for a job that only that thread can run.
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
            // Tests the queue and not stopping_, so that jobs already posted still run before the
            // thread ends.
            if (jobs_.empty()) {
                return; // stopping, and nothing is left to do
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run without the lock, so that other threads can post meanwhile.
        job();
    }
}

} // namespace folvane
