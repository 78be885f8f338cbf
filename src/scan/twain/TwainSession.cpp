#include "TwainSession.h"

#include "TransferFile.h"
#include "document/PageDocument.h"
#include "scan/common/ScanTexts.h"
#include "scan/common/ScannedPageCorrections.h"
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

TwainSession::TwainSession(TTwainControl& control, SettingsValues& values, PageDocument& document,
                           QString workingFolder, QObject* parent)
    : ScanPath(parent), control_(control), values_(values), document_(document),
      workingFolder_(std::move(workingFolder)) {
    connect(&control_, &TTwainControl::OnPostScan, this,
            [this](QObject*, int flag) { postScan(flag); });
    connect(&control_, &TTwainControl::OnProgress, this, [this](int image, int percent) {
        if (scanning()) {
            emit progress(image, percent);
        }
    });
    connect(&control_, &TTwainControl::acquisitionEnded, this, &TwainSession::acquisitionEnded);
}

void TwainSession::start() {
    control_.write(TwainProperty::appProductName, "Folvane");
    control_.startDevice();
}

void TwainSession::chosen() {
    emit initialisationRequested();
}

void TwainSession::release() {
    control_.closeDataSource();
}

void TwainSession::selectSteps() {
    if (control_.readInt(TwainProperty::dataSourceOpen) != 0) {
        control_.closeDataSource();
    }
    control_.selectSource();
    setStatusText(kInitializingScanner);
    emit initialisationRequested();
}

// A control call that fails outside the acquisition would otherwise end the program from inside
// the event loop: it is told instead, and the command stops there. Answers what was told.
template <typename Steps> std::optional<QString> TwainSession::guarded(Steps steps) {
    try {
        steps();
        return std::nullopt;
    } catch (const TwainError& error) {
        const QString text =
            "The scanner could not be used: " + QString::fromStdString(error.what());
        emit message(text);
        return text;
    }
}

void TwainSession::select() {
    guarded([this] { selectSteps(); });
}

void TwainSession::scan() {
    if (control_.searchingSources() && !scanning()) {
        // A Scan during the first seconds' search for scanners waits for its end, and says so,
        // rather than finding no scanner.
        if (!scanQueued_) {
            scanQueued_ = true;
            setStatusText(kLookingForScanners);
            whenReady([this] {
                scanQueued_ = false;
                if (statusText() == kLookingForScanners) {
                    initialise();
                }
                if (statusText() != kNoScannersFound) {
                    scan();
                }
            });
        }
        return;
    }
    if (!beginScan()) {
        return;
    }
    failure_.clear();
    if (const std::optional<QString> failed = guarded([this] { scanSteps(); })) {
        endScan(ScanEndKind::Failed, *failed);
    }
}

void TwainSession::cancel() {
    if (scanning()) {
        noteCancelRequested();
        control_.cancelAcquire();
    }
}

void TwainSession::postScan(int flag) {
    if (const std::optional<QString> failed = guarded([this, flag] { postScanSteps(flag); })) {
        failure_ = *failed;
    }
}

void TwainSession::initialise() {
    if (control_.searchingSources()) {
        // The sources are not known yet: the initialisation runs again once they are, rather
        // than reporting no scanner while the search is still going on.
        setStatusText(kInitializingScanner);
        connect(&control_, &TTwainControl::sourcesFound, this, &TwainSession::initialise,
                static_cast<Qt::ConnectionType>(Qt::SingleShotConnection | Qt::UniqueConnection));
        return;
    }
    setStatusText(control_.getSourceName(control_.readInt(TwainProperty::sourceIndex)));
    if (IsBlank(statusText())) {
        setStatusText(kNoScannersFound);
        emit message(NoScannerMessage());
    }
    emit scannerListsUpdateRequested();
}

void TwainSession::whenReady(std::function<void()> then) {
    if (control_.searchingSources() || !control_.sourceReady()) {
        auto pending = std::make_shared<std::function<void()>>(std::move(then));
        auto connection = std::make_shared<QMetaObject::Connection>();
        const auto retry = [this, pending, connection] {
            QObject::disconnect(*connection);
            whenReady(*pending);
        };
        *connection = connect(&control_,
                              control_.searchingSources() ? &TTwainControl::sourcesFound
                                                          : &TTwainControl::sourceReadyChanged,
                              this, retry, Qt::QueuedConnection);
        return;
    }
    then();
}

std::optional<QString> TwainSession::runHeadless(const ScanOverrides& overrides) {
    setHeadless(overrides);
    control_.searchOnlyWithoutSource();
    try {
        if (!overrides.device.isEmpty()) {
            control_.useSource(overrides.device);
        }
        for (const auto& [name, value] : overrides.options) {
            control_.setSourceOption(name, value);
        }
    } catch (const TwainError& error) {
        return QString::fromStdString(error.what());
    }
    return std::nullopt;
}

void TwainSession::acquireAndSave(bool withScannerDialog) {
    document_.deselect();
    if (withScannerDialog) {
        control_.write(TwainProperty::disableAfterAcquire, 1);
    }
    try {
        control_.acquire();
    } catch (const std::exception& error) {
        // A failed acquisition is passed over without a word; the settings are saved all the
        // same. Only the end of the scan tells why.
        endScan(ScanEndKind::Failed, QString::fromStdString(error.what()));
    }
    if (!headless()) {
        SaveSettings(values_);
    }
}

