/*
 * Turns recognised words into invisible PDF text over a page image and builds the font that text
 * needs. TextLayerContent converts each word's pixel box to page points and writes text operators,
 * asking the shared TextLayerCodes for a two-byte code per character. MakeTextLayerFont reads the
 * same TextLayerCodes for the ToUnicode and glyph maps and embeds the program from
 * GlyphlessTrueTypeFont. The font has to be made after the last page's content, since a code given
 * out later would be in neither map. The glyph box constants tie both halves together: words are
 * sized and stretched by the numbers the font declares.
 */
#include "TextLayer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace folvane {
namespace {

// The advance widths in the font program, the DW entry and the stretch in TextLayerContent all
// rest on this number. If they disagreed, words would come out narrower or wider than their boxes.
constexpr int kGlyphWidth = 500; // in thousandths of the font size, every code
constexpr int kAscent = 800;     // the glyph box, in thousandths of the font size
constexpr int kDescent = -200;
constexpr double kAscentShare = kAscent / 1000.0;
constexpr const char* kFontName = "FolvaneText";

// Numbers in content streams: three decimals at most, never the locale's separator.
std::string Fixed(double value) {
    // Infinity and NaN would be written as words, which a content stream cannot hold as a number.
    if (!std::isfinite(value)) {
        value = 0;
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    std::string s(text, result.ptr);
    // Only digits after a point may be trimmed: 12.500 ends as 12.5, and 100.000 ends as 100
    // because the loop stops at the point, which is then dropped too.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') {
            s.pop_back();
        }
        if (s.back() == '.') {
            s.pop_back();
        }
    }
    // A tiny negative such as -0.0002 rounds to -0.000 and is trimmed to -0.
    return s == "-0" ? "0" : s;
}

// Appends the low 16 bits as four digits, highest first: 0x1A gives 001A. Higher bits are dropped,
// so a larger value has to be split first, as Utf16Hex does.
void Hex4(std::string& out, std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kDigits[(value >> shift) & 0xF];
    }
}

// The UTF-16 code units of a character, as upper-case hexadecimal.
std::string Utf16Hex(char32_t character) {
    std::string out;
    if (character >= 0x10000 && character <= 0x10FFFF) {
        // U+1F600 leaves 0xF600 here; its upper bits 0x3D give D83D and its lower ten bits 0x200
        // give DE00, so the result is D83DDE00.
        const std::uint32_t v = character - 0x10000;
        Hex4(out, 0xD800 + (v >> 10));
        Hex4(out, 0xDC00 + (v & 0x3FF));
    } else {
        Hex4(out, character);
    }
    return out;
}

struct Vector {
    double x;
    double y;
};

double Dot(Vector a, Vector b) {
    return a.x * b.x + a.y * b.y;
}

// Big-endian writer for the font tables.
class Bytes {
public:
    void u8(std::uint32_t v) { data.push_back(static_cast<std::uint8_t>(v)); }
    void u16(std::uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void tag(const char* t) {
        for (int i = 0; i < 4; ++i) {
            u8(static_cast<std::uint8_t>(t[i]));
        }
    }
    void zeros(std::size_t n) { data.insert(data.end(), n, 0); }
    std::vector<std::uint8_t> data;
};

// Adds the table up as big-endian 32-bit words, wrapping modulo 2^32. Bytes missing from the last
// word count as 0, so the sum is the same before and after the table is padded to four bytes.
std::uint32_t TableChecksum(const std::vector<std::uint8_t>& table) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < table.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            word = (word << 8) | (i + k < table.size() ? table[i + k] : 0);
        }
        sum += word;
    }
    return sum;
}

