#pragma once

// The changes the kill test makes to a document, one by one, the same in the child that is
// killed and in the test that works out what the child's document was after each change.
#include "document/PageDocument.h"
#include "imaging/JpegReader.h"
#include "support/TestSupport.h"

#include <functional>

namespace folvane::test {

inline DecodedPage ScriptPage(bool oneBit, std::int32_t width, std::int32_t height, unsigned seed,
                              std::int32_t resolution) {
    DecodedPage page;
    page.image =
        oneBit ? RandomOneBitPage(width, height, seed, 10) : RandomColourPage(width, height, seed);
    page.resolutionX = resolution;
    page.resolutionY = resolution + 1;
    return page;
}

// A colour page as loaded from a JPEG file, which the store keeps in the file's own bytes:
// decoded, or left undecoded as the window's loader leaves it.
inline DecodedPage ScriptJpegPage(std::int32_t width, std::int32_t height, unsigned seed,
                                  bool undecoded) {
    auto jpeg = std::make_shared<const ByteBuffer>(RandomColourJpeg(width, height, seed));
    DecodedPage page = ReadJpeg(jpeg->data(), jpeg->size(), 300);
    page.jpeg = std::move(jpeg);
    if (undecoded) {
        page.undecodedWidth = page.image.width();
        page.undecodedHeight = page.image.height();
        page.image = {};
    }
    return page;
}

// The changes, in order: appends, inserts, turns both ways, deletes, a new image, moves, pages
// from JPEG files.
inline const std::vector<std::function<void(PageDocument&)>>& StoreScript() {
    static const std::vector<std::function<void(PageDocument&)>> steps = {
        [](PageDocument& d) { d.deliverPage(ScriptPage(false, 700, 900, 1, 150), PagePlace::End); },
        [](PageDocument& d) {
            d.deliverPage(ScriptPage(true, 2000, 2800, 2, 300), PagePlace::End);
        },
        [](PageDocument& d) {
            d.selectPage(0);
            d.deliverPage(ScriptPage(false, 500, 400, 3, 200), PagePlace::AtSelection);
        },
        [](PageDocument& d) { d.rotateSelectedRight(); },
        [](PageDocument& d) {
            d.deliverPage(ScriptPage(true, 1700, 2200, 4, 600), PagePlace::End);
        },
        [](PageDocument& d) { d.movePage(0, 3); },
        [](PageDocument& d) { d.rotateSelectedLeft(); },
        [](PageDocument& d) { d.deletePage(*d.selectedIndex()); },
        [](PageDocument& d) { d.setPageImage(1, RandomColourPage(640, 480, 5)); },
        [](PageDocument& d) { d.deliverPage(ScriptPage(false, 800, 600, 6, 72), PagePlace::End); },
        [](PageDocument& d) { d.movePage(3, 0); },
        [](PageDocument& d) { d.rotateSelectedRight(); },
        [](PageDocument& d) { d.rotateSelectedRight(); },
        [](PageDocument& d) { d.deletePage(0); },
        [](PageDocument& d) {
            d.selectPage(1);
            d.deliverPage(ScriptPage(true, 1200, 1600, 7, 400), PagePlace::AtSelection);
        },
        [](PageDocument& d) { d.deliverPage(ScriptPage(false, 900, 700, 8, 96), PagePlace::End); },
        [](PageDocument& d) {
            d.selectPage(2);
            d.deliverPage(ScriptJpegPage(600, 800, 9, false), PagePlace::AtSelection);
        },
        [](PageDocument& d) { d.rotateSelectedLeft(); },
        [](PageDocument& d) { d.deliverPage(ScriptJpegPage(500, 300, 10, true), PagePlace::End); },
    };
    return steps;
}

// Duplex scanned by hand: five fronts, then the five backs last to first, then the pages
// interleaved into front, back, front, back.
inline const std::vector<std::function<void(PageDocument&)>>& InterleaveScript() {
    static const std::vector<std::function<void(PageDocument&)>> steps = [] {
        std::vector<std::function<void(PageDocument&)>> all;
        for (unsigned page = 0; page < 10; ++page) {
            all.push_back([page](PageDocument& d) {
                d.deliverPage(ScriptPage(page % 2 == 0, 300 + 8 * static_cast<int>(page), 400,
                                         20 + page, 150),
                              PagePlace::End);
            });
        }
        all.push_back(
            [](PageDocument& d) { d.arrangePages(PageDocument::InterleavedOrder(d.count())); });
        return all;
    }();
    return steps;
}

// Text recognised on a page as it stands now, kept as the window's background recognition keeps
// it: one word over the page.
inline void RecogniseScriptPage(PageDocument& d, int index, const std::string& word) {
    PageText text{d.imageWidth(index), d.imageHeight(index), {}};
    TextLine line{{1, 20}, {90.5, 20.25}, 1, 2, 91, 21, {{word, 1, 2, 91, 21}}};
    text.lines.assign(40, line); // enough for a record that takes several writes
    d.setPageText(d.pageId(index), d.pageRevision(index),
                  std::make_shared<const PageText>(std::move(text)));
}

// Pages recognised as they come, one turned after its text was kept and recognised again.
inline const std::vector<std::function<void(PageDocument&)>>& TextScript() {
    static const std::vector<std::function<void(PageDocument&)>> steps = {
        [](PageDocument& d) {
            d.deliverPage(ScriptPage(false, 700, 500, 31, 150), PagePlace::End);
        },
        [](PageDocument& d) {
            d.deliverPage(ScriptPage(true, 1600, 2000, 32, 300), PagePlace::End);
        },
        [](PageDocument& d) { RecogniseScriptPage(d, 0, "alpha"); },
        [](PageDocument& d) {
            d.deliverPage(ScriptPage(false, 600, 800, 33, 100), PagePlace::End);
        },
        [](PageDocument& d) { RecogniseScriptPage(d, 1, "beta"); },
        [](PageDocument& d) {
            d.selectPage(0);
            d.rotateSelectedRight();
        },
        [](PageDocument& d) { RecogniseScriptPage(d, 0, "gamma"); },
        [](PageDocument& d) { RecogniseScriptPage(d, 2, "delta"); },
    };
    return steps;
}

// The scripts by the name the child is given.
inline const std::vector<std::function<void(PageDocument&)>>& ScriptNamed(const std::string& name) {
    if (name == "text") {
        return TextScript();
    }
    return name == "interleave" ? InterleaveScript() : StoreScript();
}

} // namespace folvane::test
