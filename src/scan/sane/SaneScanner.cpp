#include "SaneScanner.h"

#include "FrameConverter.h"
#include "SaneNames.h"
#include "ScannerWorker.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace folvane::sane {

// ---- the shared thread ---------------------------------------------------------------------

namespace {

// How long the end of the program waits for the scanner thread before it interrupts the
// backend, and then before it leaves the thread behind.
constexpr int kEndWaitMs = 1500;
constexpr int kInterruptedEndWaitMs = 2000;
// A running scan whose cancel has not taken effect after this long is interrupted.
constexpr qint64 kCancelHeedMs = 1000;
// An interrupted scan that has not ended after this long is given up.
constexpr qint64 kInterruptHeedMs = 3000;

std::atomic<bool> threadLeftBehind{false};

qint64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QMutex workersMutex;
std::vector<ScannerWorker*> liveWorkers;

} // namespace

ScannerThread::ScannerThread() : thread_(std::make_unique<QThread>()), context_(new QObject) {
    thread_->setObjectName("scanner");
    context_->moveToThread(thread_.get());
    thread_->start();
}

ScannerThread::~ScannerThread() {
    // Posted after everything the clients asked for, and ending the thread itself, so that every
    // worker (and its open device) is gone before SANE is ended, and SANE before the thread.
    QObject* context = context_;
    QThread* thread = thread_.get();
    QMetaObject::invokeMethod(
        context,
        [context, thread] {
            EndSane();
            delete context;
            thread->quit();
        },
        Qt::QueuedConnection);
    if (thread_->wait(QDeadlineTimer(kEndWaitMs))) {
        return;
    }
    ScannerWorker::InterruptAll();
    if (!thread_->wait(QDeadlineTimer(kInterruptedEndWaitMs))) {
        // Stuck inside a backend that heeds nothing: the thread, and what it holds, stay behind.
        threadLeftBehind = true;
        (void)thread_.release();
#ifdef __GLIBC__
        // The process then ends at the first step of its exit, with its status: the C library's
        // and the backends' exit handlers could wait on a lock the stuck thread holds.
        on_exit(
            [](int status, void*) {
                std::fflush(nullptr);
                std::_Exit(status);
            },
            nullptr);
#endif
    }
}

bool SaneScanner::ScannerThreadLeftBehind() {
    return threadLeftBehind.load();
}

std::shared_ptr<ScannerThread> ScannerThread::Shared() {
    static QMutex mutex;
    static std::weak_ptr<ScannerThread> shared;
    const QMutexLocker lock(&mutex);
    std::shared_ptr<ScannerThread> thread = shared.lock();
    if (!thread) {
        thread = std::make_shared<ScannerThread>();
        shared = thread;
    }
    return thread;
}

// ---- the worker ----------------------------------------------------------------------------

namespace {

constexpr int kBusyRetries = 5;
constexpr int kBusyWaitMs = 300;
constexpr std::size_t kReadBuffer = 64 * 1024;

QString StallMessage(int timeoutMs) {
    return QString("The scanner sent nothing for %1 seconds, so the scan was stopped. Check its "
                   "cable or network and its power.")
        .arg((timeoutMs + 999) / 1000);
}

QString Describe(const SaneError& error) {
    return QString::fromStdString(error.what());
}

// The value nearest to `wanted` that the option takes.
double Fit(const OptionDescriptor& option, double wanted) {
    if (option.constraint == OptionConstraint::Range) {
        double value = std::clamp(wanted, option.minimum, option.maximum);
        if (option.quantum > 0) {
            value = option.minimum +
                    std::round((value - option.minimum) / option.quantum) * option.quantum;
            value = std::min(value, option.maximum);
        }
        return value;
    }
    if (option.constraint == OptionConstraint::WordList && !option.words.isEmpty()) {
        return *std::min_element(option.words.begin(), option.words.end(), [&](double a, double b) {
            return std::abs(a - wanted) < std::abs(b - wanted);
        });
    }
    return wanted;
}

bool Usable(const std::optional<OptionDescriptor>& option) {
    return option && option->active && option->settable;
}

} // namespace

ScannerWorker::ScannerWorker() {
    const QMutexLocker lock(&workersMutex);
    liveWorkers.push_back(this);
}

