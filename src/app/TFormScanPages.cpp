// The main window's page views beyond the strip itself: the header that follows every change
// of the document, the page viewer, the strip's size control and the order commands.
#include "PageViewer.h"
#include "PanelColours.h"
#include "TFormScan.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QSettings>

namespace folvane {

namespace {

// Keeps the window's size and place for the next run, written as the window closes.
class WindowPlace final : public QObject {
public:
    explicit WindowPlace(QWidget& window) : QObject(&window), window_(window) {
        const QByteArray kept = Settings().value(kKey).toByteArray();
        if (!kept.isEmpty()) {
            window.restoreGeometry(kept);
        }
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Close) {
            Settings().setValue(kKey, window_.saveGeometry());
        }
        return false;
    }

private:
    static constexpr const char* kKey = "window/geometry";
    static QSettings Settings() {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Kestu", "folvane");
    }
    QWidget& window_;
};

} // namespace

void TFormScan::setUpPageViews() {
    // The lists show their longest item whole at any window width, and the scanner's name gives
    // way to them rather than run under them.
    for (QComboBox* list : {ComboBox1, ComboBox2}) {
        list->setMinimumWidth(0);
        list->setMaximumWidth(QWIDGETSIZE_MAX);
        list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        list->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    Label2->setMinimumWidth(16);
    Label2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The header's buttons may give up the style's extra width down to their own size.
    const std::pair<QPushButton*, int> narrowest[] = {
        {SpeedButton13, 73}, {SpeedButton7, 65}, {SpeedButton11, 66}};
    for (const auto& [button, width] : narrowest) {
        button->setSizePolicy(QSizePolicy::Preferred, button->sizePolicy().verticalPolicy());
        button->setMinimumWidth(width);
    }
    // Everything on the light panels keeps light colours under a dark desktop theme, buttons and
    // lists too, so that none turns dark on them and the glyphs keep their contrast.
    for (QWidget* onPanel : std::initializer_list<QWidget*>{
             SpeedButton13, SpeedButton7, SpeedButton11, SpeedButton1, SpeedButton12, SpeedButton2,
             ComboBox1, ComboBox2, findChild<QWidget*>("StripSize")}) {
        if (onPanel != nullptr) {
            onPanel->setPalette(PanelPalette(onPanel->palette()));
        }
    }
    // "Document Saved" holds only while the saved document is unchanged.
    const auto changed = [this] {
        if (Label3->text() == "Document Saved") {
            showPageCount();
        }
    };
    connect(&document_, &QAbstractItemModel::dataChanged, this, changed);
    connect(&document_, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&document_, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&document_, &QAbstractItemModel::rowsMoved, this, changed);
    connect(&document_, &QAbstractItemModel::modelReset, this, changed);

    viewer = new PageViewer(document_, centralWidget());
    viewer->hide();
    connect(EN1, &ThumbnailView::pageOpened, viewer, &PageViewer::open);
    connect(viewer, &PageViewer::closed, this, [this] {
        EN1->setFocus();
        if (const auto selected = document_.selectedIndex()) {
            EN1->scrollTo(document_.index(*selected));
        }
    });
    connect(viewer->rotateLeftButton, &QToolButton::clicked, this, &TFormScan::SpeedButton3Click);
    connect(viewer->rotateRightButton, &QToolButton::clicked, this, &TFormScan::SpeedButton4Click);
    connect(viewer->deleteButton, &QToolButton::clicked, this, &TFormScan::SpeedButton6Click);

    new WindowPlace(*this);

    // The order commands, after the strip's own.
    PopupMenu1->addSeparator();
    connect(PopupMenu1->addAction("View page"), &QAction::triggered, viewer, &PageViewer::open);
    connect(PopupMenu1->addAction("Interleave"), &QAction::triggered, this,
            [this] { document_.arrangePages(PageDocument::InterleavedOrder(document_.count())); });
    connect(PopupMenu1->addAction("Reverse order"), &QAction::triggered, this,
            [this] { document_.arrangePages(PageDocument::ReversedOrder(document_.count())); });
}

QString TFormScan::SuggestedFileName() {
    return "Scan " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH-mm") + ".pdf";
}

void TFormScan::turnMarkedPages(bool right) {
    const std::optional<int> selected = document_.selectedIndex();
    for (const int row : EN1->markedRows()) {
        document_.selectPage(row);
        if (right) {
            document_.rotateSelectedRight();
        } else {
            document_.rotateSelectedLeft();
        }
    }
    if (selected) {
        document_.selectPage(*selected);
    }
}

void TFormScan::deleteMarkedPages() {
    const std::vector<int> rows = EN1->markedRows();
    EN1->clearMarks();
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        document_.deletePage(*row); // from the back, so the indexes before stay good
    }
}

} // namespace folvane
