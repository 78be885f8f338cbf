// The main window's page views beyond the strip itself: the header that follows every change
// of the document, the page viewer, the strip's size control and the order commands.
#include "PageViewer.h"
#include "TFormScan.h"

namespace folvane {

void TFormScan::setUpPageViews() {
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

    // The order commands, after the strip's own.
    PopupMenu1->addSeparator();
    connect(PopupMenu1->addAction("View page"), &QAction::triggered, viewer, &PageViewer::open);
    connect(PopupMenu1->addAction("Interleave"), &QAction::triggered, this,
            [this] { document_.arrangePages(PageDocument::InterleavedOrder(document_.count())); });
    connect(PopupMenu1->addAction("Reverse order"), &QAction::triggered, this,
            [this] { document_.arrangePages(PageDocument::ReversedOrder(document_.count())); });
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
