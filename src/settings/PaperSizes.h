#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace folvane {

// One row of the paper-size list.
struct PaperSize {
    std::string_view itemText;
    std::array<float, 4> scanFrameInches; // left, top, right, bottom
    std::string_view widthInches;
    std::string_view heightInches;
    std::int32_t pdfWidth; // points, upright
    std::int32_t pdfHeight;
};

inline constexpr std::array<PaperSize, 6> kPaperSizes = {{
    {"A4", {0, 0, 8.3f, 11.7f}, "8.3", "11.7", 595, 842},
    {"A5", {0, 0, 5.8f, 8.3f}, "5.8", "8.3", 421, 595},
    {"A3", {0, 0, 11.7f, 16.5f}, "11.7", "16.5", 842, 1190},
    {"Letter  8.5 x 11", {0, 0, 8.5f, 11}, "8.5", "11", 612, 792},
    {"Legal  8.5 x 14", {0, 0, 8.5f, 14}, "8.5", "14", 612, 1008},
    {"Legder 11 x 17", {0, 0, 11, 17}, "11", "17", 792, 1224},
}};

inline constexpr int kLetterPaper = 3;

// The paper's row, or none for an index outside the table.
inline const PaperSize* PaperSizeAt(int index) {
    return index >= 0 && index < static_cast<int>(kPaperSizes.size())
               ? &kPaperSizes[static_cast<std::size_t>(index)]
               : nullptr;
}

struct PdfPageSize {
    std::int32_t width;
    std::int32_t height;
    bool operator==(const PdfPageSize&) const = default;
};

// The PDF page for an image of the given size on the paper of the list index: the paper's
// upright size (612 x 792 when no paper is chosen), turned to landscape for a wide image.
inline PdfPageSize getpdfsize(int paperIndex, std::int32_t imageWidth, std::int32_t imageHeight) {
    PdfPageSize size{612, 792};
    if (const PaperSize* paper = PaperSizeAt(paperIndex)) {
        size = {paper->pdfWidth, paper->pdfHeight};
    }
    if (imageWidth != 0 &&
        static_cast<double>(imageHeight) / static_cast<double>(imageWidth) < 1.0) {
        return {size.height, size.width};
    }
    return size;
}

} // namespace folvane
