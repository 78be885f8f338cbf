// The page shown large: what the worker draws of a page, and the viewer's keys and buttons.
#include "app/PageViewer.h"

#include "ScriptedPrompts.h"
#include "app/PageRendering.h"
#include "app/TFormScan.h"
#include "support/PdfTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// A 4 x 2 one-bit page: the left half ink, the right half paper.
PageImage HalfInk() {
    // The size is 4 by 2 so that the cases below can halve it to whole pixels or shrink it to a
    // single one.
    PageImage page(4, 2, PixelLayout::OneBit);
    for (std::int32_t y = 0; y < 2; ++y) {
        // In binary 0x3f is 00111111 with the leftmost column in the highest bit; the low four
        // bits lie past the width of 4 and show nothing.
        page.row(y)[0] = 0x3f; // bits 1 are paper: columns 0, 1 ink, 2, 3 paper
    }
    return page;
}

// Lists the pixels row by row from the top left. The alpha is forced to opaque because qRgb makes
// opaque values, and an image without meaningful alpha would otherwise compare unequal.
std::vector<QRgb> Pixels(const QImage& image) {
    std::vector<QRgb> pixels;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            pixels.push_back(image.pixel(x, y) | 0xff000000u);
        }
    }
    return pixels;
}

TEST(PageRendering, ShrunkPixelsAverageEnlargedOnesAreBlocksAndOffThePageIsGrey) {
    const QRgb ink = qRgb(0, 0, 0);
    const QRgb paper = qRgb(255, 255, 255);
    // Four ink pixels at 0 and four paper pixels at 255 average 127.5, which is cut to 127 and not
    // rounded up.
    const QRgb grey = qRgb(127, 127, 127);
    const QRgb off = kViewerGrey;
    // The source is in page pixels and the target in output pixels, so their ratio sets the scale:
    // 4 x 2 into 2 x 1 is a half.
    struct Case {
        const char* what;
        QRectF source;
        QSize target;
        std::vector<QRgb> expected;
    };
    // The last case asks for columns 2 to 5 of a page that ends after column 3: two columns are
    // paper, the other two lie off the page, and both rows fold into one.
    const Case cases[] = {
        {"as it is", {0, 0, 4, 2}, {4, 2}, {ink, ink, paper, paper, ink, ink, paper, paper}},
        {"halved", {0, 0, 4, 2}, {2, 1}, {ink, paper}},
        {"a quarter, ink and paper mixed", {0, 0, 4, 2}, {1, 1}, {grey}},
        {"doubled, the middle columns",
         {1, 0, 2, 1},
         {4, 2},
         {ink, ink, paper, paper, ink, ink, paper, paper}},
        {"beyond the right edge", {2, 0, 4, 2}, {4, 1}, {paper, paper, off, off}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pixels(RenderPageRegion(HalfInk(), c.source, c.target)), c.expected) << c.what;
    }
    // Colour pages keep blue, green, red in their places.
    PageImage colour(1, 1, PixelLayout::Bgr24);
    // Three different values make a swap of red and blue show up, which a grey pixel would hide.
    colour.row(0)[0] = 10; // blue
    colour.row(0)[1] = 20;
    colour.row(0)[2] = 30; // red
    EXPECT_EQ(Pixels(RenderPageRegion(colour, {0, 0, 1, 1}, {2, 2})),
              std::vector<QRgb>(4, qRgb(30, 20, 10)));
}

