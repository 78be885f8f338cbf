#include "SaneDevice.h"

#include <QVariantList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sane/sane.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace folvane::sane {
namespace {

// Limits on what a backend may tell us, checked before anything is sized by it.
constexpr int kMaxDevices = 1000;
constexpr SANE_Int kMaxOptions = 4096;
constexpr SANE_Int kMaxOptionBytes = 1 << 16;
constexpr int kMaxListEntries = 4096;

SANE_Handle Handle(void* handle) {
    return static_cast<SANE_Handle>(handle);
}

QString Text(SANE_String_Const text) {
    if (text == nullptr) {
        return {};
    }
    return QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, 4096)));
}

[[noreturn]] void Fail(SANE_Status status, const QString& what) {
    const ScanStatus ours = StatusFromSane(status);
    throw SaneError(ours, (what + ": " + StatusMessage(ours)).toStdString());
}

OptionType TypeOf(SANE_Value_Type type) {
    switch (type) {
    case SANE_TYPE_BOOL:
        return OptionType::Bool;
    case SANE_TYPE_INT:
        return OptionType::Int;
    case SANE_TYPE_FIXED:
        return OptionType::Fixed;
    case SANE_TYPE_STRING:
        return OptionType::String;
    case SANE_TYPE_BUTTON:
        return OptionType::Button;
    case SANE_TYPE_GROUP:
        return OptionType::Group;
    }
    return OptionType::Group;
}

OptionUnit UnitOf(SANE_Unit unit) {
    switch (unit) {
    case SANE_UNIT_PIXEL:
        return OptionUnit::Pixel;
    case SANE_UNIT_BIT:
        return OptionUnit::Bit;
    case SANE_UNIT_MM:
        return OptionUnit::Millimetre;
    case SANE_UNIT_DPI:
        return OptionUnit::Dpi;
    case SANE_UNIT_PERCENT:
        return OptionUnit::Percent;
    case SANE_UNIT_MICROSECOND:
        return OptionUnit::Microsecond;
    default:
        return OptionUnit::None;
    }
}

double Number(SANE_Value_Type type, SANE_Word word) {
    return type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

SANE_Word Word(SANE_Value_Type type, double value) {
    if (type == SANE_TYPE_FIXED) {
        return SANE_FIX(std::clamp(value, -32767.0, 32767.0));
    }
    return static_cast<SANE_Word>(std::lround(std::clamp(value, -2147483647.0, 2147483647.0)));
}

// A descriptor the backend gave, or a refusal when it is unusable.
const SANE_Option_Descriptor* Descriptor(SANE_Handle handle, SANE_Int index) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle, index);
    if (d == nullptr) {
        return nullptr;
    }
    if (d->size < 0 || d->size > kMaxOptionBytes) {
        return nullptr;
    }
    return d;
}

SANE_Int OptionCount(SANE_Handle handle) {
    // Option 0's descriptor first: after a set that asked for a reload, the standard wants the
    // descriptors fetched again before any value is asked, and the network backend refuses a
    // value asked before that. A backend that cannot give even that one has lost its device
    // (the network backend then fails on any further call, so none is made).
    if (sane_get_option_descriptor(handle, 0) == nullptr) {
        throw SaneError(ScanStatus::IoError, "reading the scanner's options: " +
                                                 StatusMessage(ScanStatus::IoError).toStdString());
    }
    SANE_Int count = 0;
    const SANE_Status status =
        sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr);
    if (status != SANE_STATUS_GOOD) {
        Fail(status, "reading the scanner's options");
    }
    return std::clamp<SANE_Int>(count, 0, kMaxOptions);
}