std::vector<std::uint8_t> HeadTable() {
    Bytes b;
    b.u32(0x00010000); // version
    b.u32(0x00010000); // font revision
    b.u32(0);          // checksum adjustment, set once the whole font is known
    b.u32(0x5F0F3CF5); // magic
    b.u16(0x000B);     // baseline at y 0, integer scaling, left side bearing at x 0
    b.u16(1000);       // units per em
    b.zeros(16);       // created, modified
    b.u16(0);          // x min
    // The cast keeps the two's complement pattern: -200 is stored as 0xFF38.
    b.u16(static_cast<std::uint16_t>(kDescent));
    b.u16(kGlyphWidth);
    b.u16(kAscent);
    b.u16(0); // mac style
    b.u16(3); // lowest readable size
    b.u16(2); // font direction hint
    b.u16(0); // short offsets in loca
    b.u16(0); // glyph data format
    return b.data;
}

std::vector<std::uint8_t> HheaTable() {
    Bytes b;
    b.u32(0x00010000);
    b.u16(kAscent);
    b.u16(static_cast<std::uint16_t>(kDescent));
    b.u16(0);           // line gap
    b.u16(kGlyphWidth); // advance width max
    b.u16(0);           // min left side bearing
    b.u16(0);           // min right side bearing
    b.u16(0);           // x max extent
    b.u16(1);           // caret slope rise
    b.u16(0);           // caret slope run
    b.u16(0);           // caret offset
    b.zeros(8);         // reserved
    b.u16(0);           // metric data format
    // Has to equal the number of width and bearing pairs in HmtxTable, since a reader takes that
    // table's layout from here.
    b.u16(2);           // horizontal metrics
    return b.data;
}

std::vector<std::uint8_t> MaxpTable() {
    Bytes b;
    b.u32(0x00010000);
    b.u16(2); // glyphs
    b.u16(0); // max points
    b.u16(0); // max contours
    b.u16(0);
    b.u16(0);
    b.u16(2); // max zones
    b.zeros(18);
    return b.data;
}

std::vector<std::uint8_t> HmtxTable() {
    Bytes b;
    for (int glyph = 0; glyph < 2; ++glyph) {
        b.u16(kGlyphWidth);
        b.u16(0);
    }
    return b.data;
}

// Holds one offset more than there are glyphs, the extra one marking the end of the last. Equal
// neighbours mean a glyph without an outline. Two bytes per offset match the short format chosen
// in HeadTable.
std::vector<std::uint8_t> LocaTable() {
    Bytes b;
    b.zeros(6); // three offsets of 0: both glyphs are empty
    return b.data;
}

// A Windows Unicode subtable that maps no character: the glyphs are reached by glyph number.
std::vector<std::uint8_t> CmapTable() {
    Bytes b;
    b.u16(0); // version
    b.u16(1); // subtables
    b.u16(3); // Windows
    b.u16(1); // Unicode BMP
    b.u32(12);
    b.u16(4);  // format
    b.u16(24); // length
    b.u16(0);  // language
    b.u16(2);  // segment count x 2
    b.u16(2);  // search range
    b.u16(0);  // entry selector
    b.u16(0);  // range shift
    // The only segment runs from 0xFFFF to 0xFFFF, the end marker format 4 requires. Its delta of
    // 1 takes 0xFFFF to 0 modulo 65536, so even that code leads to .notdef.
    b.u16(0xFFFF);
    b.u16(0); // reserved pad
    b.u16(0xFFFF);
    b.u16(1); // delta
    b.u16(0); // range offset
    return b.data;
}

std::vector<std::uint8_t> NameTable() {
    const std::string family = kFontName;
    const std::array<std::uint16_t, 4> ids = {1, 2, 4, 6};
    const std::array<std::string, 4> texts = {family, "Regular", family, family};
    Bytes b;
    b.u16(0);
    b.u16(static_cast<std::uint16_t>(ids.size()));
    // The strings begin after the 6-byte header and four 12-byte records: 6 + 12 * 4 = 54.
    b.u16(static_cast<std::uint16_t>(6 + 12 * ids.size()));
    std::size_t offset = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        b.u16(3);
        b.u16(1);
        b.u16(0x409);
        b.u16(ids[i]);
        // Lengths and offsets count bytes, two per character. The family's 11 letters take 22 and
        // Regular takes 14, so the offsets are 0, 22, 36 and 58.
        b.u16(static_cast<std::uint16_t>(2 * texts[i].size()));
        b.u16(static_cast<std::uint16_t>(offset));
        offset += 2 * texts[i].size();
    }
    for (const std::string& text : texts) {
        for (const char c : text) {
            // Widening each byte to 16 bits gives UTF-16 for ASCII, so the texts have to stay
            // ASCII.
            b.u16(static_cast<std::uint8_t>(c));
        }
    }
    return b.data;
}

