/*
 * Runs one scan from start to finish inside a single call: it picks a device, writes the scan
 * properties, waits for the transfer in a local event loop and hands the collected pages to
 * FinishScan. The acquisition, the session and the final save all work on the same local document.
 * Each failure before the transfer writes a message to errors and returns 1; a failed transfer
 * still goes on to FinishScan, with an outcome that describes it.
 */
#include "WiaScanCommand.h"

#include "ScanCommand.h"
#include "scan/wia/SaneWiaLayer.h"
#include "scan/wia/WiaScanSession.h"
#include "settings/PaperSizes.h"

#include <QEventLoop>
#include <QTimer>

namespace folvane {

int RunWiaScanCommand(const WiaScanCommandRequest& request, SettingsValues& stored,
                      QTextStream& errors) {
    // Locals are destroyed in reverse order, so the session goes before the acquisition it refers
    // to, and that before the layer, document and owner.
    SaneWiaLayer layer;
    PageDocument document;
    QObject owner;
    WiaAcquisition io(layer, document, &owner);
    WiaScanSession session(io, document, stored);
    TWiaEngine& engine = io.WiaEngine();

    int index = 0;
    if (!request.device.isEmpty()) {
        // -1 marks a name not yet matched; the search ends at the first null DeviceInfo.
        index = -1;
        for (int i = 0; const TWiaDeviceInfo* info = engine.DeviceInfo(i); ++i) {
            if (QString::fromStdString(info->Id) == request.device) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            errors << "folvane scan: no scanner named " << request.device << " was found\n";
            return 1;
        }
    }
    // With no name requested, index is still 0 here, so this catches an empty device list.
    if (engine.DeviceInfo(index) == nullptr) {
        errors << "folvane scan: no scanner was found\n";
        return 1;
    }
    if (!engine.ConnectDevice(index)) {
        errors << "folvane scan: the scanner "
               << QString::fromStdString(engine.DeviceInfo(index)->Id) << " cannot be opened\n";
        return 1;
    }

    std::optional<std::int32_t> dataType = WiaDataType(stored.color);
    if (request.mode) {
        dataType = *request.mode == sane::ColourMode::Lineart ? kWiaDataThreshold
                   : *request.mode == sane::ColourMode::Grey  ? kWiaDataGrayscale
                                                              : kWiaDataColor;
    }
    // An index without a paper size falls back to Letter.
    const PaperSize& paper =
        *(PaperSizeAt(request.paperIndex) != nullptr ? PaperSizeAt(request.paperIndex)
                                                     : PaperSizeAt(kLetterPaper));
    // The device keeps its own resolution when it refuses ours, and the extents written for
    // ours then cut out some other part of the page.
    if (!WriteScanProperties(
            engine, dataType, request.dotsPerInch,
            QString::fromUtf8(paper.widthInches.data(),
                              static_cast<qsizetype>(paper.widthInches.size())),
            QString::fromUtf8(paper.heightInches.data(),
                              static_cast<qsizetype>(paper.heightInches.size())))) {
        errors << "folvane scan: the scanner does not scan at " << request.dotsPerInch << " dpi\n";
        return 1;
    }

    bool succeeded = false;
    QEventLoop loop;
    io.AcquireFromWia([&](bool ok) {
        succeeded = ok;
        loop.quit();
    });
    // The callback may already have run inside AcquireFromWia; its quit would then precede exec,
    // which would wait with nothing left to end it.
    if (io.acquiring()) {
        loop.exec();
    }
    session.Timer3Timer(); // pages that arrived without pixels go now, not 100 ms later

    sane::ScanOutcome outcome;
    if (!succeeded) {
        outcome.status = sane::ScanStatus::IoError;
        outcome.message = "the scanner's transfer failed";
        // With two pages kept, the message becomes "After page 2: the scanner's transfer failed".
        if (document.count() > 0) {
            outcome.message =
                QString("After page %1: %2").arg(document.count()).arg(outcome.message);
        }
    }
    SaveChoices choices;
    // The request's quality wins, then the stored one, then 60.
    choices.jpegQuality = request.quality.value_or(stored.jpegQuality().value_or(60));
    choices.paperIndex = request.paperIndex;
    choices.creator = CreatorText().toStdString();
    choices.producer = ProducerText().toStdString();
    choices.recognise = request.recognise;
    return FinishScan(document, outcome, request.output, choices, errors);
}

} // namespace folvane
