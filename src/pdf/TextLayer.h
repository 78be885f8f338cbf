#pragma once

#include "PageText.h"
#include "PdfObjects.h"
#include "PdfWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace folvane {

// The codes a document's hidden text is shown with: every distinct character gets a two-byte
// code of its own in the order it is first met, and the font's ToUnicode map gives each code's
// character back, so copying and searching give the recognised text whatever its script.
class TextLayerCodes {
public:
    std::uint16_t codeFor(char32_t character);
    // The character of code i + 1 (code 0 is the font's empty .notdef glyph).
    const std::vector<char32_t>& characters() const { return characters_; }

private:
    std::unordered_map<char32_t, std::uint16_t> codes_;
    std::vector<char32_t> characters_;
};

// The name the pages' resources give the text layer's font.
inline constexpr const char* kTextLayerFontResource = "tf1";
// How many objects the text layer's font is made of.
inline constexpr std::int32_t kTextLayerFontObjects = 6;

// Content operators that lay the page's recognised words over its image where the image is
// drawn, invisible (render mode 3): each word on its line's baseline, as high as the line and
// stretched to its box, a space between words, lines in the order given. Empty for a page
// without words. The text's pixels are those of the image the page was placed from.
std::string TextLayerContent(const PageText& text, const ImagePlacement& placement,
                             TextLayerCodes& codes);

// The text layer's font as objects to be numbered `first` to `first` + 5, the font the
// resources name first: a composite font whose every code draws one empty glyph of an embedded
// TrueType program, with a ToUnicode map of the codes given out.
std::vector<std::unique_ptr<TPdfObject>> MakeTextLayerFont(const TextLayerCodes& codes,
                                                           std::int32_t first);

// The embedded font program: two empty glyphs (.notdef and the one every code shows), each half
// an em wide.
std::vector<std::uint8_t> GlyphlessTrueTypeFont();

// The characters of UTF-8 text; a malformed sequence gives U+FFFD.
std::u32string DecodeUtf8(const std::string& text);

} // namespace folvane
