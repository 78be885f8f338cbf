/*
 * Shows how far the running scan is and lets the user stop it. After follow() has connected a
 * path, each progress report shows the panel and notes the reporting path in scanning_, the one
 * that Stop cancels. The end of a scan clears scanning_ and hides the panel again.
 */
#include "ScanProgressPanel.h"

#include "scan/common/ScanPath.h"
#include "scan/common/ScanTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace folvane {

ScanProgressPanel::ScanProgressPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("ScanProgress");
    label_ = new QLabel(this);
    label_->setObjectName("ScanProgressText");
    // Room for the longest page number likely, so that the text is never cut as it grows.
    label_->setMinimumWidth(label_->fontMetrics().horizontalAdvance(ScanningPageText(9999)));
    bar_ = new QProgressBar(this);
    bar_->setObjectName("ScanProgressBar");
    bar_->setTextVisible(false);
    bar_->setFixedWidth(120);
    stop_ = new QPushButton("Stop", this);
    stop_->setObjectName("ScanStop");
    stop_->setToolTip("Stop scanning; the pages scanned so far are kept");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    layout->addWidget(stop_);
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (scanning_ != nullptr) {
            stop_->setEnabled(false); // one cancel is enough; the end hides the panel
            scanning_->cancel();
        }
    });
    hide();
}

// Call it once per path: a second call would connect the same signals twice.
void ScanProgressPanel::follow(ScanPath& path) {
    connect(&path, &ScanPath::progress, this,
            [this, &path](int page, int percent) { showProgress(path, page, percent); });
    connect(&path, &ScanPath::scanEnded, this, [this] { scanEnded(); });
}

QString ScanProgressPanel::text() const {
    return label_->text();
}

void ScanProgressPanel::showProgress(ScanPath& path, int page, int percent) {
    // True for the first report after an end, or when another path takes over. Later reports leave
    // the button alone, so a pressed Stop stays disabled until the scan ends.
    if (scanning_ != &path) {
        scanning_ = &path;
        stop_->setEnabled(true);
    }
    label_->setText(ScanningPageText(page));
    if (percent < 0) {
        bar_->setRange(0, 0); // busy
    } else {
        // Set again each time, as an earlier report without a percentage may have left the range
        // at 0 to 0.
        bar_->setRange(0, 100);
        bar_->setValue(percent);
    }
    show();
}

void ScanProgressPanel::scanEnded() {
    scanning_ = nullptr;
    hide();
}

} // namespace folvane
