/*
 * Puts two scanners on loopback: a real saned child process, and an HTTP scanner answering eSCL
 * from a thread inside the test process. Each writes its own client configuration directory, and
 * useInThisProcess points SANE there, so it has to be called before SANE reads its configuration.
 * EnterPrivateNetwork has to come before a SanedServer is built, because its result decides
 * whether the server must take turns at the fixed port. The eSCL state is shared by the test's
 * thread and the server's thread under one mutex, while its sockets stay on the server's thread.
 */
#include "NetScanners.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace folvane::test {
namespace {

// SANE's `net` backend reaches saned on this port alone.
constexpr quint16 kSanedPort = 6566;
// Processes that share the machine's network take turns at that port through this file.
constexpr const char* kSanedLock = "/tmp/folvane-saned-6566.lock";

// Set by EnterPrivateNetwork and read by the SanedServer constructor, which takes the port's lock
// only while this is false.
bool privateNetwork = false;

// The text goes out in a single write because the kernel accepts an id map only whole; a short
// write therefore counts as failure and is not continued.
bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

bool LoopbackUp() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    // The present flags are read first, so that setting the two new ones keeps the others.
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return up;
}

// Finds a listener by really connecting and closing at once, so a server sees each probe as a
// short connection that sends nothing.
bool PortAnswers(quint16 port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answers = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return answers;
}

// Creates missing parent directories, and throws if the file cannot be opened or takes fewer bytes
// than given.
void WriteText(const std::filesystem::path& path, const QByteArray& text) {
    std::filesystem::create_directories(path.parent_path());
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

// False means the process is still in the machine's network and can go on there, sharing the port
// by the lock. Once unshare has succeeded, a later failure aborts instead. A user namespace can be
// entered only by a process with a single thread, so this belongs before QApplication and anything
// else that starts threads.
bool EnterPrivateNetwork() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNET) != 0) {
            return false;
        }
    } else {
        // An ordinary user may not create a network namespace alone; the user namespace made in
        // the same call gives the right to. Afterwards setgroups has to be denied before gid_map
        // is written, or the kernel refuses the group map. For user 1000 the map reads "1000 1000
        // 1": inside id, outside id, and a length of one.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return false;
        }
        // The same user and group inside the namespace as outside, so files keep their owner.
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map",
                           std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map",
                           std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            std::fprintf(stderr, "cannot map the user into the test's network namespace\n");
            std::abort();
        }
    }
    // There is no going back now: without a loopback of its own the process reaches nothing.
    if (!LoopbackUp()) {
        std::fprintf(stderr, "cannot bring up the loopback of the test's network namespace\n");
        std::abort();
    }
    privateNetwork = true;
    return true;
}

// ---- saned ---------------------------------------------------------------------------------

