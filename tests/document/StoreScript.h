#pragma once

// The changes the kill test makes to a document, one by one, the same in the child that is
// killed and in the test that works out what the child's document was after each change.
#include "document/PageDocument.h"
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

// The changes, in order: appends, inserts, turns both ways, deletes, a new image, moves.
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

// The scripts by the name the child is given.
inline const std::vector<std::function<void(PageDocument&)>>& ScriptNamed(const std::string& name) {
    return name == "interleave" ? InterleaveScript() : StoreScript();
}

} // namespace folvane::test