std::vector<std::uint8_t> PostTable() {
    Bytes b;
    b.u32(0x00030000); // no glyph names
    b.zeros(28);
    return b.data;
}

std::unique_ptr<TPdfObject> NameObject(const char* name) {
    return std::make_unique<TPdfNameObject>(name);
}

std::unique_ptr<TPdfObject> NumberObject(double value) {
    return std::make_unique<TPdfNumericObject>(value);
}

std::unique_ptr<TPdfObject> Ref(std::int32_t number) {
    return std::make_unique<TPdfRefObject>(number, 0);
}

std::unique_ptr<TPdfStreamObject> StreamOf(const std::string& text) {
    return std::make_unique<TPdfStreamObject>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
}

// Writes the CMap that takes codes back to characters. A code is the character's index plus 1, the
// numbering codeFor gives out, so the two have to change together.
std::string ToUnicodeMap(const TextLayerCodes& codes) {
    std::string map = "/CIDInit /ProcSet findresource begin\n"
                      "12 dict begin\n"
                      "begincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n"
                      "/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    const std::vector<char32_t>& characters = codes.characters();
    constexpr std::size_t kPerBlock = 100; // the most one bfchar block may hold
    for (std::size_t first = 0; first < characters.size(); first += kPerBlock) {
        // The last block holds what is left: 250 characters make blocks of 100, 100 and 50.
        const std::size_t count = std::min(kPerBlock, characters.size() - first);
        map += std::to_string(count) + " beginbfchar\n";
        for (std::size_t i = first; i < first + count; ++i) {
            map += '<';
            Hex4(map, static_cast<std::uint32_t>(i + 1));
            map += "> <" + Utf16Hex(characters[i]) + ">\n";
        }
        map += "endbfchar\n";
    }
    map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
    return map;
}

} // namespace

// Finds the character's code, or appends the character and takes the new size as its code, so
// codes start at 1 without gaps: the letters of abca get 1, 2, 3 and 1. The map and the list have
// to grow together, because the font is built from the list alone.
std::uint16_t TextLayerCodes::codeFor(char32_t character) {
    if (const auto found = codes_.find(character); found != codes_.end()) {
        return found->second;
    }
    if (characters_.size() >= 0xFFFE) {
        // Beyond every script a page holds; the rest share the last code's character.
        return static_cast<std::uint16_t>(characters_.size());
    }
    characters_.push_back(character);
    const auto code = static_cast<std::uint16_t>(characters_.size());
    codes_.emplace(character, code);
    return code;
}

std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        std::size_t length = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        }
        // The length is checked before a following byte is read, so a sequence cut off by the end
        // of the text is not read past it. A length of 0 means this byte cannot start a character.
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            // Each following byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
            // 0xE9.
            value = (value << 6) | (s[i + k] & 0x3F);
        }
        // The smallest value each length may encode, indexed by length. Longer forms than needed
        // are refused: C0 80 decodes to 0, which is below 0x80.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid &&
            (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) {
            valid = false;
        }
        if (valid) {
            out += value;
            i += length;
        } else {
            out += U'\uFFFD';
            // Passing over a single byte lets a character right after a broken one still be read:
            // E2 82 41 gives U+FFFD for E2, another for 82, and then the letter A.
            ++i;
        }
    }
    return out;
}