ScannerWorker::~ScannerWorker() {
    setActive(nullptr);
    const QMutexLocker lock(&workersMutex);
    liveWorkers.erase(std::remove(liveWorkers.begin(), liveWorkers.end(), this), liveWorkers.end());
}

void ScannerWorker::InterruptAll() {
    const QMutexLocker lock(&workersMutex);
    for (ScannerWorker* worker : liveWorkers) {
        worker->interrupt(false);
    }
}

void ScannerWorker::setActive(SaneDevice* device) {
    const QMutexLocker lock(&active_->mutex);
    active_->device = device;
}

void ScannerWorker::heard() {
    lastHeard_.store(SteadyMs());
}

qint64 ScannerWorker::idleMs() const {
    const qint64 last = lastHeard_.load();
    return last < 0 ? -1 : SteadyMs() - last;
}

void ScannerWorker::interrupt(bool stalled) {
    if (stalled) {
        stalled_.store(true);
    }
    // A backend's cancel may itself wait on the device (the network backend asks its server), so
    // it is called on a thread of its own: the caller, often the window thread, never waits.
    if (active_->interrupting.exchange(true)) {
        return; // one is on its way already
    }
    std::thread([active = active_] {
        {
            const QMutexLocker lock(&active->mutex);
            if (active->device != nullptr && active->device->cancelsFromAnyThread()) {
                active->device->cancel();
            }
        }
        active->interrupting.store(false);
    }).detach();
}

void ScannerWorker::reopen() {
    const QString name = device_->name();
    setActive(nullptr);
    device_.reset();
    device_ = std::make_unique<SaneDevice>(name);
    setActive(device_.get());
}

SaneDevice& ScannerWorker::device() {
    if (!device_) {
        throw SaneError(ScanStatus::NoDevice, StatusMessage(ScanStatus::NoDevice).toStdString());
    }
    return *device_;
}

void ScannerWorker::listDevices() {
    try {
        emit devicesFound(ListDevices());
    } catch (const SaneError& error) {
        emit requestFailed(error.status(), Describe(error));
        emit devicesFound({});
    }
}

void ScannerWorker::open(const QString& name) {
    try {
        device_.reset();
        device_ = std::make_unique<SaneDevice>(name);
        emit opened(name);
        emit optionsChanged(device_->readOptions());
    } catch (const SaneError& error) {
        device_.reset();
        emit requestFailed(error.status(), Describe(error));
    }
}

void ScannerWorker::close() {
    device_.reset();
    emit closed();
}

void ScannerWorker::readOptions() {
    try {
        emit optionsChanged(device().readOptions());
    } catch (const SaneError& error) {
        emit requestFailed(error.status(), Describe(error));
    }
}

void ScannerWorker::setOption(const QString& name, const QVariant& value) {
    bool taken = false;
    bool refused = false; // the device is there and said no
    try {
        // SANE's network backend crashes on a call over a connection whose server has gone, so
        // that is asked first: a change in the scanner's dialog then fails instead of ending the
        // program, and the connection is closed, as a scan closes it.
        if (device().serverGone()) {
            device_.reset();
            emit closed();
            throw SaneError(ScanStatus::NoDevice,
                            "setting \"" + name.toStdString() +
                                "\": " + StatusMessage(ScanStatus::NoDevice).toStdString());
        }
        device().setOption(name, value);
        taken = true;
    } catch (const SaneError& error) {
        refused =
            error.status() == ScanStatus::Invalid || error.status() == ScanStatus::Unsupported;
        emit requestFailed(error.status(), Describe(error));
    }
    // The device's options are read again whether it took the value or refused it: a set can
    // move other options' values and constraints (a new source, a new range), the device may
    // have taken a value other than the one asked for, and after a refusal the client shows the
    // device's own value again. A device that failed is not asked again.
    if (taken || refused) {
        try {
            emit optionsChanged(device().readOptions());
        } catch (const SaneError& error) {
            emit requestFailed(error.status(), Describe(error));
        }
    }
    emit optionSet(name, taken);
}

void ScannerWorker::applySettings(const ScanRequest& request) {
    try {
        apply(request);
        emit optionsChanged(device().readOptions());
    } catch (const SaneError& error) {
        emit requestFailed(error.status(), Describe(error));
    }
}

