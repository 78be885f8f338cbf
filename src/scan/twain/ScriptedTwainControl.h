#pragma once

#include "TTwainControl.h"
#include "imaging/BmpReader.h"

#include <QHash>
#include <QStringList>
#include <deque>
#include <optional>
#include <variant>

namespace folvane {

// A control for tests: it answers reads from values the test sets, writes down every property
// write and method call in order, and plays a script of images and failures when acquire is
// called, announcing each through OnPostScan as the real control does (before acquire returns).
// Its transfer files are written on the transfer lane, and waited for.
class ScriptedTwainControl final : public TTwainControl {
    Q_OBJECT

public:
    struct Failure {
        int errorCode = 0; // 0: a failed image without a reason
        QString errorText;
    };
    // An image as the scanner hands it over, or a failure in its place.
    using Event = std::variant<DecodedPage, Failure>;

    explicit ScriptedTwainControl(QObject* parent = nullptr);

    QStringList calls;        // "write resolution 200", "acquire", "setImageLayout 0 0 8.5 11" ...
    QStringList sourceNames;  // the sources getSourceName names
    std::deque<Event> script; // played, and used up, by acquire
    bool acquireFails = false;
    bool searching = false; // still looking for sources
    // Values the test sets for the reads (feederReady, sourceIndex, errorCode ...).
    QHash<TwainProperty, QVariant> values;

    void write(TwainProperty property, const QVariant& value) override;
    QVariant read(TwainProperty property) const override;
    void startDevice() override;
    void selectSource() override;
    QString getSourceName(int index) override;
    void acquire() override;
    void saveImage(int index, const QString& fileName) override;
    void openDataSource() override;
    void closeDataSource() override;
    void setImageLayout(float left, float top, float right, float bottom) override;
    bool searchingSources() const override { return searching; }
    void useSource(const QString& name) override;
    void setSourceOption(const QString& name, const QVariant& value) override;

    // Only the property writes, as "name value".
    QStringList writes() const;

private:
    void writeOnTheLane(const QString& path, const DecodedPage& page);

    std::vector<DecodedPage> images_; // the control's image buffer
};

} // namespace folvane