// Converts boxes and baselines to page points first, then measures along and across each line's
// own direction, so slanted lines need no separate case. Characters are entered in codes as they
// are written, so the order of the calls decides the codes.
std::string TextLayerContent(const PageText& text, const ImagePlacement& placement,
                             TextLayerCodes& codes) {
    if (text.width <= 0 || text.height <= 0) {
        return {};
    }
    // Pixels of the image to points of the page, y up; the image's top-left corner lies at
    // (placement.x, paperHeight).
    const double sx = static_cast<double>(placement.width) / text.width;
    const double sy = static_cast<double>(placement.height) / text.height;
    // Pixel row 0 lands on this edge and rows count down from it. For 1000 x 2000 pixels placed as
    // 500 x 1000 points at (0, 0), pixel (100, 200) goes to (50, 900).
    const double top = static_cast<double>(placement.y + placement.height);
    auto toPage = [&](TextPoint p) {
        return Vector{static_cast<double>(placement.x) + p.x * sx, top - p.y * sy};
    };

    std::string out;
    auto show = [&](const std::u32string& characters, Vector origin, Vector along, double width,
                    double size) {
        if (characters.empty() || width <= 0) {
            return;
        }
        // The width the run takes unstretched. Five characters at size 10 take 25 points, so a box
        // 30 points wide is filled at 100 * 30 / 25 = 120 percent.
        const double natural = static_cast<double>(characters.size()) * kGlyphWidth / 1000 * size;
        // The matrix turns the text along the line and sets an absolute origin, so a run does not
        // depend on where the previous one ended. Tz stays in force until changed, so each run
        // sets its own.
        out += Fixed(along.x) + ' ' + Fixed(along.y) + ' ' + Fixed(-along.y) + ' ' +
               Fixed(along.x) + ' ' + Fixed(origin.x) + ' ' + Fixed(origin.y) + " Tm\n" +
               Fixed(100 * width / natural) + " Tz\n<";
        for (const char32_t c : characters) {
            Hex4(out, codes.codeFor(c));
        }
        out += "> Tj\n";
    };

    for (const TextLine& line : text.lines) {
        if (line.words.empty()) {
            continue;
        }
        // The line's direction on the page and the side its letters stand up to.
        const Vector start = toPage(line.baselineStart);
        const Vector end = toPage(line.baselineEnd);
        Vector along{end.x - start.x, end.y - start.y};
        const double length = std::hypot(along.x, along.y);
        // A baseline without length has no direction and cannot be divided by; the line is then
        // taken as running left to right.
        if (length < 1e-6) {
            along = {1, 0};
        } else {
            along = {along.x / length, along.y / length};
        }
        // A quarter turn counterclockwise: along (1, 0) gives up (0, 1). This relies on toPage
        // having turned y upwards.
        const Vector up{-along.y, along.x};
        auto offset = [&](Vector p, Vector axis) {
            return Dot(Vector{p.x - start.x, p.y - start.y}, axis);
        };
        // The line's height above its baseline sets the size, so the letters' boxes cover what
        // was printed from the baseline up.
        auto corners = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
            return std::array<Vector, 4>{toPage({static_cast<double>(l), static_cast<double>(t)}),
                                         toPage({static_cast<double>(r), static_cast<double>(t)}),
                                         toPage({static_cast<double>(l), static_cast<double>(b)}),
                                         toPage({static_cast<double>(r), static_cast<double>(b)})};
        };
        double rise = 0;
        for (const Vector& corner : corners(line.left, line.top, line.right, line.bottom)) {
            rise = std::max(rise, offset(corner, up));
        }
        // A box that does not rise above its baseline gives no usable size, so the whole line is
        // left out.
        if (rise <= 0) {
            continue;
        }
        const double size = rise / kAscentShare;
        out += "/" + std::string(kTextLayerFontResource) + ' ' + Fixed(size) + " Tf\n";

        struct Span {
            double from;
            double to;
        };
        std::vector<Span> spans;
        spans.reserve(line.words.size());
        for (const TextWord& word : line.words) {
            Span span{1e300, -1e300};
            for (const Vector& corner : corners(word.left, word.top, word.right, word.bottom)) {
                // Distance in points from the start of the baseline, negative for a corner that
                // lies before it. Taking all four corners covers the box when the baseline slants.
                const double s = offset(corner, along);
                span.from = std::min(span.from, s);
                span.to = std::max(span.to, s);
            }
            spans.push_back(span);
        }
        // Puts a distance back on the baseline itself, so the words sit on one line whatever the
        // heights of their own boxes.
        auto at = [&](double s) { return Vector{start.x + along.x * s, start.y + along.y * s}; };
        for (std::size_t i = 0; i < line.words.size(); ++i) {
            show(DecodeUtf8(line.words[i].text), at(spans[i].from), along,
                 spans[i].to - spans[i].from, size);
            // The space is stretched to the gap: at size 10 it is 5 points wide, so a gap of 3
            // points gives 60 percent. Words that touch, overlap or run backwards get no space.
            if (i + 1 < line.words.size() && spans[i + 1].from > spans[i].to) {
                show(U" ", at(spans[i].to), along, spans[i + 1].from - spans[i].to, size);
            }
        }
    }
    if (out.empty()) {
        return {};
    }
    // Render mode, font and stretch are text state, which lasts beyond ET until the graphics state
    // is restored.
    return "BT\n3 Tr\n" + out + "ET";
}

