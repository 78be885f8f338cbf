#pragma once

#include "codecs/PageImageView.h"
#include "pdf/PageParams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace folvane {

// A point of a page image in pixels, y down from the top row.
struct TextPoint {
    double x = 0;
    double y = 0;

    bool operator==(const TextPoint&) const = default;
};

// One recognised word: its text (UTF-8) and its box in the pixels of the page image.
struct TextWord {
    std::string text;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0; // one past the last column
    std::int32_t bottom = 0;

    bool operator==(const TextWord&) const = default;
};

// A line of words in reading order. The baseline runs from `baselineStart` to `baselineEnd` in
// the direction the line reads, so a line turned with its page keeps its own direction.
struct TextLine {
    TextPoint baselineStart;
    TextPoint baselineEnd;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::vector<TextWord> words;

    bool operator==(const TextLine&) const = default;
};

// The text recognised on a page image of `width` x `height` pixels, lines in reading order.
struct PageText {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<TextLine> lines;

    bool operator==(const PageText&) const = default;
};

// Recognises the text of a page's pixels for the invisible layer over its image.
using PageRecogniser =
    std::function<PageText(const PageImageView& pixels, const PageParams& params)>;

} // namespace folvane
