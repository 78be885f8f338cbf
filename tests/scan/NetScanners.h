#pragma once

// Network scanners for tests, served on loopback by the test itself: SANE's test backend behind
// `saned`, reached through SANE's `net` backend, and a small eSCL scanner reached through
// sane-airscan. Each gets a SANE configuration folder of its own.

#include "support/TestSupport.h"

#include <QByteArray>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <memory>

class QThread;

namespace folvane::test {

// Puts the process into a network namespace of its own, with a loopback interface of its own, so
// that the fixed port `saned` listens on belongs to this process alone. Call first thing in
// main(), while the process has one thread. False when the system does not allow it; the saned
// fixture then takes turns with other processes through a lock file instead.
bool EnterPrivateNetwork();

// `saned` serving SANE's test backend on 127.0.0.1, for as long as the object lives. Its device
// is reached as kDevice through the `net` backend of clientConfig().
class SanedServer {
public:
    // `testConf` is the test backend's configuration on the server's side.
    explicit SanedServer(const QString& testConf = {});
    ~SanedServer();
    SanedServer(const SanedServer&) = delete;
    SanedServer& operator=(const SanedServer&) = delete;

    // Empty when the server runs; otherwise why it does not.
    const QString& failure() const { return failure_; }
    // The configuration folder that reaches the server, for SANE_CONFIG_DIR.
    QString clientConfig() const { return path("client"); }
    // Points this process's SANE at the server.
    void useInThisProcess() const;
    // Kills the server and every connection it serves at once, as a crash or a pulled cable
    // would.
    void kill();
    // Stops the server and everything it runs where it stands, connections left open: a server
    // that hangs.
    void freeze();
    // Lets a frozen server go on.
    void thaw();

    static inline const QString kDevice = "net:localhost:test:0";

private:
    QString path(const std::string& name) const;

    TempDir dir_;
    int lock_ = -1;
    QProcess saned_;
    qint64 group_ = 0;
    QString failure_;
};

// What the eSCL scanner does wrong, switched per test.
struct EsclFaults {
    int busyAnswers = 0;   // the first N scan jobs are answered 503 (busy), then accepted
    int failAtPage = 0;    // that page of a job is answered 500
    int cutAtPage = 0;     // that page's connection closes halfway through the image
    int stallAtPage = 0;   // that page sends half its image and then nothing, for ever
    bool greyOnly = false; // the scanner offers Grayscale8 alone
    int feederPages = 3;   // pages in the feeder per job
    // The faulty page is answered only once the client has taken the pages before it (told
    // through pageTaken), so that a backend reading ahead cannot meet the fault first.
    bool faultAfterPagesTaken = false;
    // The feeder's longest page in 300ths of an inch, and its resolutions; the glass takes pages
    // up to 4200 long at 75, 150 and 300 dpi.
    int feederMaxHeight = 4200;
    QList<int> feederResolutions = {75, 150, 300};
};

// A small eSCL scanner on 127.0.0.1: capabilities, status, scan jobs and their pages (a white
// page with a black bar across its upper half, in the format the job asks for), and job
// deletion. It answers on a thread of its own, so a test may block while a child process scans.
class EsclServer {
public:
    explicit EsclServer(const EsclFaults& faults = {});
    ~EsclServer();
    EsclServer(const EsclServer&) = delete;
    EsclServer& operator=(const EsclServer&) = delete;

    // Switches the faults for the jobs to come (the capabilities stay as they were).
    void setFaults(const EsclFaults& faults);
    // The client has taken page `number` of the job.
    void pageTaken(int number);

    quint16 port() const { return port_; }
    // The configuration folder that reaches this scanner through sane-airscan alone.
    QString clientConfig() const { return QString::fromStdString(dir_.file("client").string()); }
    void useInThisProcess() const;
    static inline const QString kDevice = "airscan:e0:Loopback eSCL";

    // The requests seen so far, as "METHOD PATH".
    QStringList requests() const;

    class Connection;

private:
    friend class Connection;
    QByteArray answer(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                      int& stallAfter, int& cutAfter);
    QByteArray capabilities() const;

    TempDir dir_;
    EsclFaults faults_;
    std::unique_ptr<QThread> thread_;
    quint16 port_ = 0;
    mutable QMutex mutex_;
    QWaitCondition taken_;
    int pagesTaken_ = 0;
    QStringList requests_;
    int jobs_ = 0;
    int busyAnswered_ = 0;
    int pagesOfJob_ = 0;
    int jobPages_ = 0;
    bool failedJob_ = false;
    QByteArray jobFormat_ = "image/jpeg";
    QByteArray jobMode_ = "RGB24";
    int jobWidth_ = 0;  // pixels
    int jobHeight_ = 0; // pixels
};

} // namespace folvane::test