void ScannerWorker::set(const QString& name, const QVariant& value, QList<Setting>& applied) {
    // The options are looked up afresh for every setting, so a reload asked for by the one before
    // (as setting the mode does) is always honoured.
    device().setOption(name, value);
    applied << Setting{name, value};
}

QList<ScannerWorker::Setting> ScannerWorker::apply(const ScanRequest& request) {
    QList<Setting> applied;
    SaneDevice& dev = device();
    for (const auto& [name, value] : request.remembered) {
        // Each is looked up afresh: the one before may have changed what this one takes.
        const auto option = dev.option(name);
        if (!option || !OptionTakes(*option, value) || option->value == value) {
            continue;
        }
        try {
            set(name, value, applied);
        } catch (const SaneError&) {
            // Passed over: what was remembered is a wish, not a demand.
        }
    }
    if (request.source) {
        const auto source = dev.option("source");
        if (Usable(source) && source->constraint == OptionConstraint::StringList) {
            if (const auto name = SourceName(source->strings, *request.source)) {
                set("source", *name, applied);
            }
        }
    }
    if (request.mode) {
        const auto mode = dev.option("mode");
        std::optional<QString> name;
        bool oneBitGrey = false; // lineart as a 1-bit grey scan, as some backends offer it
        if (Usable(mode) && mode->constraint == OptionConstraint::StringList) {
            name = ModeName(mode->strings, *request.mode);
            if (!name && *request.mode == ColourMode::Lineart) {
                name = ModeName(mode->strings, ColourMode::Grey);
                oneBitGrey = name.has_value();
            }
        }
        if (name) {
            set("mode", *name, applied);
        }
        const auto depth = dev.option("depth");
        if (Usable(depth) && (name || !mode)) {
            const double wanted = oneBitGrey ? 1 : 8;
            if (depth->constraint != OptionConstraint::WordList || depth->words.contains(wanted)) {
                set("depth", wanted, applied);
            }
        }
    }
    if (request.resolution) {
        for (const char* name : {"resolution", "x-resolution", "y-resolution"}) {
            const auto option = dev.option(name);
            if (Usable(option) &&
                (option->type == OptionType::Int || option->type == OptionType::Fixed)) {
                set(name, Fit(*option, *request.resolution), applied);
            }
        }
    }
    if (request.area) {
        const double resolution = currentResolution();
        const std::pair<const char*, double> corners[] = {{"tl-x", request.area->left},
                                                          {"tl-y", request.area->top},
                                                          {"br-x", request.area->right},
                                                          {"br-y", request.area->bottom}};
        for (const auto& [name, millimetres] : corners) {
            const auto option = dev.option(name);
            if (!Usable(option)) {
                continue;
            }
            const double value =
                option->unit == OptionUnit::Pixel ? millimetres / 25.4 * resolution : millimetres;
            set(name, Fit(*option, value), applied);
        }
    }
    for (const auto& [name, value] : request.options) {
        set(name, value, applied);
    }
    return applied;
}

std::int32_t ScannerWorker::currentResolution() const {
    for (const char* name : {"resolution", "y-resolution", "x-resolution"}) {
        const auto option = device_->option(name);
        if (option && option->value.canConvert<double>()) {
            const double dpi = option->value.toDouble();
            if (dpi >= 1 && dpi <= 100000) {
                return static_cast<std::int32_t>(std::lround(dpi));
            }
        }
    }
    return 300;
}

ScanStatus ScannerWorker::start(int scanId, int pagesDone, bool& reopened,
                                const QList<Setting>& applied) {
    int busy = 0;
    for (;;) {
        if (cancelled(scanId)) {
            return ScanStatus::Cancelled;
        }
        heard(); // the time to start counts against the stall timeout, as reading does
        const ScanStatus status = device().start();
        if (status == ScanStatus::DeviceBusy && busy < kBusyRetries) {
            ++busy;
            for (int waited = 0; waited < kBusyWaitMs && !cancelled(scanId); waited += 20) {
                QThread::msleep(20);
            }
            continue;
        }
        if (status == ScanStatus::Invalid && pagesDone > 0 && !reopened) {
            // Some network backends refuse a second start until the device is opened anew.
            reopened = true;
            reopen();
            QList<Setting> again;
            for (const auto& [option, value] : applied) {
                set(option, value, again);
            }
            continue;
        }
        return status;
    }
}