SanedServer::SanedServer(const QString& testConf) {
    // The server's SANE loads only the test backend and the client's only the net backend, so a
    // test can reach the test device only by way of saned.
    WriteText(dir_.file("server/dll.conf"), "test\n");
    WriteText(dir_.file("server/test.conf"),
              testConf.isEmpty() ? QByteArray("number_of_devices 1\ngeometry_max 440\n")
                                 : testConf.toUtf8());
    WriteText(dir_.file("server/saned.conf"), "127.0.0.1\nlocalhost\n");
    WriteText(dir_.file("client/dll.conf"), "net\n");
    WriteText(dir_.file("client/net.conf"), "connect_timeout = 5\nlocalhost\n");

    if (!privateNetwork) {
        // The port is the machine's: wait for our turn at it.
        lock_ = ::open(kSanedLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // Waits without limit until the process holding the lock closes it. The descriptor is
        // close-on-exec, so saned does not inherit it; otherwise a surviving child could keep the
        // lock after this object let it go.
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
            failure_ = QString("cannot lock %1").arg(kSanedLock);
            return;
        }
        // With the lock held, a port that answers belongs to a program outside the turn-taking.
        // Without this check the wait for saned further down would take that program for our
        // server.
        if (PortAnswers(kSanedPort)) {
            failure_ = QString("port %1 is taken by another program").arg(kSanedPort);
            return;
        }
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the child gets the server's configuration; this process is pointed at the client's by
    // useInThisProcess.
    environment.insert("SANE_CONFIG_DIR", path("server"));
    saned_.setProcessEnvironment(environment);
    saned_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    saned_.setStandardOutputFile(QProcess::nullDevice());
    saned_.setChildProcessModifier([] {
        // A group of its own, so that kill() reaches the children serving connections too, and
        // gone with the test if the test dies.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // saned stays in the foreground in this mode, so the process started here remains the one that
    // QProcess watches and that leads the group.
    saned_.start("saned", {"-l", "-e", "-d", "1", "-b", "127.0.0.1"});
    if (!saned_.waitForStarted(5000)) {
        failure_ = "saned does not start (is sane-utils installed?): " + saned_.errorString();
        return;
    }
    // The child made itself a group leader, so its process id is also the group's id. A value
    // above zero also tells freeze, thaw and kill that there is something to signal.
    group_ = saned_.processId();
    const QDeadlineTimer deadline(10000);
    // A started process is not yet a listening one, and a client that came too early would be
    // refused. The port is tried every 10 ms for up to 10 seconds.
    while (!PortAnswers(kSanedPort)) {
        if (deadline.hasExpired() || saned_.state() != QProcess::Running) {
            failure_ = "saned does not listen on 127.0.0.1";
            return;
        }
        QThread::msleep(10);
    }
}

// The server is ended before the lock is released, so that the next process in turn does not find
// the port still answering.
SanedServer::~SanedServer() {
    kill();
    if (lock_ >= 0) {
        ::close(lock_); // gives the port to the next in turn
    }
}

QString SanedServer::path(const std::string& name) const {
    return QString::fromStdString(dir_.file(name).string());
}

void SanedServer::useInThisProcess() const {
    qputenv("SANE_CONFIG_DIR", clientConfig().toLocal8Bit());
}

// Stops the whole group, including children serving connections. Their sockets stay open, so the
// client meets silence and not a closed connection, which is what separates this from kill.
void SanedServer::freeze() {
    if (group_ > 0) {
        ::kill(static_cast<pid_t>(-group_), SIGSTOP);
    }
}

// Does nothing after kill, which has set the group to zero.
void SanedServer::thaw() {
    if (group_ > 0) {
        ::kill(static_cast<pid_t>(-group_), SIGCONT);
    }
}

// May be called again, as the destructor does after a test has killed the server. SIGKILL also
// ends a frozen group, so no thaw is needed first.
void SanedServer::kill() {
    if (group_ > 0) {
        ::kill(static_cast<pid_t>(-group_), SIGKILL);
        // Cleared at once, so that a later call cannot signal an unrelated group that has been
        // given the same number.
        group_ = 0;
    }
    if (saned_.state() != QProcess::NotRunning) {
        saned_.waitForFinished(5000);
    }
    // The port may still be held for a moment by a connection being torn down.
    const QDeadlineTimer deadline(5000);
    while (PortAnswers(kSanedPort) && !deadline.hasExpired()) {
        QThread::msleep(10);
    }
}

// ---- eSCL ----------------------------------------------------------------------------------

namespace {

// Takes the text of the first element with this local name under whatever lower-case prefix:
// "Width" finds 1200 in "<pwg:Width>1200</pwg:Width>" but does not match MaxWidth. An absent
// element gives an empty result, which toInt turns into 0. Elements with attributes are not
// matched.
QByteArray Element(const QByteArray& body, const char* name) {
    const QRegularExpression pattern(QString("<[a-z]+:%1>([^<]*)</").arg(name));
    return pattern.match(QString::fromUtf8(body)).captured(1).trimmed().toUtf8();
}

// Content-Length states the full body even when the connection later sends only part of the reply,
// which is how a client can tell that a page is incomplete. Each extra header has to bring its own
// line ending.
QByteArray Response(int status, const QByteArray& reason, const QByteArray& type,
                    const QByteArray& body, const QByteArray& extraHeaders = {}) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    if (!type.isEmpty()) {
        head += "Content-Type: " + type + "\r\n";
    }
    head += extraHeaders;
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    return head + body;
}

const QByteArray kNamespaces = "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\" "
                               "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\"";

// One page: white, with a black bar across its upper half, so that a thresholded page and a
// colour page can both be checked by their pixels.
QByteArray PageImage(int width, int height, bool grey, const QByteArray& format) {
    // A job without usable sizes still gives a valid image, at least 16 pixels each way.
    QImage image(std::max(width, 16), std::max(height, 16),
                 grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    image.fill(Qt::white);
    // The bar runs from an eighth of the height up to, but not including, a quarter. At 118 rows
    // it covers rows 14 to 28, so a test looking at 3/16 of the height, row 22, lands inside it.
    for (int y = image.height() / 8; y < image.height() / 4; ++y) {
        std::memset(image.scanLine(y), 0, static_cast<std::size_t>(image.bytesPerLine()));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format == "image/png" ? "PNG" : "JPEG", 95);
    return bytes;
}

} // namespace

// One HTTP connection: reads one request, sends its answer, then closes (or, for the faults,
// stops halfway).
class EsclServer::Connection : public QObject {
public:
    // The connection takes the socket over from the listener, so deleting itself on disconnect
    // deletes the socket as well.
    Connection(EsclServer& server, QTcpSocket* socket) : server_(server), socket_(socket) {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &Connection::read);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    // TCP may deliver a request in pieces, so this can run several times, gathering bytes until
    // headers and body are complete. Once a request has been answered, further bytes are ignored.
    void read() {
        request_ += socket_->readAll();
        const qsizetype headerEnd = request_.indexOf("\r\n\r\n");
        if (headerEnd < 0 || answered_) {
            return;
        }
        const QByteArray head = request_.left(headerEnd);
        const QRegularExpression lengthPattern("content-length:\\s*(\\d+)",
                                               QRegularExpression::CaseInsensitiveOption);
        const auto length = lengthPattern.match(QString::fromLatin1(head));
        // No Content-Length means no body, so a plain GET is answered as soon as its headers end.
        const qsizetype bodyLength = length.hasMatch() ? length.captured(1).toLongLong() : 0;
        // The 4 is the blank line after the headers: with headers of 200 bytes and a body of 50,
        // nothing is answered before 254 bytes are in.
        if (request_.size() < headerEnd + 4 + bodyLength) {
            return;
        }
        answered_ = true;
        // Missing parts of a malformed request line become empty through value() below, and end as
        // a 404.
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        // A negative number means no fault; answer() sets at most one of the two.
        int stallAfter = -1;
        int cutAfter = -1;
        const QByteArray reply =
            server_.answer(requestLine.value(0), requestLine.value(1),
                           request_.mid(headerEnd + 4, bodyLength), stallAfter, cutAfter);
        if (stallAfter >= 0) {
            socket_->write(reply.left(stallAfter)); // and then nothing more, ever
            return;
        }
        if (cutAfter >= 0) {
            socket_->write(reply.left(cutAfter));
            // abort() throws away whatever is still buffered, so the first part is handed to the
            // system before it.
            socket_->flush();
            socket_->abort();
            return;
        }
        socket_->write(reply);
        // Closes only after the pending reply has been written, unlike abort().
        socket_->disconnectFromHost();
    }

    EsclServer& server_;
    QTcpSocket* socket_;
    QByteArray request_;
    bool answered_ = false;
};

// The listener has no parent because an object with one cannot be moved to another thread; it is
// deleted when the thread finishes. The client's configuration is written last, since it needs the
// port the system picked.
EsclServer::EsclServer(const EsclFaults& faults) : faults_(faults) {
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName("escl");
    auto* listener = new QTcpServer;
    listener->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, listener, &QObject::deleteLater);
    // The listener as context makes this run on the server's thread, so each Connection and its
    // socket live there too.
    QObject::connect(listener, &QTcpServer::newConnection, listener, [this, listener] {
        while (QTcpSocket* socket = listener->nextPendingConnection()) {
            new Connection(*this, socket);
        }
    });
    thread_->start();
    // Listening has to begin on the thread that owns the listener. The blocking call makes port_
    // ready to read when it returns; it is 0 if listening failed.
    QMetaObject::invokeMethod(
        listener,
        [this, listener] {
            listener->listen(QHostAddress::LocalHost, 0);
            port_ = listener->serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (port_ == 0) {
        throw std::runtime_error("the eSCL scanner cannot listen on 127.0.0.1");
    }
    WriteText(dir_.file("client/dll.conf"), "airscan\n");
    WriteText(dir_.file("client/airscan.conf"),
              "[devices]\n\"Loopback eSCL\" = http://127.0.0.1:" + QByteArray::number(port_) +
                  "/eSCL, eSCL\n[options]\ndiscovery = disable\n");
}

// The thread is joined before the mutex and the state its handlers use are destroyed. A handler
// waiting inside answer() finishes first, so this can take as long as that wait.
EsclServer::~EsclServer() {
    thread_->quit();
    thread_->wait();
}

void EsclServer::useInThisProcess() const {
    qputenv("SANE_CONFIG_DIR", clientConfig().toLocal8Bit());
}

// Lets one server serve several cases in turn: the counters start afresh with the new faults,
// while the list of requests is kept.
void EsclServer::setFaults(const EsclFaults& faults) {
    const QMutexLocker lock(&mutex_);
    faults_ = faults;
    busyAnswered_ = 0;
    jobs_ = 0; // the feeder is full again
    failedJob_ = false;
    pagesTaken_ = 0;
}

void EsclServer::pageTaken(int number) {
    const QMutexLocker lock(&mutex_);
    // Never goes back, so a late report of an earlier page cannot undo a newer one.
    pagesTaken_ = std::max(pagesTaken_, number);
    taken_.wakeAll();
}

QStringList EsclServer::requests() const {
    const QMutexLocker lock(&mutex_);
    return requests_;
}

// Reads the faults without locking, because answer() already holds the mutex when it calls this
// and locking again would deadlock.
QByteArray EsclServer::capabilities() const {
    QByteArray modes = "<scan:ColorMode>Grayscale8</scan:ColorMode>";
    if (!faults_.greyOnly) {
        modes += "<scan:ColorMode>RGB24</scan:ColorMode>";
    }
    // Builds the same block for glass and feeder, which differ only in height and resolutions.
    // Sizes are in 1/300 inch: a height of 4200 is 14 inches, or 355.6 mm.
    const auto caps = [&modes](int maxHeight, const QList<int>& dpis) {
        QByteArray resolutions;
        for (const int dpi : dpis) {
            const QByteArray number = QByteArray::number(dpi);
            resolutions += "<scan:DiscreteResolution><scan:XResolution>" + number +
                           "</scan:XResolution><scan:YResolution>" + number +
                           "</scan:YResolution></scan:DiscreteResolution>";
        }
        return "<scan:MinWidth>16</scan:MinWidth><scan:MaxWidth>2550</scan:MaxWidth>"
               "<scan:MinHeight>16</scan:MinHeight><scan:MaxHeight>" +
               QByteArray::number(maxHeight) +
               "</scan:MaxHeight><scan:SettingProfiles><scan:SettingProfile><scan:ColorModes>" +
               modes +
               "</scan:ColorModes><scan:DocumentFormats><pwg:DocumentFormat>image/jpeg</"
               "pwg:DocumentFormat><pwg:DocumentFormat>image/png</pwg:DocumentFormat></"
               "scan:DocumentFormats><scan:SupportedResolutions><scan:DiscreteResolutions>" +
               resolutions +
               "</scan:DiscreteResolutions></scan:SupportedResolutions></scan:SettingProfile></"
               "scan:SettingProfiles>";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scan:ScannerCapabilities " + kNamespaces +
           "><pwg:Version>2.63</pwg:Version><pwg:MakeAndModel>Loopback eSCL</pwg:MakeAndModel>"
           "<scan:Platen><scan:PlatenInputCaps>" +
           caps(4200, {75, 150, 300}) +
           "</scan:PlatenInputCaps></scan:Platen><scan:Adf><scan:AdfSimplexInputCaps>" +
           caps(faults_.feederMaxHeight, faults_.feederResolutions) +
           "</scan:AdfSimplexInputCaps></scan:Adf></scan:ScannerCapabilities>\n";
}

// Runs on the server's thread and holds the mutex throughout, except while waiting for a page to
// be taken. As there is one thread, that wait also holds up every other connection.
QByteArray EsclServer::answer(const QByteArray& method, const QByteArray& path,
                              const QByteArray& body, int& stallAfter, int& cutAfter) {
    const QMutexLocker lock(&mutex_);
    requests_ << QString::fromLatin1(method + " " + path);
    if (method == "GET" && path.endsWith("/ScannerCapabilities")) {
        return Response(200, "OK", "text/xml", capabilities());
    }
    if (method == "GET" && path.endsWith("/ScannerStatus")) {
        // A feeder that failed on a page still holds paper.
        const bool empty = jobs_ > 0 && pagesOfJob_ >= jobPages_ && !failedJob_;
        // Before the first job the feeder reports itself loaded, whatever the page counts say.
        return Response(200, "OK", "text/xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scan:ScannerStatus " +
                            kNamespaces +
                            "><pwg:Version>2.63</pwg:Version><pwg:State>Idle</pwg:State>"
                            "<scan:AdfState>" +
                            (empty ? "ScannerAdfEmpty" : "ScannerAdfLoaded") +
                            "</scan:AdfState></scan:ScannerStatus>\n");
    }
    if (method == "POST" && path.endsWith("/ScanJobs")) {
        // With busyAnswers at 1 the first request for a job gets 503 and the second is accepted. A
        // refused request does not count as a job.
        if (busyAnswered_ < faults_.busyAnswers) {
            ++busyAnswered_;
            return Response(503, "Service Unavailable", {}, {});
        }
        ++jobs_;
        pagesOfJob_ = 0;
        failedJob_ = false;
        // Sizes arrive in 1/300 inch and become pixels: 1200 at 75 dpi is 1200 * 75 / 300 = 300.
        // Multiplying first matters, as 75 / 300 alone would be 0 in integers.
        const int dpi = std::max(1, Element(body, "XResolution").toInt());
        jobWidth_ = Element(body, "Width").toInt() * dpi / 300;
        jobHeight_ = Element(body, "Height").toInt() * dpi / 300;
        jobMode_ = Element(body, "ColorMode");
        jobFormat_ = Element(body, "DocumentFormat");
        // The glass holds one page.
        jobPages_ = Element(body, "InputSource") == "Platen" ? 1 : faults_.feederPages;
        // The number in this address is not looked at again: later requests apply to the newest
        // job, whichever one they name.
        return Response(201, "Created", {}, {},
                        "Location: http://127.0.0.1:" + QByteArray::number(port_) +
                            "/eSCL/ScanJobs/" + QByteArray::number(jobs_) + "\r\n");
    }
    if (method == "GET" && path.endsWith("/NextDocument")) {
        // A 404 here is how the client learns that the job has no more pages.
        if (pagesOfJob_ >= jobPages_) {
            return Response(404, "Not Found", {}, {});
        }
        // Counted before any fault, so asking again after a failed page moves on to the next one.
        const int page = ++pagesOfJob_;
        const bool faulty =
            page == faults_.failAtPage || page == faults_.stallAtPage || page == faults_.cutAtPage;
        if (faulty && faults_.faultAfterPagesTaken) {
            // Bounded, so that a client that never tells only meets the fault later.
            const QDeadlineTimer deadline(20000);
            // A fault on page 2 waits until page 1 has been taken; one on page 1 does not wait.
            // The wait releases the mutex, without which pageTaken() could not get in to report.
            while (pagesTaken_ < page - 1 && !deadline.hasExpired()) {
                taken_.wait(&mutex_, deadline);
            }
        }
        if (page == faults_.failAtPage) {
            // Needed when the last page fails: at page 3 of 3 the count already equals the job's
            // pages, and the status would otherwise report an empty feeder.
            failedJob_ = true;
            return Response(500, "Internal Server Error", {}, {});
        }
        const QByteArray image =
            PageImage(jobWidth_, jobHeight_, jobMode_ == "Grayscale8", jobFormat_);
        const QByteArray reply = Response(200, "OK", jobFormat_, image);
        if (page == faults_.stallAtPage) {
            // Keeps the headers and about half the image: with 100 bytes of headers and 1000 of
            // image, 1100 - 500 = 600 bytes are sent.
            stallAfter = static_cast<int>(reply.size() - image.size() / 2);
        } else if (page == faults_.cutAtPage) {
            cutAfter = static_cast<int>(reply.size() - image.size() / 2);
        }
        return reply;
    }
    // Accepted without touching the job's state, so the page count stays as it was.
    if (method == "DELETE") {
        return Response(200, "OK", {}, {});
    }
    return Response(404, "Not Found", {}, {});
}

} // namespace folvane::test