// Goes over the same list twice: the directory with checksums and offsets first, then the data.
// The offsets hold only while both passes round table sizes up to four bytes alike.
std::vector<std::uint8_t> GlyphlessTrueTypeFont() {
    struct Table {
        const char* tag;
        std::vector<std::uint8_t> data;
    };
    // In the order of their tags, as the directory lists them.
    std::vector<Table> tables = {
        {"cmap", CmapTable()}, {"glyf", std::vector<std::uint8_t>(4, 0)},
        {"head", HeadTable()}, {"hhea", HheaTable()},
        {"hmtx", HmtxTable()}, {"loca", LocaTable()},
        {"maxp", MaxpTable()}, {"name", NameTable()},
        {"post", PostTable()},
    };
    const auto count = static_cast<std::uint16_t>(tables.size());
    std::uint16_t power = 1;
    std::uint16_t log = 0;
    // Finds the largest power of two not above the count, for the directory's search fields: nine
    // tables give 8 and 3, so the fields are 128, 3 and 144 - 128 = 16.
    while (power * 2 <= count) {
        power *= 2;
        ++log;
    }
    Bytes font;
    font.u32(0x00010000);
    font.u16(count);
    font.u16(power * 16);
    font.u16(log);
    font.u16(count * 16 - power * 16);
    std::size_t offset = 12 + 16 * tables.size();
    std::size_t headOffset = 0;
    for (const Table& table : tables) {
        font.tag(table.tag);
        font.u32(TableChecksum(table.data));
        font.u32(static_cast<std::uint32_t>(offset));
        font.u32(static_cast<std::uint32_t>(table.data.size()));
        if (std::string_view(table.tag) == "head") {
            headOffset = offset;
        }
        // The 54 bytes of head take up 56 here, while its directory entry keeps the true length of
        // 54.
        offset += (table.data.size() + 3) / 4 * 4;
    }
    for (const Table& table : tables) {
        font.data.insert(font.data.end(), table.data.begin(), table.data.end());
        font.zeros((4 - table.data.size() % 4) % 4);
    }
    // Has to be computed over the finished font while the field in head is still 0. Once written,
    // the words of the whole font add up to 0xB1B0AFBA, as the format asks. The directory keeps
    // the checksum of head taken with the field at 0.
    const std::uint32_t adjustment = 0xB1B0AFBAu - TableChecksum(font.data);
    for (int k = 0; k < 4; ++k) {
        font.data[headOffset + 8 + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(adjustment >> (24 - 8 * k));
    }
    return font.data;
}

// The objects refer to each other by numbers they only receive in the last loop, so the caller has
// to keep `first` to `first` + 5 free for them.
std::vector<std::unique_ptr<TPdfObject>> MakeTextLayerFont(const TextLayerCodes& codes,
                                                           std::int32_t first) {
    const std::int32_t cidFont = first + 1;
    const std::int32_t descriptor = first + 2;
    const std::int32_t program = first + 3;
    const std::int32_t toUnicode = first + 4;
    const std::int32_t glyphMap = first + 5;

    auto font = std::make_unique<TPdfDictionaryObject>();
    font->Add("Type", NameObject("Font"));
    font->Add("Subtype", NameObject("Type0"));
    font->Add("BaseFont", NameObject(kFontName));
    // Reads two bytes per character and takes them as the CID unchanged, which fits the four
    // digits Hex4 writes per code.
    font->Add("Encoding", NameObject("Identity-H"));
    auto descendants = std::make_unique<TPdfArrayObject>();
    descendants->Add(Ref(cidFont));
    font->Add("DescendantFonts", std::move(descendants));
    font->Add("ToUnicode", Ref(toUnicode));

    auto cid = std::make_unique<TPdfDictionaryObject>();
    cid->Add("Type", NameObject("Font"));
    cid->Add("Subtype", NameObject("CIDFontType2"));
    cid->Add("BaseFont", NameObject(kFontName));
    auto system = std::make_unique<TPdfDictionaryObject>();
    system->Add("Registry", std::make_unique<TPdfStringObject>("Adobe"));
    system->Add("Ordering", std::make_unique<TPdfStringObject>("Identity"));
    system->Add("Supplement", NumberObject(0));
    cid->Add("CIDSystemInfo", std::move(system));
    cid->Add("FontDescriptor", Ref(descriptor));
    cid->Add("DW", NumberObject(kGlyphWidth));
    // Without this map CID n would pick glyph n, and the font program has only glyphs 0 and 1.
    cid->Add("CIDToGIDMap", Ref(glyphMap));

    auto desc = std::make_unique<TPdfDictionaryObject>();
    desc->Add("Type", NameObject("FontDescriptor"));
    desc->Add("FontName", NameObject(kFontName));
    desc->Add("Flags", NumberObject(4)); // symbolic: the glyphs are not a standard set
    auto box = std::make_unique<TPdfArrayObject>();
    box->Add(NumberObject(0));
    box->Add(NumberObject(kDescent));
    box->Add(NumberObject(kGlyphWidth));
    box->Add(NumberObject(kAscent));
    desc->Add("FontBBox", std::move(box));
    desc->Add("ItalicAngle", NumberObject(0));
    desc->Add("Ascent", NumberObject(kAscent));
    desc->Add("Descent", NumberObject(kDescent));
    desc->Add("CapHeight", NumberObject(kAscent));
    desc->Add("StemV", NumberObject(80));
    desc->Add("FontFile2", Ref(program));

    const std::vector<std::uint8_t> ttf = GlyphlessTrueTypeFont();
    auto file = std::make_unique<TPdfStreamObject>(ttf.data(), ttf.size());
    file->Dictionary->Add("Length1", NumberObject(static_cast<double>(ttf.size())));

    auto unicode = StreamOf(ToUnicodeMap(codes));

    // Code 0 keeps .notdef; every code given out draws glyph 1.
    std::vector<std::uint8_t> map(2 * (codes.characters().size() + 1), 0);
    // Each code has a two-byte, big-endian entry, so only the low byte is set. Three characters
    // give 00 00 00 01 00 01 00 01.
    for (std::size_t i = 1; i <= codes.characters().size(); ++i) {
        map[2 * i + 1] = 1;
    }
    auto glyphs = std::make_unique<TPdfStreamObject>(map.data(), map.size());

    std::vector<std::unique_ptr<TPdfObject>> objects;
    // This order has to match the numbers named at the top of the function, or the references
    // would lead to the wrong objects. Another object would also need kTextLayerFontObjects
    // raised.
    objects.push_back(std::move(font));
    objects.push_back(std::move(cid));
    objects.push_back(std::move(desc));
    objects.push_back(std::move(file));
    objects.push_back(std::move(unicode));
    objects.push_back(std::move(glyphs));
    for (std::size_t i = 0; i < objects.size(); ++i) {
        objects[i]->Number = first + static_cast<std::int32_t>(i);
    }
    return objects;
}

} // namespace folvane