ScanStatus ScannerWorker::readPage(int scanId, int pageNumber, std::int32_t resolution) {
    FrameConverter converter;
    converter.setOneBitOutput(oneBitOutput_);
    std::vector<std::uint8_t> buffer(kReadBuffer);
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    for (bool firstFrame = true;; firstFrame = false) {
        if (!firstFrame) {
            const ScanStatus status = device().start(); // the next frame of a three-pass page
            if (status != ScanStatus::Good) {
                return status;
            }
        }
        const FrameParameters parameters = device().parameters();
        converter.beginFrame(parameters);
        if (firstFrame) {
            emit pageStarted(pageNumber, parameters);
            // The page is told at once, before its first data, which may be long in coming.
            emit progress(pageNumber, 0, converter.expectedFrameBytes());
        }
        int emptyReads = 0;
        heard();
        for (;;) {
            if (cancelled(scanId)) {
                return ScanStatus::Cancelled;
            }
            std::size_t length = 0;
            const ScanStatus status = device().read(buffer.data(), buffer.size(), length);
            if (status == ScanStatus::Eof) {
                break;
            }
            if (status != ScanStatus::Good) {
                return status;
            }
            if (length == 0) {
                // "No data yet" for ever is what a network backend answers once its server is
                // gone.
                if (idleMs() > stallTimeoutMs_) {
                    return ScanStatus::IoError;
                }
                if (++emptyReads > 100) {
                    QThread::msleep(1);
                }
                continue;
            }
            heard();
            emptyReads = 0;
            converter.addData(buffer.data(), length);
            if (sinceProgress.elapsed() >= 100) {
                sinceProgress.restart();
                emit progress(pageNumber, converter.frameBytes(), converter.expectedFrameBytes());
            }
        }
        if (converter.endFrame()) {
            break;
        }
    }
    const ScannedPage page = std::make_shared<const DecodedPage>(
        DecodedPage{converter.takePage(), resolution, resolution});
    givenPages_.emplace_back(page, static_cast<std::uint64_t>(page->image.rowBytes()) *
                                       static_cast<std::uint64_t>(page->image.height()));
    emit pageDone(pageNumber, page);
    return ScanStatus::Good;
}

bool ScannerWorker::waitForRoom(int scanId, std::uint64_t heldPixelBytes) {
    if (heldPixelBytes == 0 || givenPages_.empty()) {
        return true;
    }
    const std::uint64_t nextPage = givenPages_.back().second; // the next is likely the same
    for (;;) {
        std::erase_if(givenPages_, [](const auto& given) { return given.first.expired(); });
        std::uint64_t held = 0;
        for (const auto& given : givenPages_) {
            held += given.second;
        }
        if (held == 0 || held + nextPage <= heldPixelBytes) {
            return true;
        }
        if (cancelled(scanId)) {
            return false;
        }
        heard(); // the scanner is not the one keeping the scan waiting
        QThread::msleep(1);
    }
}