OptionDescriptor Describe(SANE_Handle handle, SANE_Int index, const SANE_Option_Descriptor& d) {
    OptionDescriptor option;
    option.index = index;
    option.name = Text(d.name);
    option.title = Text(d.title);
    option.description = Text(d.desc);
    option.type = TypeOf(d.type);
    option.unit = UnitOf(d.unit);
    const bool numeric = d.type == SANE_TYPE_INT || d.type == SANE_TYPE_FIXED;
    option.valueCount =
        numeric || d.type == SANE_TYPE_BOOL ? std::max<int>(1, d.size / int{sizeof(SANE_Word)}) : 1;
    option.active = SANE_OPTION_IS_ACTIVE(d.cap);
    option.settable = SANE_OPTION_IS_SETTABLE(d.cap);
    option.readable = (d.cap & SANE_CAP_SOFT_DETECT) != 0;
    option.advanced = (d.cap & SANE_CAP_ADVANCED) != 0;
    option.automatic = (d.cap & SANE_CAP_AUTOMATIC) != 0;
    switch (d.constraint_type) {
    case SANE_CONSTRAINT_RANGE:
        if (d.constraint.range != nullptr && numeric) {
            option.constraint = OptionConstraint::Range;
            option.minimum = Number(d.type, d.constraint.range->min);
            option.maximum = Number(d.type, d.constraint.range->max);
            option.quantum = Number(d.type, d.constraint.range->quant);
        }
        break;
    case SANE_CONSTRAINT_WORD_LIST:
        if (d.constraint.word_list != nullptr && numeric) {
            option.constraint = OptionConstraint::WordList;
            const SANE_Int length =
                std::clamp<SANE_Int>(d.constraint.word_list[0], 0, kMaxListEntries);
            for (SANE_Int i = 1; i <= length; ++i) {
                option.words << Number(d.type, d.constraint.word_list[i]);
            }
        }
        break;
    case SANE_CONSTRAINT_STRING_LIST:
        if (d.constraint.string_list != nullptr && d.type == SANE_TYPE_STRING) {
            option.constraint = OptionConstraint::StringList;
            for (int i = 0; i < kMaxListEntries && d.constraint.string_list[i] != nullptr; ++i) {
                option.strings << Text(d.constraint.string_list[i]);
            }
        }
        break;
    default:
        break;
    }
    if (option.active && option.readable && d.size > 0 && d.type != SANE_TYPE_BUTTON &&
        d.type != SANE_TYPE_GROUP) {
        // One word more than the descriptor asks for, so a backend that writes a terminator past
        // a full string cannot reach beyond our buffer.
        std::vector<SANE_Word> buffer(static_cast<std::size_t>(d.size) / sizeof(SANE_Word) + 2, 0);
        if (sane_control_option(handle, index, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) ==
            SANE_STATUS_GOOD) {
            if (d.type == SANE_TYPE_STRING) {
                const char* text = reinterpret_cast<const char*>(buffer.data());
                option.value = QString::fromUtf8(
                    text, static_cast<qsizetype>(strnlen(text, static_cast<std::size_t>(d.size))));
            } else if (d.type == SANE_TYPE_BOOL) {
                option.value = buffer[0] != SANE_FALSE;
            } else if (option.valueCount == 1) {
                option.value = Number(d.type, buffer[0]);
            } else {
                QVariantList values;
                for (int i = 0; i < option.valueCount; ++i) {
                    values << Number(d.type, buffer[static_cast<std::size_t>(i)]);
                }
                option.value = values;
            }
        }
    }
    return option;
}

bool BoolFrom(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == "yes" || text == "true" || text == "1" || text == "on") {
            return true;
        }
        if (text == "no" || text == "false" || text == "0" || text == "off") {
            return false;
        }
        throw SaneError(ScanStatus::Invalid,
                        "\"" + value.toString().toStdString() + "\" is not yes or no");
    }
    return value.toBool();
}

double NumberFrom(const QVariant& value) {
    bool ok = false;
    const double number = value.typeId() == QMetaType::QString
                              ? value.toString().trimmed().toDouble(&ok)
                              : value.toDouble(&ok);
    if (!ok || !std::isfinite(number)) {
        throw SaneError(ScanStatus::Invalid,
                        "\"" + value.toString().toStdString() + "\" is not a number");
    }
    return number;
}

} // namespace

ScanStatus StatusFromSane(int saneStatus) {
    switch (static_cast<SANE_Status>(saneStatus)) {
    case SANE_STATUS_GOOD:
        return ScanStatus::Good;
    case SANE_STATUS_UNSUPPORTED:
        return ScanStatus::Unsupported;
    case SANE_STATUS_CANCELLED:
        return ScanStatus::Cancelled;
    case SANE_STATUS_DEVICE_BUSY:
        return ScanStatus::DeviceBusy;
    case SANE_STATUS_INVAL:
        return ScanStatus::Invalid;
    case SANE_STATUS_EOF:
        return ScanStatus::Eof;
    case SANE_STATUS_JAMMED:
        return ScanStatus::Jammed;
    case SANE_STATUS_NO_DOCS:
        return ScanStatus::NoDocs;
    case SANE_STATUS_COVER_OPEN:
        return ScanStatus::CoverOpen;
    case SANE_STATUS_IO_ERROR:
        return ScanStatus::IoError;
    case SANE_STATUS_NO_MEM:
        return ScanStatus::NoMemory;
    case SANE_STATUS_ACCESS_DENIED:
        return ScanStatus::AccessDenied;
    }
    return ScanStatus::IoError;
}

