// The strip for long documents: its size control and grid, the selected page kept in view, pages
// marked for the commands that take several, and the order commands.
#include "ScriptedPrompts.h"
#include "app/TFormScan.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace folvane {
namespace {

// Each test gets its own window with an empty settings folder. Pages are told apart only by their
// pixel widths, so a list of widths shows the order, the deletions and the turns at once.
class LongStrip : public ::testing::Test {
protected:
    void SetUp() override {
        // The path counts only for QSettings objects created after the call, so it has to be set
        // before the window is built.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.file("config").string()));
        window = std::make_unique<TFormScan>(values, prompts);
        window->resize(900, 600);
        window->show();
        strip = window->EN1;
    }
    // Pages told apart by their widths, 10 + their position.
    void addPages(int count) {
        for (int i = 0; i < count; ++i) {
            window->document().deliverPage(DecodedPage{test::RandomOneBitPage(10 + i, 40, 1)},
                                           PagePlace::End);
        }
    }
    std::vector<int> widths() const {
        std::vector<int> all;
        for (int i = 0; i < window->document().count(); ++i) {
            all.push_back(window->document().imageWidth(i));
        }
        return all;
    }
    bool inView(int row) const {
        // Intersection is enough here: a page that is cut off at the edge of the strip still
        // counts as in view.
        return strip->viewport()->rect().intersects(
            strip->visualRect(window->document().index(row)));
    }
    void click(int row, Qt::KeyboardModifiers modifiers = {}) {
        // Item rectangles are in viewport coordinates, which is why the mouse events go to the
        // viewport and not to the strip itself. The row must already be scrolled into view, or its
        // centre lies outside the viewport.
        const QPoint at = strip->visualRect(window->document().index(row)).center();
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, modifiers, at);
    }

    test::TempDir dir;
    SettingsValues values;
    test::ScriptedPrompts prompts;
    std::unique_ptr<TFormScan> window;
    ThumbnailView* strip = nullptr;
};

TEST_F(LongStrip, TheSelectedPageStaysInViewWhenTheWindowChangesSize) {
    addPages(60);
    for (const int size : {100, 40}) {
        strip->setSizePercent(size);
        // Both thumbnail sizes start from the same window size, and the events are processed so
        // that the new layout exists before row 38 is scrolled to.
        window->resize(900, 600);
        QApplication::processEvents();
        window->document().selectPage(38);
        strip->scrollTo(window->document().index(38));
        for (const QSize to : {QSize(700, 450), QSize(1200, 800), QSize(640, 380)}) {
            window->resize(to);
            QTest::qWait(20);
            EXPECT_TRUE(inView(38)) << size << "% at " << to.width() << " x " << to.height();
        }
    }
}

TEST_F(LongStrip, SmallThumbnailsWrapIntoAGridOfDozensOfPages) {
    addPages(100);
    auto* slider = window->findChild<QSlider*>("StripSize");
    ASSERT_NE(slider, nullptr);
    EXPECT_FALSE(strip->isGrid());
    slider->setValue(ThumbnailView::kSmallestSize);
    EXPECT_TRUE(strip->isGrid());
    QApplication::processEvents();
    int shown = 0;
    for (int row = 0; row < 100; ++row) {
        // Only thumbnails that lie wholly inside the viewport are counted, a stricter test than
        // inView makes.
        shown +=
            strip->viewport()->rect().contains(strip->visualRect(window->document().index(row)))
                ? 1
                : 0;
    }
    EXPECT_GE(shown, 24);
    // Ctrl+wheel over the strip makes them larger again, and the control follows.
    QWheelEvent wheel(QPointF(50, 50), strip->viewport()->mapToGlobal(QPointF(50, 50)), {},
                      QPoint(0, 240), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip->viewport(), &wheel);
    // A wheel notch is 120 units of angle, so the 240 sent above is two notches, and the size
    // grows by ten for each.
    EXPECT_EQ(strip->sizePercent(), ThumbnailView::kSmallestSize + 20);
    EXPECT_EQ(slider->value(), strip->sizePercent());
    slider->setValue(100);
    EXPECT_FALSE(strip->isGrid());
}

TEST_F(LongStrip, MarkedPagesAreTurnedDeletedAndMovedTogether) {
    addPages(6);
    click(1);
    click(3, Qt::ControlModifier);
    EXPECT_EQ(strip->markedRows(), (std::vector<int>{1, 3}));
    // The range runs from the last clicked row, 3, to row 5 and is added to the marks, so row 1
    // stays marked although it lies outside the range.
    click(5, Qt::ShiftModifier);
    EXPECT_EQ(strip->markedRows(), (std::vector<int>{1, 3, 4, 5}));
    click(4, Qt::ControlModifier); // off again
    EXPECT_EQ(strip->markedRows(), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(window->document().selectedIndex(), 5); // what the single-page commands read

    window->SpeedButton4->click();
    // The pages are 40 high, so a quarter turn gives each marked page a width of 40 and leaves
    // rows 0, 2 and 4 alone.
    EXPECT_EQ(widths(), (std::vector<int>{10, 40, 12, 40, 14, 40}));
    window->SpeedButton3->click();
    EXPECT_EQ(widths(), (std::vector<int>{10, 11, 12, 13, 14, 15}));

    // A drag of a marked page takes the others with it, to where it ends.
    const QPoint from = strip->visualRect(window->document().index(3)).center();
    const QPoint to = strip->visualRect(window->document().index(0)).center();
    QTest::mousePress(strip->viewport(), Qt::LeftButton, {}, from);
    // A short move of 20 pixels comes first, more than Qt's default drag distance of 10, before
    // the jump to the first row.
    QTest::mouseMove(strip->viewport(), from - QPoint(20, 0));
    QTest::mouseMove(strip->viewport(), to);
    QTest::mouseRelease(strip->viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(widths(), (std::vector<int>{11, 13, 15, 10, 12, 14}));

    prompts.answers = {Prompts::Answer::Ok};
    window->SpeedButton6->click();
    EXPECT_EQ(prompts.questions.size(), 1); // one question for all of them
    // The marks went along with the dragged pages: the ones deleted are 11, 13 and 15, now in rows
    // 0 to 2.
    EXPECT_EQ(widths(), (std::vector<int>{10, 12, 14}));
    EXPECT_EQ(window->Label3->text(), "3 Page Document");

    // A plain click starts again with one page.
    click(0);
    EXPECT_EQ(strip->markedRows(), (std::vector<int>{0}));
}

TEST_F(LongStrip, InterleaveAndReverseOrderFromTheStripsMenu) {
    addPages(6);
    const auto run = [this](const QString& text) {
        for (QAction* action : window->PopupMenu1->actions()) {
            if (action->text() == text) {
                action->trigger();
            }
        }
    };
    run("Interleave");
    // The first half is taken forwards and the second half backwards, in turn: 10, 11, 12 and 15,
    // 14, 13 give 10, 15, 11, 14, 12, 13.
    EXPECT_EQ(widths(), (std::vector<int>{10, 15, 11, 14, 12, 13}));
    run("Reverse order");
    EXPECT_EQ(widths(), (std::vector<int>{13, 12, 14, 11, 15, 10}));
}

} // namespace
} // namespace folvane
