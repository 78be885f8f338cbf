/*
 * Draws pages of known English text into an image and records the box of each word drawn, so that
 * recognised text can be compared with what is really there. Words come in order from one fixed
 * passage and are set line by line on an upright grey page; turning, reduction to one bit and the
 * resolution are applied afterwards. The word boxes are turned along with the image, so they fit
 * the page that is returned. Corpus layouts depend on nothing but the page index, which makes them
 * repeatable.
 */
#include "TextPages.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <QTransform>

namespace folvane::test {
namespace {

const QStringList& SampleWords() {
    static const QStringList words =
        QString("The committee met on Thursday morning to review the annual budget and the "
                "proposals for the new library building. Several members asked whether the "
                "garden behind the station could be kept open during the summer months, and the "
                "treasurer explained that the accounts would be published before the end of "
                "October. A letter from the county council was read aloud; it thanked the "
                "volunteers for their careful work on the river path and invited everyone to "
                "the opening of the market square. Questions about parking, lighting and the "
                "school bus were answered by the secretary, who promised a written report. "
                "The meeting closed with a short discussion of the winter concert, which will "
                "take place in the old church on the first Saturday of December.")
            .split(' ', Qt::SkipEmptyParts);
    return words;
}

} // namespace

QString SampleWord(int index) {
    // The remainder makes the passage repeat without end; the index must not be negative, since
    // the remainder would then be negative too.
    const QStringList& words = SampleWords();
    return words[index % static_cast<int>(words.size())];
}

TextPage RenderTextPage(const TextPageLayout& layout) {
    const int width = static_cast<int>(layout.widthInches * layout.dpi);
    const int height = static_cast<int>(layout.heightInches * layout.dpi);
    QImage upright(width, height, QImage::Format_Grayscale8);
    upright.fill(255);
    TextPage page;
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the image is copied or turned.
        QPainter painter(&upright);
        QFont font(layout.family);
        // A point is 1/72 inch: 12 points at 300 dpi give 50 pixels, rounded to the nearest.
        font.setPixelSize(static_cast<int>(layout.pointSize * layout.dpi / 72.0 + 0.5));
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QFontMetricsF metrics(font, &upright);
        const double margin = layout.dpi * 0.75;
        const double lineStep = metrics.lineSpacing() * 1.3;
        const double space = metrics.horizontalAdvance(' ');
        double x = margin;
        double baseline = margin + metrics.ascent();
        for (int i = 0; i < layout.wordCount; ++i) {
            const QString word = SampleWord(layout.firstWord + i);
            const double advance = metrics.horizontalAdvance(word);
            // The second test keeps a word wider than the whole line from leaving an empty line
            // before it.
            if (x + advance > width - margin && x > margin) {
                x = margin;
                baseline += lineStep;
            }
            // A full page ends the loop early, so the page may hold fewer words than the layout
            // asks for.
            if (baseline + metrics.descent() > height - margin) {
                break;
            }
            painter.drawText(QPointF(x, baseline), word);
            page.words.push_back(DrawnWord{word, QRectF(x, baseline - metrics.ascent(), advance,
                                                        metrics.ascent() + metrics.descent())});
            x += advance + space;
        }
    }
    QImage image = upright;
    if (layout.quarterTurn) {
        const QTransform turn = QTransform().rotate(90);
        image = upright.transformed(turn);
        // A point (x, y) of the upright page lands at (height - y, x).
        for (DrawnWord& word : page.words) {
            const QRectF b = word.box;
            // The bottom left corner becomes the top left one, and width and height change places:
            // on a page 3300 high, a box at (225, 225) sized 100 by 60 moves to (3015, 225), sized
            // 60 by 100.
            word.box = QRectF(height - b.bottom(), b.left(), b.height(), b.width());
        }
    }
    if (layout.oneBit) {
        image = image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    }
    const int dotsPerMeter = static_cast<int>(layout.dpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    page.image = image;
    return page;
}

TextPageLayout CorpusPageLayout(int index) {
    static const std::vector<QString> families = {"DejaVu Serif", "Nimbus Sans", "Nimbus Roman",
                                                  "DejaVu Sans",  "URW Bookman", "C059"};
    static const std::vector<double> sizes = {10, 12, 11, 14};
    TextPageLayout layout;
    // Six fonts against four sizes repeat together after 12 pages; page 5 gets the sixth font at
    // 12 points, in one bit, turned, starting at word 185.
    layout.family = families[static_cast<std::size_t>(index) % families.size()];
    layout.pointSize = sizes[static_cast<std::size_t>(index) % sizes.size()];
    layout.oneBit = index % 2 == 1;
    layout.quarterTurn = index == 5;
    layout.firstWord = 37 * index;
    layout.wordCount = 400;
    return layout;
}

} // namespace folvane::test