void TwainSession::scanSteps() {
    if (statusText() == kNoScannersFound) {
        emit message(NoScannerSelectedMessage());
        endScan(ScanEndKind::Failed, NoScannerSelectedMessage());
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
    const bool withScannerDialog = values_.dialog && !headless();
    control_.write(TwainProperty::showUI, withScannerDialog ? 1 : 0);
    // The settings go to the source with the scanner's dialog too: it opens showing them.
    control_.write(TwainProperty::resolution,
                   overrides().dotsPerInch.value_or(ResolutionForIndex(values_.dpi)));
    control_.write(TwainProperty::pixelType, values_.color);
    if (const PaperSize* paper = PaperSizeAt(values_.papersize)) {
        const auto& frame = paper->scanFrameInches;
        control_.setImageLayout(frame[0], frame[1], frame[2], frame[3]);
    }
    const bool feederReady = control_.readInt(TwainProperty::feederReady) == 1;
    const std::optional<PaperFeed> source = overrides().source;
    if (source == PaperFeed::Feeder && !feederReady) {
        endScan(ScanEndKind::Failed, "the scanner has no document feeder");
        return;
    }
    if (feederReady && source != PaperFeed::Flatbed) {
        control_.write(TwainProperty::feederEnabled, 1);
        control_.write(TwainProperty::xferCount, -1);
        control_.write(TwainProperty::autoFeed, 1);
    } else if (source == PaperFeed::Flatbed) {
        control_.write(TwainProperty::feederEnabled, 0);
    }
    acquireAndSave(withScannerDialog);
}

void TwainSession::postScanSteps(int flag) {
    if (flag == 0) {
        if (values_.filetrx) {
            receive(fileTransferPath());
        } else if (!receiveInMemory()) {
            control_.write(TwainProperty::fileFormat, 2);
            control_.saveImage(0, memoryTransferPath());
            receive(memoryTransferPath());
        }
        return;
    }
    if (control_.readInt(TwainProperty::errorCode) != 0) {
        const QString failure = control_.readText(TwainProperty::errorText);
        // Told after the pages before it, which may still be on their way.
        control_.transferLane().whenDone(this, [this, failure] {
            failure_ = failure;
            emit message("Your scanner did not return an image" + kCrLf + kCrLf +
                         "Additional info: " + failure + kCrLf);
        });
    }
}

namespace {

// What becomes of a transfer file on the transfer lane: the page read from it and corrected, or
// why there is none.
struct Receipt {
    std::optional<DecodedPage> page;
    QString failure;
};

Receipt ReadTransferFile(const QString& path, const PageCorrections& corrections) {
    Receipt receipt;
    DecodedPage page;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw ImagingError("the file cannot be opened");
        }
        LockTransferFile(file, false); // held until the file is closed, after its decoding
        if (file.size() > kMaxTransferFileBytes) {
            throw ImagingError("the file is larger than any page");
        }
        // Decoded straight from the file's pages in memory; a file that cannot be mapped (an
        // empty one) is read.
        const qint64 size = file.size();
        if (uchar* mapped = size > 0 ? file.map(0, size) : nullptr) {
            page = ReadBmpFile(mapped, static_cast<std::size_t>(size));
        } else {
            const QByteArray bytes = file.readAll();
            page = ReadBmpFile(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
        }
    } catch (const std::exception& error) {
        receipt.failure = "The scanned page could not be read from " +
                          QDir::toNativeSeparators(path) + ": " +
                          QString::fromStdString(error.what());
        return receipt;
    }
    if (IsTooSmallForAPage(page.image.width(), page.image.height())) {
        receipt.failure = TooSmallPageMessage(page.image.width(), page.image.height());
        return receipt;
    }
    CorrectScannedPage(page.image, corrections);
    receipt.page = std::move(page);
    return receipt;
}

} // namespace

void TwainSession::receive(const QString& path) {
    // The corrections follow the settings as they read when the image arrives.
    control_.transferLane().post(
        this,
        [path, corrections = PageCorrections::From(values_, true)] {
            return ReadTransferFile(path, corrections);
        },
        [this](Receipt receipt) { received(std::move(receipt.page), receipt.failure); });
}

void TwainSession::received(std::optional<DecodedPage> page, const QString& failure) {
    if (!page) {
        failure_ = failure;
        emit message(failure_);
        return;
    }
    document_.deliverPage(std::move(*page), PagePlace::End);
    pageEntered();
}

bool TwainSession::receiveInMemory() {
    const PageCorrections corrections = PageCorrections::From(values_, true);
    if (!headless() || corrections.negative || corrections.greyscale || corrections.cutLegal) {
        return false;
    }
    const std::shared_ptr<const DecodedPage> page = control_.takeImage(0);
    if (!page) {
        return false;
    }
    if (IsTooSmallForAPage(page->image.width(), page->image.height())) {
        failure_ = TooSmallPageMessage(page->image.width(), page->image.height());
        emit message(failure_);
        return true;
    }
    // The page a delivery would make, with the scanner's own pixels in it.
    const int index = document_.appendPage();
    PageDocument::TakeDelivery(*document_.pageParams(index), *page);
    document_.setPageImage(index, SharedPageImage(page, &page->image));
    pageEntered();
    return true;
}

void TwainSession::pageEntered() {
    countPage();
    emit pageCountTextChanged(PageCountText(document_.count()));
    document_.selectPage(document_.count() - 1);
    emit selectedPageCentringRequested();
    emit pageDelivered(document_.count() - 1);
}

void TwainSession::acquisitionEnded(bool cancelled) {
    // The scan ends once the pages read before its end have entered the document.
    control_.transferLane().whenDone(this, [this, cancelled] {
        if (cancelled || cancelRequested()) {
            endScan(ScanEndKind::Cancelled, {});
        } else if (!failure_.isEmpty()) {
            endScan(ScanEndKind::Failed, failure_);
        } else {
            endScan(ScanEndKind::Finished, {});
        }
    });
}

} // namespace folvane
