#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace folvane {

class ScanPath;
struct ScanEnd;

// "Scanning page N" with a bar for the page and a Stop button, shown while a path scans. The
// bar is busy when the scanner does not say how long the page is.
class ScanProgressPanel : public QWidget {
    Q_OBJECT
public:
    explicit ScanProgressPanel(QWidget* parent = nullptr);

    // Follows the path's scans; Stop cancels the scan of the path that reported last.
    void follow(ScanPath& path);

    QProgressBar& bar() const { return *bar_; }
    QPushButton& stopButton() const { return *stop_; }
    QString text() const;

private:
    void showProgress(ScanPath& path, int page, int percent);
    void scanEnded();

    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* stop_;
    ScanPath* scanning_ = nullptr;
};

} // namespace folvane
