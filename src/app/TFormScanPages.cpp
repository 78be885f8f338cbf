// The main window's page views beyond the strip itself: the header that follows every change
// of the document, the page viewer, the strip's size control and the order commands.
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
}

} // namespace folvane
