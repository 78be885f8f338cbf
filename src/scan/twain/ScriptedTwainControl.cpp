/*
 * Records and replays instead of scanning: each non-const override appends a line to `calls`, and
 * acquire plays `script` on the caller's stack, emitting a signal per event. `values` is the
 * shared state: property writes, opening and closing the data source and scripted failures store
 * into it, and read answers from it. An image goes to the file the properties name or into
 * `images_` for a later saveImage, so transferMode and fileName have to be set before acquire.
 */
#include "ScriptedTwainControl.h"

#include "TransferFile.h"

namespace folvane {

void ScriptedTwainControl::writeOnTheLane(const QString& path, const DecodedPage& page) {
    // Written in its turn after the reads posted before, and waited for, so that the file is
    // complete when the control goes on, as the real control has it.
    std::optional<TwainError> failed;
    transferLane().runAndWait([&] {
        try {
            WriteBitmapFile(path, page);
        } catch (const TwainError& error) {
            // Carried out of the lane's work, so that the throw happens in the caller of acquire
            // or saveImage.
            failed = error;
        }
    });
    if (failed) {
        throw *failed;
    }
}

ScriptedTwainControl::ScriptedTwainControl(QObject* parent) : TTwainControl(parent) {}

void ScriptedTwainControl::write(TwainProperty property, const QVariant& value) {
    calls << QString("write %1 %2").arg(PropertyName(property), value.toString());
    values[property] = value;
}

QVariant ScriptedTwainControl::read(TwainProperty property) const {
    // An unset errorText must read as empty: the default 0 would come out of readText as "0".
    return values.value(property,
                        property == TwainProperty::errorText ? QVariant(QString()) : QVariant(0));
}

void ScriptedTwainControl::startDevice() {
    calls << "startDevice";
}

void ScriptedTwainControl::selectSource() {
    calls << "selectSource";
}

QString ScriptedTwainControl::getSourceName(int index) {
    calls << QString("getSourceName %1").arg(index);
    return sourceNames.value(index);
}

void ScriptedTwainControl::acquire() {
    calls << "acquire";
    // Thrown before the script is touched: its events stay queued and acquisitionEnded is not
    // emitted.
    if (acquireFails) {
        throw TwainError("the source could not be enabled");
    }
    while (!script.empty()) {
        // Taken off the queue before any signal, so events a handler appends to `script` are
        // played in this same run.
        Event event = std::move(script.front());
        script.pop_front();
        if (auto* page = std::get_if<DecodedPage>(&event)) {
            if (values.value(TwainProperty::transferMode).toInt() == 2) {
                writeOnTheLane(values.value(TwainProperty::fileName).toString(), *page);
            } else {
                // Replaces the buffer, so only index 0 is ever valid; after three scripted images
                // the third is left.
                images_ = {std::move(*page)};
            }
            emit OnPostScan(this, 0);
        } else {
            const auto& failure = std::get<Failure>(event);
            // Stored before the signal, so that the handler can already read the reason.
            values[TwainProperty::errorCode] = failure.errorCode;
            values[TwainProperty::errorText] = failure.errorText;
            emit OnPostScan(this, 1);
        }
    }
    emit acquisitionEnded(false);
}

void ScriptedTwainControl::useSource(const QString& name) {
    calls << "useSource " + name;
}

void ScriptedTwainControl::setSourceOption(const QString& name, const QVariant& value) {
    calls << QString("setSourceOption %1=%2").arg(name, value.toString());
}

void ScriptedTwainControl::saveImage(int index, const QString& fileName) {
    calls << QString("saveImage %1 %2").arg(index).arg(fileName);
    if (index < 0 || static_cast<std::size_t>(index) >= images_.size()) {
        throw TwainError("no image to save");
    }
    writeOnTheLane(fileName, images_[static_cast<std::size_t>(index)]);
}

void ScriptedTwainControl::openDataSource() {
    calls << "openDataSource";
    values[TwainProperty::dataSourceOpen] = 1;
}

void ScriptedTwainControl::closeDataSource() {
    calls << "closeDataSource";
    values[TwainProperty::dataSourceOpen] = 0;
}

void ScriptedTwainControl::setImageLayout(float left, float top, float right, float bottom) {
    calls << QString("setImageLayout %1 %2 %3 %4").arg(left).arg(top).arg(right).arg(bottom);
}

QStringList ScriptedTwainControl::writes() const {
    QStringList only;
    for (const QString& call : calls) {
        if (call.startsWith("write ")) {
            // Drops the six characters of "write ": "write resolution 200" gives "resolution 200".
            only << call.mid(6);
        }
    }
    return only;
}

} // namespace folvane
