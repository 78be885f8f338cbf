#pragma once

#include "scan/common/TransferLane.h"
#include "scan/sane/SaneScanner.h"

#include <QObject>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace folvane {

class SaneWiaLayer;

// The scanner clients of the layer. They live on a relay thread of their own, so that the window
// thread can wait for an answer of the scanner thread (listing, opening) without the answer
// having to come through the window thread's event loop. Transfers forward their notifications
// from there to the window thread.
struct SaneWiaBridge {
    struct Client {
        sane::SaneScanner* scanner = nullptr;
        QString name;
        bool open = false; // asked to be open by the requests posted so far
        int opensAnswered = 0;
        int closesAnswered = 0;
        int failures = 0;
        int optionsVersion = 0;
        QList<sane::OptionDescriptor> options;
    };

    explicit SaneWiaBridge(SaneWiaLayer& owner);
    ~SaneWiaBridge();

    std::shared_ptr<Client> makeClient(const QString& name);

    // Runs a request of the client's scanner on the relay thread, where the scanner lives.
    static void post(const Client& client, std::function<void(sane::SaneScanner&)> request);

    template <typename Done> bool waitFor(std::unique_lock<std::mutex>& lock, Done done);

    std::optional<QList<sane::DeviceInfo>> listDevices();

    QList<sane::DeviceInfo> knownDevices();

    // The device's client with its options read afresh; none when the device cannot be opened.
    // The device is closed again at once unless `keepOpen`: an open device is held by its client,
    // and the other scanner path may need it. A device held open already is used as it is.
    std::shared_ptr<Client> openDevice(const QString& name, bool keepOpen);

    // Sets values the device's dialog kept from an earlier session on the open device, each only
    // where the device still takes it (ScanRequest's remembered values), and waits until the
    // device's options after them are in.
    void restore(Client& client, const QList<QPair<QString, QVariant>>& values);

    // Closes the device and waits until it is closed, so that the other path can open it at once.
    void close(Client& client);

    // Makes sure the device is open when the requests posted after this one run.
    void openForRequests(Client& client);

    QList<sane::OptionDescriptor> options(const Client& client);

    SaneWiaLayer* layer;
    QThread relay;
    QObject windowContext; // the window thread's end of forwarded notifications
    // Where each scanned page is made into the bitmap the device hands over, away from the
    // window thread, in the order the pages came.
    TransferLane pageBitmaps;
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Client> lister;
    QList<sane::DeviceInfo> devices;
    int listVersion = 0;
    std::map<QString, std::shared_ptr<Client>> clients;
    QList<QPair<QString, QVariant>> namedOptions; // set on every transfer
    std::uint64_t heldPixelBytes = 0;             // ScanRequest's, for every transfer
    QString lastProblem;                          // of the last transfer, empty when it went well
};

} // namespace folvane
