#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <optional>

namespace folvane {

// How a scan ended.
enum class ScanEndKind { Finished, Cancelled, Failed };

struct ScanEnd {
    ScanEndKind kind = ScanEndKind::Finished;
    int pages = 0;   // pages the scan added to the document
    QString message; // why it failed; empty otherwise
};

enum class PaperFeed { Flatbed, Feeder };

// What a headless run (`folvane scan`) asks for beyond the settings values. The window asks for
// none of it.
struct ScanOverrides {
    QString device;                          // the device to use instead of the remembered one
    std::optional<int> dotsPerInch;          // instead of the resolution list's
    std::optional<PaperFeed> source;         // instead of the feeder whenever the device has one
    QList<QPair<QString, QVariant>> options; // device options by name
};

// One way of reaching scanners, as the window and `folvane scan` drive it: choose the device,
// name it, scan (with the scanner's dialog or without, as "Show Scanner Dialog" says), cancel,
// let go of the device. Everything it has to tell comes out of its signals, on the thread it
// lives on (the window thread); nothing here waits on a scanner.
class ScanPath : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // At the window's creation.
    virtual void start() {}
    // The user has just switched to this path in the settings.
    virtual void chosen() = 0;
    // The settings have been loaded.
    virtual void settingsLoaded() {}
    // "Select": the user chooses the device; the initialisation follows.
    virtual void select() = 0;
    // Names the device in the status text, or says that there is none.
    virtual void initialise() = 0;
    // "Scan".
    virtual void scan() = 0;
    // Stops a running scan; the pages delivered before stay.
    virtual void cancel() = 0;
    // Lets go of the device, so that another client (the other path) can open it.
    virtual void release() = 0;
    bool scanning() const { return scanning_; }

    // Calls `then` once the device is named and what it offers is known; at once when it is.
    virtual void whenReady(std::function<void()> then) { then(); }

    // Makes this a headless run with these overrides: no dialog, no settings saved. Answers why
    // the path cannot honour them, or nothing when it can.
    virtual std::optional<QString> runHeadless(const ScanOverrides& overrides) = 0;

    // The status text the commands share; the window shows it.
    const QString& statusText() const { return statusText_; }
    void setStatusText(const QString& text);
    // Takes the text the window shows when it switches to this path, without telling it again.
    void takeStatusText(const QString& text) { statusText_ = text; }

signals:
    void statusTextChanged(const QString& text);
    void message(const QString& text); // for a message box
    void pageDelivered(int index);     // a page has entered the document
    void pageCountTextChanged(const QString& text);
    // The page being scanned (from 1) and how much of it has arrived, -1 when unknown.
    void progress(int page, int percent);
    void initialisationRequested();     // start the initialisation timer
    void scannerListsUpdateRequested(); // show or hide the resolution and colour lists
    void selectedPageCentringRequested();
    void scanEnded(const folvane::ScanEnd& end);

protected:
    // Starts the count of a scan; false while one runs already, as a device scans one batch at
    // a time.
    bool beginScan();
    // Ends the running scan, once: the window hears how it ended and how many pages it gave.
    void endScan(ScanEndKind kind, const QString& message);
    void countPage() { ++pagesThisScan_; }
    int pagesThisScan() const { return pagesThisScan_; }
    // Stop was asked for during the running scan.
    void noteCancelRequested() { cancelRequested_ = scanning_; }
    bool cancelRequested() const { return cancelRequested_; }

    bool headless() const { return headless_; }
    const ScanOverrides& overrides() const { return overrides_; }
    void setHeadless(const ScanOverrides& overrides) {
        headless_ = true;
        overrides_ = overrides;
    }

private:
    QString statusText_ = "Initializing Scanner...";
    bool headless_ = false;
    ScanOverrides overrides_;
    bool scanning_ = false;
    bool cancelRequested_ = false;
    int pagesThisScan_ = 0;
};

} // namespace folvane

Q_DECLARE_METATYPE(folvane::ScanEnd)
