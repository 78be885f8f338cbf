#pragma once

#include "codecs/PageImageView.h"
#include "pdf/PageParams.h"
#include "pdf/PageText.h"

#include <cstdint>
#include <memory>
#include <string>

namespace folvane {

// A page's identity: stays with the page through insertions, deletions, turns and moves, and is
// never given to another page in the same run.
using PageId = std::uint64_t;

// One page as the document, its journal and its recovery all know it: its id, its stored pixels
// (a file in the session folder, or none when they are not or could never be written), their
// size and layout before the turns, the quarter turns clockwise to apply to them, its record, and
// the text recognised on these pixels as turned now (none until it is; new pixels or a turn drop
// it, since its boxes no longer fit).
struct PageDescription {
    PageId id = 0;
    std::string file;       // empty: the pixels are not stored
    std::int32_t width = 0; // of the stored pixels, before the turns
    std::int32_t height = 0;
    PixelLayout layout = PixelLayout::OneBit;
    int turns = 0; // 0 to 3
    PageParams params;
    std::shared_ptr<const PageText> text = nullptr;

    bool hasPixels() const { return width > 0 && height > 0; }
};

} // namespace folvane
