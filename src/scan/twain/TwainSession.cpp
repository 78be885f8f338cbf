#include "TwainSession.h"

#include "document/PageDocument.h"
#include "imaging/ImageOps.h"
#include "settings/PaperSizes.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsValues.h"

#include <QDir>
#include <QFile>

namespace folvane {
namespace {

// The largest transfer file read: a page at the largest size, with headers and row padding.
constexpr qint64 kMaxTransferFileBytes = (qint64{1} << 30) + (qint64{1} << 26);

const QString kCrLf = "\r\n";

// Blanks and control characters at either end do not count as a name.
bool IsBlank(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 32) {
            return false;
        }
    }
    return true;
}

} // namespace

void CorrectScannedPage(PageImage& image, const SettingsValues& values, bool cutLegal) {
    if (values.negative && image.isOneBit()) {
        Negative(image);
    }
    if (values.convcolor && !image.isOneBit()) {
        Greyscale(image);
    }
    if (cutLegal && values.convletter) {
        CutLegalToLetter(image);
    }
}

QString NoScannerMessage() {
    QString support = ReadSetting("supportemail").trimmed();
    if (support.isEmpty()) {
        support = "support@kestu.example";
    }
    return "No Scanning devices have been found on your system" + kCrLf + kCrLf +
           "If this is a newly installed PC or Scanner then most likely the device drivers are "
           "not installed please contact your device manufacturers for drivers/support" +
           kCrLf + kCrLf +
           "If yor scanner has been working and this problem has just started then try the "
           "actions below:" +
           kCrLf + kCrLf +
           "1) Exit \"Folvane\" and restart it, then press the \"Select\" button and re-select "
           "your scanner" +
           kCrLf + "2) Check your scanner USB lead is connected securely then reboot your PC" +
           kCrLf +
           "3) Power your scanner/MFD off and on but do not just use the standby button. "
           "Actually unplug it from the mains for 10 seconds" +
           kCrLf + "4) If none of the above work you can contact support at " + support;
}

QString NoScannerSelectedMessage() {
    return "There is no scanner selected, press the \"Select\" button and select a scanning "
           "source";
}

int ResolutionForIndex(int index) {
    static constexpr int kDpi[] = {100, 150, 200, 300, 400, 600};
    return index >= 0 && index < 6 ? kDpi[index] : 200;
}

TwainSession::TwainSession(TTwainControl& control, SettingsValues& values, PageDocument& document,
                           QString workingFolder, QObject* parent)
    : QObject(parent), control_(control), values_(values), document_(document),
      workingFolder_(std::move(workingFolder)) {
    connect(&control_, &TTwainControl::OnPostScan, this,
            [this](QObject*, int flag) { postScan(flag); });
}

void TwainSession::setStatusText(const QString& text) {
    statusText_ = text;
    emit statusTextChanged(text);
}

void TwainSession::start() {
    control_.write(TwainProperty::appProductName, "Folvane");
    control_.startDevice();
}

void TwainSession::selectSteps() {
    if (control_.readInt(TwainProperty::dataSourceOpen) != 0) {
        control_.closeDataSource();
    }
    if (values_.nativewia) {
        if (wiaSelect) {
            wiaSelect();
        }
    } else {
        control_.selectSource();
    }
    setStatusText(kInitializingScanner);
    emit initialisationRequested();
}

// A control call that fails outside the acquisition would otherwise end the program from inside
// the event loop: it is told instead, and the command stops there.
template <typename Steps> void TwainSession::guarded(Steps steps) {
    try {
        steps();
    } catch (const TwainError& error) {
        emit message("The scanner could not be used: " + QString::fromStdString(error.what()));
    }
}

void TwainSession::select() {
    guarded([this] { selectSteps(); });
}

void TwainSession::scan() {
    guarded([this] { scanSteps(); });
}

void TwainSession::postScan(int flag) {
    guarded([this, flag] { postScanSteps(flag); });
}

