#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <vector>

namespace folvane::test {

// A page of known text drawn the way a scanner would see it, for checking recognition.
struct TextPageLayout {
    QString family = "DejaVu Serif";
    double pointSize = 12;
    int dpi = 300;
    double widthInches = 8.5;
    double heightInches = 11;
    bool oneBit = false;      // black and white; else grey
    bool quarterTurn = false; // the sheet turned a quarter clockwise, its text reading downwards
    int firstWord = 0;        // where in the sample text the page begins
    int wordCount = 120;
};

struct DrawnWord {
    QString text;
    QRectF box; // in the pixels of the page as drawn, from the font's ascent to its descent
};

struct TextPage {
    QImage image; // Format_Grayscale8 or Format_Mono, with its resolution recorded
    std::vector<DrawnWord> words;
};

TextPage RenderTextPage(const TextPageLayout& layout);

// Page `index` of the benchmarks' text corpus: six fonts, four sizes, grey and 1-bit pages in
// turn, the sixth turned a quarter, each with 400 words of its own.
TextPageLayout CorpusPageLayout(int index);

// The words of the sample text, in order, repeating.
QString SampleWord(int index);

} // namespace folvane::test
