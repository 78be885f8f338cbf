/*
 * Turns the signals of scanner objects living on the relay thread into calls that a caller on
 * another thread can wait for. Each signal handler stores its result and raises a counter under
 * the one mutex, then wakes the waiters. A waiting call notes the counter, posts its request to
 * the relay thread and waits until the counter has moved or the time is up. Clients are kept by
 * device name and used again, while a separate one asks for the device list.
 */
#include "SaneWiaBridge.h"

#include "SaneWiaLayer.h"

#include <chrono>

namespace folvane {

using sane::OptionDescriptor;

SaneWiaBridge::SaneWiaBridge(SaneWiaLayer& owner) : layer(&owner) {
    relay.setObjectName("wia-relay");
    relay.start();
    lister = makeClient({});
}

// A scanner has to be deleted on the thread it lives on, while that thread's event loop still
// runs, hence before quit(). The blocking call would deadlock if this ran on the relay thread
// itself.
SaneWiaBridge::~SaneWiaBridge() {
    std::vector<sane::SaneScanner*> scanners{lister->scanner};
    for (const auto& [name, client] : clients) {
        scanners.push_back(client->scanner);
    }
    for (sane::SaneScanner* scanner : scanners) {
        QMetaObject::invokeMethod(
            scanner, [scanner] { delete scanner; }, Qt::BlockingQueuedConnection);
    }
    relay.quit();
    relay.wait();
}

std::shared_ptr<SaneWiaBridge::Client> SaneWiaBridge::makeClient(const QString& name) {
    auto client = std::make_shared<Client>();
    client->name = name;
    auto* scanner = new sane::SaneScanner;
    client->scanner = scanner;
    scanner->moveToThread(&relay);
    // The handlers hold a plain pointer, so the client must outlive its scanner; the destructor
    // deletes the scanners while `clients` and `lister` still hold theirs.
    Client* state = client.get();
    QObject::connect(
        scanner, &sane::SaneScanner::devicesFound, scanner,
        [this](const QList<sane::DeviceInfo>& found) {
            const std::lock_guard lock(mutex);
            devices = found;
            // Counted rather than compared: a search that finds the same devices again is an
            // answer too.
            ++listVersion;
            changed.notify_all();
        },
        Qt::DirectConnection);
    QObject::connect(
        scanner, &sane::SaneScanner::opened, scanner,
        [this, state](const QString&) {
            const std::lock_guard lock(mutex);
            ++state->opensAnswered;
            changed.notify_all();
        },
        Qt::DirectConnection);
    QObject::connect(
        scanner, &sane::SaneScanner::closed, scanner,
        [this, state] {
            const std::lock_guard lock(mutex);
            ++state->closesAnswered;
            changed.notify_all();
        },
        Qt::DirectConnection);
    QObject::connect(
        scanner, &sane::SaneScanner::optionsChanged, scanner,
        [this, state](const QList<OptionDescriptor>& options) {
            const std::lock_guard lock(mutex);
            state->options = options;
            ++state->optionsVersion;
            changed.notify_all();
        },
        Qt::DirectConnection);
    // Only the count is kept; the status and text of the failure are dropped here.
    QObject::connect(
        scanner, &sane::SaneScanner::requestFailed, scanner,
        [this, state](sane::ScanStatus, const QString&) {
            const std::lock_guard lock(mutex);
            ++state->failures;
            changed.notify_all();
        },
        Qt::DirectConnection);
    return client;
}

// The request runs later, after this returns, so it must hold what it needs by value.
void SaneWiaBridge::post(const Client& client, std::function<void(sane::SaneScanner&)> request) {
    sane::SaneScanner* scanner = client.scanner;
    QMetaObject::invokeMethod(
        scanner, [scanner, request = std::move(request)] { request(*scanner); },
        Qt::QueuedConnection);
}

// `lock` must be held on entry. It is released during the wait, so that the handlers can get in,
// and held again when `done` is tested and on return. Without a layer the wait is 0 ms and the
// answer is simply whether `done` holds already.
template <typename Done>
bool SaneWiaBridge::waitFor(std::unique_lock<std::mutex>& lock, Done done) {
    const int waitMs = layer != nullptr ? layer->waitMilliseconds : 0;
    return changed.wait_for(lock, std::chrono::milliseconds(waitMs), done);
}

std::optional<QList<sane::DeviceInfo>> SaneWiaBridge::listDevices() {
    std::unique_lock lock(mutex);
    // Noted before the request is posted: an answer that comes before the wait begins has already
    // moved the counter, and the wait ends at once.
    const int version = listVersion;
    lock.unlock();
    post(*lister, [](sane::SaneScanner& scanner) { scanner.listDevices(); });
    lock.lock();
    if (!waitFor(lock, [&] { return listVersion != version; })) {
        return std::nullopt;
    }
    return devices;
}

QList<sane::DeviceInfo> SaneWiaBridge::knownDevices() {
    const std::lock_guard lock(mutex);
    return devices;
}

std::shared_ptr<SaneWiaBridge::Client> SaneWiaBridge::openDevice(const QString& name,
                                                                 bool keepOpen) {
    std::shared_ptr<Client>& client = clients[name];
    if (!client) {
        client = makeClient(name);
    }
    std::unique_lock lock(mutex);
    // The open flag alone is not enough: openForRequests sets it without waiting, so the options
    // may not have come yet.
    if (client->open && client->optionsVersion > 0) {
        return client;
    }
    const int failures = client->failures;
    const int opens = client->opensAnswered;
    const int optionsVersion = client->optionsVersion;
    client->open = true;
    lock.unlock();
    post(*client, [name](sane::SaneScanner& scanner) { scanner.open(name); });
    lock.lock();
    // The options follow the opening on the scanner thread.
    const bool answered = waitFor(lock, [&] {
        return (client->opensAnswered != opens && client->optionsVersion != optionsVersion) ||
               client->failures != failures;
    });
    // Null when the time ran out or the opening itself failed. If a failure comes after the
    // opening was answered, the client is still returned, with whatever options it has.
    if (!answered || client->opensAnswered == opens) {
        client->open = false;
        return nullptr;
    }
    lock.unlock();
    // The caller wants only the options; the handler for the closing leaves them in the client.
    if (!keepOpen) {
        close(*client);
    }
    return client;
}

// Waits for new options or a failure, but does not tell the caller which came, or whether the time
// ran out.
void SaneWiaBridge::restore(Client& client, const QList<QPair<QString, QVariant>>& values) {
    if (values.isEmpty()) {
        return;
    }
    std::unique_lock lock(mutex);
    const int optionsVersion = client.optionsVersion;
    const int failures = client.failures;
    lock.unlock();
    sane::ScanRequest request;
    request.remembered = values;
    post(client, [request](sane::SaneScanner& scanner) { scanner.applySettings(request); });
    lock.lock();
    waitFor(lock,
            [&] { return client.optionsVersion != optionsVersion || client.failures != failures; });
}

void SaneWiaBridge::close(Client& client) {
    std::unique_lock lock(mutex);
    if (!client.open) {
        return;
    }
    // Cleared before the request is posted, so a second close returns at once. The flag stays
    // cleared even if no answer comes in time.
    client.open = false;
    const int closes = client.closesAnswered;
    lock.unlock();
    post(client, [](sane::SaneScanner& scanner) { scanner.close(); });
    lock.lock();
    waitFor(lock, [&] { return client.closesAnswered != closes; });
}

// Does not wait for the opening: requests posted to this client afterwards queue behind it on the
// relay thread. The flag is tested and set under one lock, so two callers cannot both post an
// opening.
void SaneWiaBridge::openForRequests(Client& client) {
    {
        const std::lock_guard lock(mutex);
        if (client.open) {
            return;
        }
        client.open = true;
    }
    post(client, [name = client.name](sane::SaneScanner& scanner) { scanner.open(name); });
}

// Returns a copy taken under the lock, since the relay thread may replace the list at any moment.
QList<OptionDescriptor> SaneWiaBridge::options(const Client& client) {
    const std::lock_guard lock(mutex);
    return client.options;
}

} // namespace folvane