void TwainSession::initialise() {
    if (values_.nativewia) {
        if (wiaInitialise) {
            wiaInitialise();
        }
    } else if (control_.searchingSources()) {
        // The sources are not known yet: the initialisation runs again once they are, rather
        // than reporting no scanner while the search is still going on.
        setStatusText(kInitializingScanner);
        connect(&control_, &TTwainControl::sourcesFound, this, &TwainSession::initialise,
                static_cast<Qt::ConnectionType>(Qt::SingleShotConnection | Qt::UniqueConnection));
        return;
    } else {
        setStatusText(control_.getSourceName(control_.readInt(TwainProperty::sourceIndex)));
        if (IsBlank(statusText_)) {
            setStatusText(kNoScannersFound);
            emit message(NoScannerMessage());
        }
    }
    emit scannerListsUpdateRequested();
}

void TwainSession::acquireAndSave(bool withScannerDialog) {
    document_.deselect();
    if (withScannerDialog) {
        control_.write(TwainProperty::disableAfterAcquire, 1);
    }
    try {
        control_.acquire();
    } catch (...) {
        // A failed acquisition is passed over without a word; the settings are saved all the same.
    }
    SaveSettings(values_);
}

void TwainSession::scanSteps() {
    if (values_.nativewia) {
        if (wiaScan) {
            wiaScan();
        }
        return;
    }
    if (statusText_ == kNoScannersFound) {
        emit message(NoScannerSelectedMessage());
        return;
    }
    if (control_.readInt(TwainProperty::dataSourceOpen) == 0) {
        control_.openDataSource();
    }
    if (values_.filetrx) {
        control_.write(TwainProperty::transferMode, 2);
        control_.write(TwainProperty::fileName, fileTransferPath());
        control_.write(TwainProperty::fileFormat, 2);
    } else {
        control_.write(TwainProperty::transferMode, 0);
    }
    control_.write(TwainProperty::maxImages, 1);
    control_.write(TwainProperty::autoCleanBuffer, 1);
    if (values_.dialog) {
        control_.write(TwainProperty::showUI, 1);
        acquireAndSave(true);
        return;
    }
    control_.write(TwainProperty::showUI, 0);
    control_.write(TwainProperty::resolution, ResolutionForIndex(values_.dpi));
    control_.write(TwainProperty::pixelType, values_.color);
    if (const PaperSize* paper = PaperSizeAt(values_.papersize)) {
        const auto& frame = paper->scanFrameInches;
        control_.setImageLayout(frame[0], frame[1], frame[2], frame[3]);
    }
    if (control_.readInt(TwainProperty::feederReady) == 1) {
        control_.write(TwainProperty::feederEnabled, 1);
        control_.write(TwainProperty::xferCount, -1);
        control_.write(TwainProperty::autoFeed, 1);
    }
    acquireAndSave(false);
}

void TwainSession::postScanSteps(int flag) {
    if (flag == 0) {
        if (values_.filetrx) {
            receive(fileTransferPath());
        } else {
            control_.write(TwainProperty::fileFormat, 2);
            control_.saveImage(0, memoryTransferPath());
            receive(memoryTransferPath());
        }
        return;
    }
    if (control_.readInt(TwainProperty::errorCode) != 0) {
        emit message("Your scanner did not return an image" + kCrLf + kCrLf +
                     "Additional info: " + control_.readText(TwainProperty::errorText) + kCrLf);
    }
}

void TwainSession::receive(const QString& path) {
    const QString shown = QDir::toNativeSeparators(path);
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw ImagingError("the file cannot be opened");
        }
        if (file.size() > kMaxTransferFileBytes) {
            throw ImagingError("the file is larger than any page");
        }
        const QByteArray bytes = file.readAll();
        holder_ = ReadBmpFile(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                              static_cast<std::size_t>(bytes.size()));
    } catch (const std::exception& error) {
        emit message("The scanned page could not be read from " + shown + ": " +
                     QString::fromStdString(error.what()));
        return;
    }
    CorrectScannedPage(holder_.image, values_, true);
    document_.deliverPage(holder_, PagePlace::End);
    emit pageCountTextChanged(QString::number(document_.count()) + " Page Document");
    document_.selectPage(document_.count() - 1);
    emit selectedPageCentringRequested();
}

} // namespace folvane
