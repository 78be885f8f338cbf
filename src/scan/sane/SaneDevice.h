#pragma once

#include "SaneTypes.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace folvane::sane {

// Blocking access to libsane. Every function here may wait on a device or the network, so only
// the scanner thread calls them (SaneScanner does). Failures throw SaneError.

// Starts libsane once for the scanner thread; EndSane stops it when the thread ends.
void StartSane();
void EndSane();

QList<DeviceInfo> ListDevices();

// One open device.
class SaneDevice {
public:
    explicit SaneDevice(const QString& name);
    ~SaneDevice();
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    const QString& name() const { return name_; }

    // Every option's descriptor with its current value, read afresh from the device.
    QList<OptionDescriptor> readOptions() const;
    // The descriptor of an option by name, or none.
    std::optional<OptionDescriptor> option(const QString& name) const;

    // Sets an option with its true type: a number for Int (rounded) and Fixed (SANE_FIX), a bool
    // (or "yes"/"no", "true"/"false", "1"/"0") for Bool, text for String (matched to the list's
    // own spelling without case), nothing for Button. Returns true when the device asks for its
    // options to be read again.
    bool setOption(const QString& name, const QVariant& value);

    ScanStatus start();
    FrameParameters parameters() const;
    // Reads up to `capacity` bytes; returns the status and sets `length`.
    ScanStatus read(std::uint8_t* buffer, std::size_t capacity, std::size_t& length);
    void cancel();
    // Whether cancel() may be called from another thread while a call of this device's runs, as
    // the SANE standard allows: SANE's network backend answers it with a request of its own on
    // the same connection, which its other calls share without a lock.
    bool cancelsFromAnyThread() const { return netHost_.isEmpty(); }
    // Whether the device is reached through a network server that no longer answers.
    bool serverGone() const;

private:
    QString name_;
    QString netHost_;        // for a device of SANE's network backend: its server's host
    void* handle_ = nullptr; // SANE_Handle
};

// SANE's status as ours.
ScanStatus StatusFromSane(int saneStatus);

// Backends that feed a page from a thread of their own end that thread with an asynchronous
// cancel, often just after waking it to leave by itself (by closing its pipe). One that lands
// while the thread is inside the C library (an allocation, its own exit) leaves the library's
// lock taken for ever, and the thread, whoever joins it and the next page's thread hang. Every
// cancel a backend asks for while the program calls it first waits here, for at most `atMost`,
// until the thread has ended or sleeps in a pipe write or a sleep, where a cancel is harmless.
void LetThreadLeaveTheLibrary(pthread_t thread, std::chrono::milliseconds atMost);

} // namespace folvane::sane
