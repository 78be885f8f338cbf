#pragma once

// What the benchmarks that start the window share: folders of their own for its settings and
// sessions, and prompts that answer without a person.

#include "app/Prompts.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace folvane {

// Offscreen unless a display is asked for, and the window's settings and page sessions in
// `work`: never the user's.
inline void UseOwnFoldersFor(const std::filesystem::path& work) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((work / "config").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((work / "data").string()));
}

// Answers every question with nothing, prints what the window tells, and saves to `target`.
class QuietPrompts final : public Prompts {
public:
    explicit QuietPrompts(std::string target = {}) : target_(std::move(target)) {}
    Answer askOkCancel(QWidget*, const QString&, const QString&) override { return {}; }
    Answer askYesNo(QWidget*, const QString&, const QString&) override { return {}; }
    void tell(QWidget*, const QString& text) override {
        std::fprintf(stderr, "the window says: %s\n", text.toLocal8Bit().constData());
    }
    QString askSaveFile(QWidget*, const QString&) override {
        return QString::fromStdString(target_);
    }
    QString askFolder(QWidget*, const QString&) override { return {}; }
    void openFile(const QString&, std::function<void()>) override {}

private:
    std::string target_;
};

} // namespace folvane