void ScannerWorker::scan(const ScanRequest& request, int scanId) {
    ScanOutcome outcome;
    QString detail;
    stallTimeoutMs_ = std::max(1, request.stallTimeoutMs);
    // Lineart is 1-bit on every device: one without a lineart mode scans grey (or colour), and
    // the pages are made 1-bit here.
    oneBitOutput_ = request.mode == ColourMode::Lineart;
    stalled_.store(false);
    heard();
    setActive(device_.get());
    try {
        if (cancelled(scanId)) {
            throw SaneError(ScanStatus::Cancelled);
        }
        const QList<Setting> applied = apply(request);
        emit optionsChanged(device().readOptions());
        // Only a feeder runs empty: scanning "until the feeder is empty" from a flatbed would
        // scan the glass again and again, without end.
        const auto source = device().option("source");
        const bool feeder = Usable(source) && IsFeederSource(source->value.toString());
        if (request.source == PaperSource::Feeder && !feeder) {
            throw SaneError(ScanStatus::Unsupported,
                            Usable(source)
                                ? "the source \"" + source->value.toString().toStdString() +
                                      "\" is not a document feeder"
                                : std::string("the scanner has no document feeder"));
        }
        const int pageLimit = request.pageLimit < 0 && !feeder ? 1 : request.pageLimit;
        // Read once for the whole batch: options hold still while it runs, and over a network
        // connection whose server has gone, SANE's network backend can crash on reading one.
        const std::int32_t resolution = currentResolution();
        bool reopened = false;
        givenPages_.clear();
        while (pageLimit < 0 || outcome.pages < pageLimit) {
            if (!waitForRoom(scanId, request.heldPixelBytes)) {
                outcome.status = ScanStatus::Cancelled;
                break;
            }
            ScanStatus status = start(scanId, outcome.pages, reopened, applied);
            if (status == ScanStatus::Good) {
                status = readPage(scanId, outcome.pages + 1, resolution);
            }
            if (status == ScanStatus::NoDocs) {
                // An empty feeder after some pages is the end of the batch.
                outcome.status = outcome.pages == 0 ? ScanStatus::FeederEmpty : ScanStatus::Good;
                break;
            }
            if (status != ScanStatus::Good) {
                outcome.status = status;
                break;
            }
            ++outcome.pages;
        }
    } catch (const SaneError& error) {
        outcome.status = error.status();
        detail = Describe(error);
    }
    const bool stalled =
        stalled_.load() || (outcome.status == ScanStatus::IoError && idleMs() > stallTimeoutMs_);
    if (stalled) {
        outcome.status = ScanStatus::IoError;
        detail = StallMessage(stallTimeoutMs_);
    }
    setActive(nullptr);
    lastHeard_.store(-1);
    if (device_ && (stalled || outcome.status == ScanStatus::NoDevice ||
                    (outcome.status == ScanStatus::IoError && device_->serverGone()))) {
        // A connection that went silent, or whose server has gone, is not used again (the
        // network backend crashes on some calls over such a connection): the device is closed,
        // and opened anew by the next scan that wants it.
        device_.reset();
        emit closed();
    }
    if (device_) {
        device_->cancel(); // every batch ends with a cancel, whatever ended it
    }
    if (outcome.isFailure()) {
        const QString what = detail.isEmpty() ? StatusMessage(outcome.status) : detail;
        outcome.message =
            outcome.pages > 0 ? QString("After page %1: %2").arg(outcome.pages).arg(what) : what;
    }
    emit scanEnded(outcome);
}

// ---- the client ----------------------------------------------------------------------------

void SaneScanner::RegisterTypes() {
    qRegisterMetaType<DeviceInfo>();
    qRegisterMetaType<QList<DeviceInfo>>();
    qRegisterMetaType<OptionDescriptor>();
    qRegisterMetaType<QList<OptionDescriptor>>();
    qRegisterMetaType<FrameParameters>();
    qRegisterMetaType<ScanRequest>();
    qRegisterMetaType<ScanOutcome>();
    qRegisterMetaType<ScanStatus>();
    qRegisterMetaType<DecodedPage>();
    qRegisterMetaType<ScannedPage>();
}

namespace {
std::atomic<int> nextScanId{1};
}

SaneScanner::SaneScanner(QObject* parent) : QObject(parent), thread_(ScannerThread::Shared()) {
    RegisterTypes();
    worker_ = new ScannerWorker;
    worker_->moveToThread(thread_->thread());
    connect(worker_, &ScannerWorker::devicesFound, this, &SaneScanner::devicesFound);
    connect(worker_, &ScannerWorker::requestFailed, this, &SaneScanner::requestFailed);
    connect(worker_, &ScannerWorker::opened, this, [this](const QString& name) {
        openDevice_ = name;
        emit opened(name);
    });
    connect(worker_, &ScannerWorker::closed, this, [this] {
        openDevice_.clear();
        emit closed();
    });
    connect(worker_, &ScannerWorker::optionsChanged, this, &SaneScanner::optionsChanged);
    connect(worker_, &ScannerWorker::optionSet, this, &SaneScanner::optionSet);
    connect(worker_, &ScannerWorker::pageStarted, this, &SaneScanner::pageStarted);
    connect(worker_, &ScannerWorker::progress, this, &SaneScanner::progress);
    connect(worker_, &ScannerWorker::pageDone, this, [this](int number, const ScannedPage& page) {
        if (abandonedScans_ == 0) {
            ++pagesThisScan_;
            emit pageDone(number, page);
        }
    });
    connect(worker_, &ScannerWorker::scanEnded, this, [this](const ScanOutcome& outcome) {
        if (abandonedScans_ > 0) {
            --abandonedScans_; // that scan's end was told when it was given up
            return;
        }
        scansRunning_ = std::max(0, scansRunning_ - 1);
        pagesThisScan_ = 0;
        cancelAsked_ = interrupted_ = -1;
        if (scansRunning_ == 0) {
            watchdog_->stop();
        }
        emit scanEnded(outcome);
    });
    watchdog_ = new QTimer(this);
    watchdog_->setInterval(250);
    connect(watchdog_, &QTimer::timeout, this, &SaneScanner::watch);
}