// Holds a shown window with three pages, the first selected. Members are destroyed in reverse
// order, so the window goes before the prompts, settings and folder it was built with.
class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        // The path counts for QSettings objects made after this call, so it is set before the
        // window is built and keeps the user's own settings out of the test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.file("config").string()));
        window = std::make_unique<TFormScan>(values, prompts);
        window->resize(900, 700);
        window->show();
        // The pages are 400, 500 and 600 wide and all 600 tall, so a width tells which page is
        // meant and whether it was turned.
        for (unsigned i = 0; i < 3; ++i) {
            window->document().deliverPage(
                DecodedPage{test::RandomColourPage(400 + 100 * static_cast<int>(i), 600, i)},
                PagePlace::End);
        }
        window->document().selectPage(0);
        // A borrowed pointer, good only while the window lives.
        viewer = window->viewer;
    }
    // Waits up to ten seconds for the drawing to end while events keep being handled. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    void drawn() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !viewer->drawing(); }, 10000));
    }

    test::TempDir dir;
    SettingsValues values;
    test::ScriptedPrompts prompts;
    std::unique_ptr<TFormScan> window;
    PageViewer* viewer = nullptr;
};

// One long session in which each step starts from the state the last one left, so the order of the
// steps matters.
TEST_F(Viewer, OpensOnTheSelectedPageAndZoomsPansAndTurnsThePage) {
    // The list has the focus before the viewer opens, so that the last line can check that closing
    // gives it back.
    window->EN1->setFocus();
    QTest::keyClick(window->EN1, Qt::Key_Return);
    ASSERT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->fitted());
    drawn();
    EXPECT_FALSE(viewer->drawn().isNull());
    const double fit = viewer->scale();
    EXPECT_LT(fit * 600, viewer->height()); // the whole page is in view

    // One step in multiplies the scale by 1.25 and one step out divides by it, so the pair must
    // come back to the fitted scale.
    QTest::keyClick(viewer, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(viewer->scale(), fit * 1.25);
    EXPECT_FALSE(viewer->fitted());
    QTest::keyClick(viewer, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(viewer->scale(), fit);
    viewer->actualSize();
    // Actual size is one page pixel to one screen pixel: on a display with a ratio of 2 the scale
    // has to be 0.5.
    EXPECT_DOUBLE_EQ(viewer->scale() * viewer->devicePixelRatioF(), 1.0);
    drawn();

    // Dragging the page to the left shows more of its right.
    const QPointF before = viewer->centre();
    const QPoint middle = viewer->rect().center();
    QTest::mousePress(viewer, Qt::LeftButton, {}, middle);
    QTest::mouseMove(viewer, middle - QPoint(40, 0));
    QTest::mouseRelease(viewer, Qt::LeftButton, {}, middle - QPoint(40, 0));
    EXPECT_GT(viewer->centre().x(), before.x());

    QTest::keyClick(viewer, Qt::Key_PageDown);
    EXPECT_EQ(window->document().selectedIndex(), 1);
    EXPECT_TRUE(viewer->fitted()); // a new page comes in whole
    QTest::keyClick(viewer, Qt::Key_PageUp);
    EXPECT_EQ(window->document().selectedIndex(), 0);

    // The first page is 400 x 600, so a quarter turn makes it 600 wide.
    viewer->rotateRightButton->click();
    EXPECT_EQ(window->document().imageWidth(0), 600);
    // The answer is laid ready before the click, because deleting asks first.
    prompts.answers = {Prompts::Answer::Ok};
    viewer->deleteButton->click();
    EXPECT_EQ(window->document().count(), 2);
    EXPECT_EQ(window->Label3->text(), "2 Page Document");
    EXPECT_TRUE(viewer->isVisible()); // on the page that took its place

    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_TRUE(window->EN1->hasFocus());
}

TEST_F(Viewer, ADoubleClickOpensThePageClickedOn) {
    const QModelIndex second = window->document().index(1);
    // visualRect answers in the coordinates of the viewport, so the click goes to the viewport and
    // not to the list itself.
    const QPoint at = window->EN1->visualRect(second).center();
    QTest::mouseDClick(window->EN1->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(viewer->isVisible());
    // The fixture selected page 0, so 1 can only come from the double click.
    EXPECT_EQ(window->document().selectedIndex(), 1);
    window->document().clear();
    EXPECT_FALSE(viewer->isVisible()); // nothing left to show
}

} // namespace
} // namespace folvane
