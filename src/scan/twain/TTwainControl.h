#pragma once

#include "imaging/BmpReader.h"
#include "scan/common/TransferLane.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace folvane {

// Failure of a scanner-control call.
class TwainError : public std::runtime_error {
public:
    explicit TwainError(const std::string& what) : std::runtime_error(what) {}
};

// The control's properties, as the scan session reads and writes them.
enum class TwainProperty {
    disableAfterAcquire,
    showUI,
    autoCleanBuffer,
    sourceIndex,
    maxImages,
    errorCode,
    errorText,
    xferCount,
    feederReady,
    feederEnabled,
    autoFeed,
    resolution,
    pixelType,
    dataSourceOpen,
    appProductName,
    transferMode,
    fileName,
    fileFormat,
};

const char* PropertyName(TwainProperty property);

// The scanner control the TWAIN scan session drives: properties, methods and the OnPostScan event,
// which always arrives on the thread the control lives on (the window thread), never inside a
// property call. Calls the control fails throw TwainError.
class TTwainControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void write(TwainProperty property, const QVariant& value) = 0;
    virtual QVariant read(TwainProperty property) const = 0;

    virtual void startDevice() = 0;
    virtual void selectSource() = 0;
    virtual QString getSourceName(int index) = 0;
    virtual void acquire() = 0;
    // Writes the image on the transfer lane: work posted there after this call finds the file
    // complete. An index the control holds no image for throws at once.
    virtual void saveImage(int index, const QString& fileName) = 0;
    virtual void openDataSource() = 0;
    virtual void closeDataSource() = 0;
    // The scan frame, in inches.
    virtual void setImageLayout(float left, float top, float right, float bottom) = 0;

    // True while the control is still looking for its sources (network scanners can take
    // seconds to answer); sourcesFound follows once it knows them.
    virtual bool searchingSources() const { return false; }
    // False while the current source is being opened and what it offers (a feeder) is not known
    // yet; sourceReadyChanged follows.
    virtual bool sourceReady() const { return true; }

    // Beyond the control's own interface: stopping an acquisition, and what a headless run asks
    // for. Stops the running acquisition; the image being read is dropped.
    virtual void cancelAcquire() {}
    // The start that follows opens the named or remembered source at once, without looking for
    // every source first; it looks only when it knows none (or the one it knows cannot be opened).
    virtual void searchOnlyWithoutSource() {}
    // Makes the named source current without asking anyone and without remembering it.
    virtual void useSource(const QString& name);
    // Sets an option of the source by its own name for the acquisitions that follow.
    virtual void setSourceOption(const QString& name, const QVariant& value);
    // Gives image `index` as it is in memory, without a transfer file, and lets go of the
    // control's own hold on it; none when the control cannot (it holds no such image, or its
    // images are only written to files).
    virtual std::shared_ptr<const DecodedPage> takeImage(int /*index*/) { return nullptr; }
    // The acquisitions that follow start an image only while the pixel bytes of the images they
    // gave that are still held elsewhere leave room for it under `bytes` (one image always may);
    // 0: no limit. For a run that lets go of each image once it has used it; the control then
    // keeps no image once it is taken or saved.
    virtual void limitImagesHeld(std::uint64_t /*bytes*/) {}

    // The thread the transfer files are written and read on. The control writes an image into
    // its file there before it announces it, and its client reads the file back there, after
    // the announcement; the next image is written only once the client has had its turn, so a
    // file is never overwritten before it is read.
    TransferLane& transferLane() { return lane_; }

    // Typed reads of the properties the session looks at.
    int readInt(TwainProperty property) const { return read(property).toInt(); }
    QString readText(TwainProperty property) const { return read(property).toString(); }

signals:
    // flag 0: an image is ready (image 0, or the file `fileName` when transferMode is 2, to be
    // read on the transfer lane by work posted from the handler); nonzero: none, and
    // errorCode/errorText say why.
    void OnPostScan(QObject* sender, int flag);
    // The image being scanned (from 1) and how much of it has arrived, -1 when unknown.
    void OnProgress(int image, int percent);
    // After the last OnPostScan of an acquisition; `cancelled` when it was stopped or its dialog
    // was cancelled.
    void acquisitionEnded(bool cancelled);
    void sourcesFound();
    void sourceReadyChanged();

private:
    TransferLane lane_;
};

} // namespace folvane
