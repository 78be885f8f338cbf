// Rules of the window stated as results: which way each rotate button turns a page, and where
// centring the selected thumbnail scrolls the strip.

#include "ScriptedPrompts.h"
#include "app/TFormScan.h"
#include "support/TestSupport.h"

#include <QScrollBar>
#include <QSettings>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// Rotate Left is a quarter turn counter-clockwise: the pixel at column x, row y of a page W wide
// goes to column y, row W - 1 - x. Rotate Right is clockwise: to column H - 1 - y, row x.
TEST(PageRules, EachRotateButtonTurnsItsOwnWay) {
    const test::TempDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir.file("config").string()));
    SettingsValues values;
    test::ScriptedPrompts prompts;
    TFormScan window(values, prompts);
    const struct {
        const char* button;
        int column, row; // where the marked corner pixel (0, 0) of a 3 x 2 page goes
    } cases[] = {{"Rotate Left", 0, 2}, {"Rotate Right", 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        window.document().clear();
        PageImage page(3, 2, PixelLayout::Bgr24);
        std::fill(page.pixels().begin(), page.pixels().end(), std::uint8_t{255});
        page.row(0)[0] = page.row(0)[1] = page.row(0)[2] = 0; // black at column 0, row 0
        window.document().deliverPage(DecodedPage{page, 200, 200}, PagePlace::End);
        window.document().selectPage(0);
        (std::string_view(c.button) == "Rotate Left" ? window.SpeedButton3 : window.SpeedButton4)
            ->click();
        const PageImage& turned = *window.document().pageImage(0);
        ASSERT_EQ(turned.width(), 2);
        ASSERT_EQ(turned.height(), 3);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 2; ++x) {
                const bool black = turned.row(y)[3 * x] == 0;
                EXPECT_EQ(black, x == c.column && y == c.row) << x << ", " << y;
            }
        }
    }
}

// Centring scrolls the strip to the thumbnail's left edge in the layout minus half of what the
// view shows besides it, (client width - thumbnail width) div 2, within the scroll range.
TEST(PageRules, CentringPutsTheSelectedThumbnailInTheMiddle) {
    PageDocument document;
    for (int i = 0; i < 30; ++i) {
        document.deliverPage(DecodedPage{PageImage(8, 10, PixelLayout::OneBit), 200, 200},
                             PagePlace::End);
    }
    ThumbnailView view(document);
    view.resize(500, 200);
    view.setThumbnailSize(QSize(80, 100));
    view.show();
    QScrollBar* bar = view.horizontalScrollBar();
    for (int selected : {0, 12, 29}) {
        SCOPED_TRACE(selected);
        bar->setValue(0);
        document.selectPage(selected);
        const QRect cell = view.visualRect(document.index(selected));
        const int layoutLeft = cell.left() + bar->value();
        const int wanted = std::clamp(layoutLeft - (view.viewport()->width() - cell.width()) / 2,
                                      bar->minimum(), bar->maximum());
        bar->setValue(0);
        view.centreSelectedPage();
        EXPECT_EQ(bar->value(), wanted);
    }
    EXPECT_GT(bar->maximum(), 0); // the strip is wider than the view
}

} // namespace
} // namespace folvane