namespace {
bool saneStarted = false;
}

void StartSane() {
    if (!saneStarted) {
        // A network scanner that goes away mid-request leaves its backend writing to a closed
        // socket. Ignored, the write fails with EPIPE and the backend reports an error; left as
        // it is, SIGPIPE would end the whole program without a word.
        std::signal(SIGPIPE, SIG_IGN);
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD) {
            Fail(status, "starting SANE");
        }
        saneStarted = true;
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define FOLVANE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOLVANE_LEAK_CHECKED 1
#endif
#endif

#ifdef FOLVANE_LEAK_CHECKED
// Leaks inside SANE's backends are theirs, not ours: the test backend does not free every read
// buffer, and the system's backends (loaded beside the virtual scanner) leak their device lists.
// The leak checker asks for this function by name; the pattern matches every libsane module.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsane\n";
}
// Nor is a count of them printed: a command's messages stay the program's own.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

void EndSane() {
#ifdef FOLVANE_LEAK_CHECKED
    // Under the leak checker libsane stays loaded: some backends leak their buffers, and once
    // sane_exit has unloaded them the checker can no longer name the backend that the
    // suppressions below point at.
    return;
#else
    if (saneStarted) {
        sane_exit();
        saneStarted = false;
    }
#endif
}

QList<DeviceInfo> ListDevices() {
    StartSane();
    const SANE_Device** devices = nullptr;
    const SANE_Status status = sane_get_devices(&devices, SANE_FALSE);
    if (status != SANE_STATUS_GOOD) {
        Fail(status, "looking for scanners");
    }
    QList<DeviceInfo> found;
    for (int i = 0; devices != nullptr && devices[i] != nullptr && i < kMaxDevices; ++i) {
        found << DeviceInfo{Text(devices[i]->name), Text(devices[i]->vendor),
                            Text(devices[i]->model), Text(devices[i]->type)};
    }
    return found;
}

namespace {

// The host of a device name of SANE's network backend ("net:HOST:DEVICE", HOST perhaps in
// brackets), or "" for any other device.
QString NetHost(const QString& name) {
    if (!name.startsWith("net:")) {
        return {};
    }
    const QString rest = name.mid(4);
    if (rest.startsWith('[')) {
        const qsizetype end = rest.indexOf(']');
        return end > 1 ? rest.mid(1, end - 1) : QString();
    }
    const qsizetype colon = rest.indexOf(':');
    return colon > 0 ? rest.left(colon) : QString();
}

// Whether the server of a network device still takes connections, asked within a second.
bool ServerAnswers(const QString& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), "6566", &hints, &found) != 0) {
        return false;
    }
    bool answers = false;
    for (addrinfo* a = found; a != nullptr && !answers; a = a->ai_next) {
        const int s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            continue;
        }
        if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) {
            answers = true;
        } else if (errno == EINPROGRESS) {
            pollfd wait{s, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            answers = ::poll(&wait, 1, 1000) == 1 &&
                      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        ::close(s);
    }
    freeaddrinfo(found);
    return answers;
}

// Whether a thread of this process has ended, or waits in the kernel to write into a full pipe
// or in a sleep: places that hold no lock of the C library.
bool EndedOrWaitingSafely(pid_t thread) {
    std::ifstream wchan("/proc/self/task/" + std::to_string(thread) + "/wchan");
    if (!wchan) {
        return true;
    }
    std::string waitingIn;
    std::getline(wchan, waitingIn);
    return waitingIn.find("pipe_write") != std::string::npos ||
           waitingIn.find("nanosleep") != std::string::npos;
}

// Whether this thread is calling into a backend: where a page may end, and the backend cancel its
// page thread.
thread_local bool callingBackend = false;

class BackendCall {
public:
    BackendCall() : previous_(callingBackend) { callingBackend = true; }
    ~BackendCall() { callingBackend = previous_; }
    BackendCall(const BackendCall&) = delete;
    BackendCall& operator=(const BackendCall&) = delete;

private:
    bool previous_;
};

} // namespace

SaneDevice::SaneDevice(const QString& name) : name_(name), netHost_(NetHost(name)) {
    StartSane();
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(name.toUtf8().constData(), &handle);
    if (status != SANE_STATUS_GOOD || handle == nullptr) {
        throw SaneError(status == SANE_STATUS_INVAL ? ScanStatus::NoDevice : StatusFromSane(status),
                        ("opening " + name + ": " +
                         StatusMessage(status == SANE_STATUS_INVAL ? ScanStatus::NoDevice
                                                                   : StatusFromSane(status)))
                            .toStdString());
    }
    handle_ = handle;
}