void SaneScanner::watch() {
    const qint64 now = SteadyMs();
    if (interrupted_ < 0) {
        const qint64 idle = worker_->idleMs();
        // The scanner thread ends a stalled scan itself when the backend still returns; past
        // that by a second, it is inside a call that does not.
        const bool stalled = idle > stallTimeoutMs_ + kCancelHeedMs;
        const bool cancelIgnored = cancelAsked_ >= 0 && now - cancelAsked_ > kCancelHeedMs;
        if (stalled || cancelIgnored) {
            worker_->interrupt(stalled);
            interrupted_ = now;
            interruptedStalled_ = stalled;
        }
        return;
    }
    if (now - interrupted_ > kInterruptHeedMs && scansRunning_ > 0) {
        // The backend heeds nothing. The scan ends here, with the pages it gave; whatever the
        // scanner thread reports later for it is dropped.
        ++abandonedScans_;
        ScanOutcome outcome;
        outcome.status = interruptedStalled_ ? ScanStatus::IoError : ScanStatus::Cancelled;
        outcome.pages = pagesThisScan_;
        const QString what = interruptedStalled_ ? StallMessage(stallTimeoutMs_)
                                                 : StatusMessage(ScanStatus::Cancelled);
        outcome.message =
            outcome.pages > 0 ? QString("After page %1: %2").arg(outcome.pages).arg(what) : what;
        scansRunning_ = std::max(0, scansRunning_ - 1);
        pagesThisScan_ = 0;
        cancelAsked_ = interrupted_ = -1;
        watchdog_->stop();
        emit scanEnded(outcome);
    }
}

SaneScanner::~SaneScanner() {
    worker_->cancelUpTo(nextScanId.load());
    disconnect(worker_, nullptr, this, nullptr);
    ScannerWorker* worker = worker_;
    QMetaObject::invokeMethod(
        thread_->context(), [worker] { delete worker; }, Qt::QueuedConnection);
}

void SaneScanner::listDevices() {
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->listDevices(); }, Qt::QueuedConnection);
}

void SaneScanner::open(const QString& deviceName) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, deviceName] { w->open(deviceName); }, Qt::QueuedConnection);
}

void SaneScanner::close() {
    openDevice_.clear();
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->close(); }, Qt::QueuedConnection);
}

void SaneScanner::readOptions() {
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->readOptions(); }, Qt::QueuedConnection);
}

void SaneScanner::setOption(const QString& name, const QVariant& value) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, name, value] { w->setOption(name, value); }, Qt::QueuedConnection);
}

void SaneScanner::applySettings(const ScanRequest& request) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, request] { w->applySettings(request); }, Qt::QueuedConnection);
}

void SaneScanner::scan(const ScanRequest& request) {
    const int id = nextScanId.fetch_add(1);
    ++scansRunning_;
    stallTimeoutMs_ = std::max(1, request.stallTimeoutMs);
    watchdog_->start();
    QMetaObject::invokeMethod(
        worker_, [w = worker_, request, id] { w->scan(request, id); }, Qt::QueuedConnection);
}

void SaneScanner::cancel() {
    worker_->cancelUpTo(nextScanId.load() - 1);
    if (scansRunning_ > 0 && cancelAsked_ < 0) {
        cancelAsked_ = SteadyMs();
    }
}

} // namespace folvane::sane