SaneDevice::~SaneDevice() {
    if (handle_ != nullptr) {
        const BackendCall call;
        sane_cancel(Handle(handle_));
        sane_close(Handle(handle_));
    }
}

QList<OptionDescriptor> SaneDevice::readOptions() const {
    QList<OptionDescriptor> options;
    const SANE_Int count = OptionCount(Handle(handle_));
    for (SANE_Int i = 1; i < count; ++i) {
        if (const SANE_Option_Descriptor* d = Descriptor(Handle(handle_), i)) {
            options << Describe(Handle(handle_), i, *d);
        }
    }
    return options;
}

std::optional<OptionDescriptor> SaneDevice::option(const QString& name) const {
    const SANE_Int count = OptionCount(Handle(handle_));
    const QByteArray wanted = name.toUtf8();
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = Descriptor(Handle(handle_), i);
        if (d != nullptr && d->name != nullptr && wanted == d->name) {
            return Describe(Handle(handle_), i, *d);
        }
    }
    return std::nullopt;
}

bool SaneDevice::setOption(const QString& name, const QVariant& value) {
    const SANE_Int count = OptionCount(Handle(handle_));
    const QByteArray wanted = name.toUtf8();
    SANE_Int index = 0;
    const SANE_Option_Descriptor* d = nullptr;
    for (SANE_Int i = 1; i < count && d == nullptr; ++i) {
        const SANE_Option_Descriptor* candidate = Descriptor(Handle(handle_), i);
        if (candidate != nullptr && candidate->name != nullptr && wanted == candidate->name) {
            d = candidate;
            index = i;
        }
    }
    if (d == nullptr) {
        throw SaneError(ScanStatus::Unsupported,
                        "the scanner has no option \"" + name.toStdString() + "\"");
    }
    if (!SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap)) {
        throw SaneError(ScanStatus::Invalid,
                        "the scanner's option \"" + name.toStdString() + "\" cannot be set now");
    }
    SANE_Int info = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    switch (d->type) {
    case SANE_TYPE_BUTTON:
        status = sane_control_option(Handle(handle_), index, SANE_ACTION_SET_VALUE, nullptr, &info);
        break;
    case SANE_TYPE_BOOL: {
        SANE_Word word = BoolFrom(value) ? SANE_TRUE : SANE_FALSE;
        status = sane_control_option(Handle(handle_), index, SANE_ACTION_SET_VALUE, &word, &info);
        break;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        const std::size_t words =
            std::max<std::size_t>(1, static_cast<std::size_t>(d->size) / sizeof(SANE_Word));
        std::vector<SANE_Word> buffer(words, 0);
        if (words > 1) {
            // Arrays: read the current values, then replace as many as were given.
            sane_control_option(Handle(handle_), index, SANE_ACTION_GET_VALUE, buffer.data(),
                                nullptr);
        }
        QVariantList given;
        if (value.typeId() == QMetaType::QVariantList) {
            given = value.toList();
        } else if (value.typeId() == QMetaType::QString && value.toString().contains(',')) {
            for (const QString& part : value.toString().split(',')) {
                given << part;
            }
        } else {
            given << value;
        }
        for (std::size_t i = 0; i < words && i < static_cast<std::size_t>(given.size()); ++i) {
            buffer[i] = Word(d->type, NumberFrom(given[static_cast<qsizetype>(i)]));
        }
        status = sane_control_option(Handle(handle_), index, SANE_ACTION_SET_VALUE, buffer.data(),
                                     &info);
        break;
    }
    case SANE_TYPE_STRING: {
        QString text = value.toString();
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
            QStringList offered;
            for (int i = 0; i < kMaxListEntries && d->constraint.string_list[i] != nullptr; ++i) {
                offered << Text(d->constraint.string_list[i]);
            }
            const auto match = std::find_if(offered.begin(), offered.end(), [&](const QString& o) {
                return o.compare(text, Qt::CaseInsensitive) == 0;
            });
            // The device takes only the values of its list; anything else is refused here with
            // the list, rather than by the device with no word of what it takes.
            if (match == offered.end()) {
                throw SaneError(ScanStatus::Invalid, "\"" + text.toStdString() +
                                                         "\" is not a value of \"" +
                                                         name.toStdString() + "\" (" +
                                                         offered.join(", ").toStdString() + ")");
            }
            text = *match;
        }
        QByteArray bytes = text.toUtf8();
        if (bytes.size() >= d->size) {
            throw SaneError(ScanStatus::Invalid,
                            "the value for \"" + name.toStdString() + "\" is too long");
        }
        bytes.resize(d->size, '\0');
        status =
            sane_control_option(Handle(handle_), index, SANE_ACTION_SET_VALUE, bytes.data(), &info);
        break;
    }
    case SANE_TYPE_GROUP:
        throw SaneError(ScanStatus::Invalid, "\"" + name.toStdString() + "\" is a group");
    }
    if (status != SANE_STATUS_GOOD) {
        Fail(status, "setting \"" + name + "\"");
    }
    return (info & SANE_INFO_RELOAD_OPTIONS) != 0;
}

bool SaneDevice::serverGone() const {
    return !netHost_.isEmpty() && !ServerAnswers(netHost_);
}

ScanStatus SaneDevice::start() {
    // SANE's network backend reads a start's answer from a server that has gone as if it had
    // come, and follows the garbage it finds there. Whether the server is still there is asked
    // first, so that a server that went between two pages ends the batch instead of the
    // program.
    if (serverGone()) {
        return ScanStatus::NoDevice;
    }
    const BackendCall call; // a start may end the last page's thread
    return StatusFromSane(sane_start(Handle(handle_)));
}

FrameParameters SaneDevice::parameters() const {
    SANE_Parameters p{};
    const SANE_Status status = sane_get_parameters(Handle(handle_), &p);
    if (status != SANE_STATUS_GOOD) {
        Fail(status, "reading the frame's size");
    }
    FrameParameters frame;
    switch (p.format) {
    case SANE_FRAME_GRAY:
        frame.format = FrameFormat::Gray;
        break;
    case SANE_FRAME_RGB:
        frame.format = FrameFormat::Rgb;
        break;
    case SANE_FRAME_RED:
        frame.format = FrameFormat::Red;
        break;
    case SANE_FRAME_GREEN:
        frame.format = FrameFormat::Green;
        break;
    case SANE_FRAME_BLUE:
        frame.format = FrameFormat::Blue;
        break;
    default:
        throw SaneError(ScanStatus::BadFrame, "the scanner sent a frame of an unknown kind");
    }
    frame.lastFrame = p.last_frame != SANE_FALSE;
    frame.bytesPerLine = p.bytes_per_line;
    frame.pixelsPerLine = p.pixels_per_line;
    frame.lines = p.lines;
    frame.depth = p.depth;
    return frame;
}

ScanStatus SaneDevice::read(std::uint8_t* buffer, std::size_t capacity, std::size_t& length) {
    SANE_Int got = 0;
    const auto max = static_cast<SANE_Int>(std::min<std::size_t>(capacity, 1 << 20));
    const BackendCall call; // the read that ends a page ends its thread too
    const SANE_Status status = sane_read(Handle(handle_), buffer, max, &got);
    length = status == SANE_STATUS_GOOD ? static_cast<std::size_t>(std::clamp(got, 0, max)) : 0;
    return StatusFromSane(status);
}

void SaneDevice::cancel() {
    const BackendCall call;
    sane_cancel(Handle(handle_));
}

} // namespace folvane::sane

namespace folvane::sane {

void LetThreadLeaveTheLibrary(pthread_t thread, std::chrono::milliseconds atMost) {
    // A thread's processor clock names the thread's id (the kernel's encoding of it); there is no
    // clock for a thread that has ended.
    clockid_t clock = 0;
    if (pthread_getcpuclockid(thread, &clock) != 0) {
        return;
    }
    const auto id = static_cast<pid_t>(~(clock >> 3));
    const auto deadline = std::chrono::steady_clock::now() + atMost;
    while (!EndedOrWaitingSafely(id) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace folvane::sane

// The program's own pthread_cancel, which the backends it loads bind to in place of the C
// library's: a cancel a backend asks for first lets the thread leave the C library, then goes
// on as asked.
extern "C" __attribute__((visibility("default"))) int pthread_cancel(pthread_t thread) {
    using Cancel = int (*)(pthread_t);
    static const auto next = reinterpret_cast<Cancel>(dlsym(RTLD_NEXT, "pthread_cancel"));
    if (folvane::sane::callingBackend) {
        folvane::sane::LetThreadLeaveTheLibrary(thread, std::chrono::seconds(1));
    }
    return next != nullptr ? next(thread) : ESRCH;
}
