/*
 * Turns changes of a page list into checked binary records, and a run of such records back into
 * the list. Encoding lays out a change with Writer, then puts its length and CRC-32 in front.
 * Replay goes the other way: it tests the frame, decodes the contents with Reader and applies the
 * change to the pages built so far, stopping at the first record that fails. The format holds no
 * field names, so each write function and its read function must keep the same fields in the same
 * order.
 */
#include "SessionJournal.h"

#include "PageFile.h"

#include <bit>
#include <cstring>

namespace folvane {
namespace {

// The longest contents replay accepts for one record: 16 << 20 is 16,777,216 bytes.
constexpr std::uint32_t kMaxRecordSize = 16u << 20;

// Appends values low byte first whatever the machine's own byte order, so u32(0x01020304) gives
// the bytes 04 03 02 01.
class Writer {
public:
    void u8(std::uint8_t value) { out.push_back(value); }
    void u32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void u64(std::uint64_t value) {
        u32(static_cast<std::uint32_t>(value));
        u32(static_cast<std::uint32_t>(value >> 32));
    }
    // The length goes first, so the data may hold zero bytes, and an empty block still takes four
    // bytes.
    void bytes(const std::uint8_t* data, std::size_t size) {
        u32(static_cast<std::uint32_t>(size));
        out.insert(out.end(), data, data + size);
    }
    void text(const std::string& value) {
        bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    }
    // Stores the exact bit pattern, so a coordinate comes back without rounding.
    void real(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
    ByteBuffer out;
};

// Reads what Writer wrote; any read past the end marks the reader bad and gives zeros.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool good() const { return good_; }
    bool atEnd() const { return at_ == size_; }
    // take has already moved at_ past the byte, so the value lies just before it.
    std::uint8_t u8() { return take(1) ? data_[at_ - 1] : 0; }
    std::uint32_t u32() {
        if (!take(4)) {
            return 0;
        }
        const std::uint8_t* p = data_ + at_ - 4;
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64() {
        // The low half is read in a statement of its own, because C++ does not fix the order of
        // two calls within one expression.
        const std::uint64_t low = u32();
        return low | static_cast<std::uint64_t>(u32()) << 32;
    }
    std::vector<std::uint8_t> bytes() {
        const std::uint32_t size = u32();
        // The length is held against the bytes that are left before a vector of that size is made.
        if (!take(size)) {
            return {};
        }
        return {data_ + at_ - size, data_ + at_};
    }
    std::string text() {
        const std::vector<std::uint8_t> raw = bytes();
        return {raw.begin(), raw.end()};
    }
    double real() { return std::bit_cast<double>(u64()); }
    // A count of items that each take at least `itemSize` bytes: one the rest cannot hold marks
    // the reader bad, so that a damaged count never makes a huge list.
    std::uint32_t count(std::size_t itemSize) {
        const std::uint32_t value = u32();
        // Dividing keeps the test from overflowing, as a product could. With 104 bytes left and
        // items of 52, a count of 2 passes and 3 does not. itemSize must not be zero.
        if (good_ && value > (size_ - at_) / itemSize) {
            good_ = false;
            return 0;
        }
        return value;
    }

private:
    // Moves on by `count` bytes, or marks the reader bad without moving. at_ never passes size_,
    // so the subtraction cannot wrap. Once bad, the reader stays bad, which lets callers read a
    // whole record and ask good() at the end.
    bool take(std::size_t count) {
        if (!good_ || size_ - at_ < count) {
            good_ = false;
            return false;
        }
        at_ += count;
        return true;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool good_ = true;
};

// The order here is the stored format: ReadParams must follow it, and changing it would make
// existing journals misread.
void WriteParams(Writer& w, const PageParams& p) {
    for (std::int32_t value : {p.ResolutionX, p.ResolutionY, p.BitsPerSample, p.SamplesPerPixel,
                               p.JpegQuality, p.JpegSmoothing, p.PaperWidth, p.PaperHeight}) {
        w.i32(value);
    }
    w.u8(static_cast<std::uint8_t>(p.PageCompression));
    w.u8(static_cast<std::uint8_t>(p.JpegColorSpace));
    w.u8(p.JpegDctMethod);
    w.u8(p.JpegSubsampling);
    w.u8(p.JpegOptimizeCoding ? 1 : 0);
    w.u8(p.JpegProgressive ? 1 : 0);
    w.u32(static_cast<std::uint32_t>(p.JpegMarkers.size()));
    for (const JpegMarkerSegment& segment : p.JpegMarkers) {
        w.u8(segment.marker);
        w.bytes(segment.data.data(), segment.data.size());
    }
    for (const std::string* text :
         {&p.Title, &p.Author, &p.Subject, &p.Keywords, &p.Creator, &p.Producer}) {
        w.text(*text);
    }
}

PageParams ReadParams(Reader& r) {
    PageParams p;
    for (std::int32_t* value :
         {&p.ResolutionX, &p.ResolutionY, &p.BitsPerSample, &p.SamplesPerPixel, &p.JpegQuality,
          &p.JpegSmoothing, &p.PaperWidth, &p.PaperHeight}) {
        *value = r.i32();
    }
    const std::uint8_t compression = r.u8();
    const std::uint8_t colourSpace = r.u8();
    // An out-of-range byte falls back to 2 instead of failing the record: compression 5 is kept, 6
    // becomes 2.
    p.PageCompression = static_cast<TPageCompression>(compression <= 5 ? compression : 2);
    p.JpegColorSpace = static_cast<TJpegColorSpace>(colourSpace <= 4 ? colourSpace : 2);
    p.JpegDctMethod = r.u8();
    p.JpegSubsampling = r.u8();
    p.JpegOptimizeCoding = r.u8() != 0;
    p.JpegProgressive = r.u8() != 0;
    const std::uint32_t markers = r.u32();
    // This count is not checked beforehand. A count that is too large ends the loop through good()
    // once the bytes run out, and ReadRecord then refuses the record.
    for (std::uint32_t i = 0; i < markers && r.good(); ++i) {
        JpegMarkerSegment segment;
        segment.marker = r.u8();
        segment.data = r.bytes();
        p.JpegMarkers.push_back(std::move(segment));
    }
    for (std::string* text :
         {&p.Title, &p.Author, &p.Subject, &p.Keywords, &p.Creator, &p.Producer}) {
        *text = r.text();
    }
    return p;
}

void WriteBox(Writer& w, std::int32_t left, std::int32_t top, std::int32_t right,
              std::int32_t bottom) {
    for (std::int32_t value : {left, top, right, bottom}) {
        w.i32(value);
    }
}

void WriteText(Writer& w, const PageText& text) {
    w.i32(text.width);
    w.i32(text.height);
    w.u32(static_cast<std::uint32_t>(text.lines.size()));
    for (const TextLine& line : text.lines) {
        for (double value :
             {line.baselineStart.x, line.baselineStart.y, line.baselineEnd.x, line.baselineEnd.y}) {
            w.real(value);
        }
        WriteBox(w, line.left, line.top, line.right, line.bottom);
        w.u32(static_cast<std::uint32_t>(line.words.size()));
        for (const TextWord& word : line.words) {
            w.text(word.text);
            WriteBox(w, word.left, word.top, word.right, word.bottom);
        }
    }
}

PageText ReadText(Reader& r) {
    PageText text;
    text.width = r.i32();
    text.height = r.i32();
    // The least a line can take: four doubles (32), four box edges (16) and its word count (4)
    // make 52 bytes.
    const std::uint32_t lines = r.count(52);
    for (std::uint32_t i = 0; i < lines && r.good(); ++i) {
        TextLine line;
        for (double* value : {&line.baselineStart.x, &line.baselineStart.y, &line.baselineEnd.x,
                              &line.baselineEnd.y}) {
            *value = r.real();
        }
        for (std::int32_t* value : {&line.left, &line.top, &line.right, &line.bottom}) {
            *value = r.i32();
        }
        // The least a word can take: the length of an empty text (4) and four box edges (16) make
        // 20 bytes.
        const std::uint32_t words = r.count(20);
        for (std::uint32_t j = 0; j < words && r.good(); ++j) {
            TextWord word;
            word.text = r.text();
            for (std::int32_t* value : {&word.left, &word.top, &word.right, &word.bottom}) {
                *value = r.i32();
            }
            line.words.push_back(std::move(word));
        }
        text.lines.push_back(std::move(line));
    }
    return text;
}

// Decodes the contents of one record. On false, `record` may be partly filled and must not be
// used.
bool ReadRecord(Reader& r, JournalRecord& record) {
    const std::uint8_t op = r.u8();
    if (op < 1 || op > 7) {
        return false;
    }
    record.op = static_cast<JournalRecord::Op>(op);
    record.index = r.i32();
    record.to = r.i32();
    PageDescription& page = record.page;
    page.id = r.u64();
    page.file = r.text();
    page.width = r.i32();
    page.height = r.i32();
    const std::uint8_t layout = r.u8();
    // Any byte other than 24 becomes OneBit here; the raw value is tested in the return below, so
    // only 1 and 24 get through.
    page.layout = layout == 24 ? PixelLayout::Bgr24 : PixelLayout::OneBit;
    page.turns = r.u8();
    page.params = ReadParams(r);
    if (record.op == JournalRecord::Op::Text) {
        page.text = std::make_shared<const PageText>(ReadText(r));
    }
    // atEnd also refuses contents with bytes left over, a sign that writer and reader disagree on
    // the fields.
    return r.good() && r.atEnd() && (layout == 1 || layout == 24) && page.turns < 4 &&
           page.width >= 0 && page.height >= 0;
}

// Gives end() when no page has the id. Callers must test for that before using the result.
std::vector<PageDescription>::iterator FindPage(std::vector<PageDescription>& pages,
                                                std::uint64_t id) {
    auto it = pages.begin();
    while (it != pages.end() && it->id != id) {
        ++it;
    }
    return it;
}

} // namespace

ByteBuffer EncodeJournalRecord(const JournalRecord& record) {
    Writer w;
    // Each op writes the whole page description, even where applying it uses only part, so the
    // layout differs only by the recognised text at the end of a Text record.
    w.u8(static_cast<std::uint8_t>(record.op));
    w.i32(record.index);
    w.i32(record.to);
    const PageDescription& page = record.page;
    w.u64(page.id);
    w.text(page.file);
    w.i32(page.width);
    w.i32(page.height);
    w.u8(static_cast<std::uint8_t>(page.layout));
    w.u8(static_cast<std::uint8_t>(page.turns));
    WriteParams(w, page.params);
    if (record.op == JournalRecord::Op::Text) {
        // A missing text is written as an empty one, since ReadRecord expects these fields in each
        // Text record.
        WriteText(w, page.text ? *page.text : PageText{});
    }
    // The contents are finished first because the length and checksum that stand before them are
    // taken from the final bytes.
    Writer framed;
    framed.u32(static_cast<std::uint32_t>(w.out.size()));
    framed.u32(Crc32(w.out.data(), w.out.size()));
    framed.out.insert(framed.out.end(), w.out.begin(), w.out.end());
    return framed.out;
}

// Each case makes its tests before it touches `pages`, so a refused change leaves the list as the
// last good record made it.
bool ApplyJournalRecord(std::vector<PageDescription>& pages, const JournalRecord& record) {
    const auto count = static_cast<std::int32_t>(pages.size());
    switch (record.op) {
    case JournalRecord::Op::Insert:
        // An index equal to the count appends. An id already in the list is refused, because later
        // changes find their page by id and must meet just one.
        if (record.index < 0 || record.index > count ||
            FindPage(pages, record.page.id) != pages.end()) {
            return false;
        }
        pages.insert(pages.begin() + record.index, record.page);
        return true;
    case JournalRecord::Op::Image:
    case JournalRecord::Op::Turn:
    case JournalRecord::Op::Delete:
    case JournalRecord::Op::Text: {
        const auto it = FindPage(pages, record.page.id);
        if (it == pages.end()) {
            return false;
        }
        if (record.op == JournalRecord::Op::Text) {
            // Text recognised for a turn the page no longer has would sit in the wrong place.
            if (record.page.turns != it->turns || !it->hasPixels()) {
                return false;
            }
            it->text = record.page.text;
            return true;
        }
        if (record.op == JournalRecord::Op::Image) {
            it->file = record.page.file;
            it->width = record.page.width;
            it->height = record.page.height;
            it->layout = record.page.layout;
            // The new pixels start unturned, and text recognised on the old ones no longer fits.
            // The page keeps its id and params.
            it->turns = 0;
            it->text.reset();
        } else if (record.op == JournalRecord::Op::Turn) {
            // The number of turns replaces the old one and is not added to it.
            it->turns = record.page.turns;
            it->text.reset();
        } else {
            pages.erase(it);
        }
        return true;
    }
    case JournalRecord::Op::Move: {
        if (record.index < 0 || record.index >= count || record.to < 0 || record.to >= count) {
            return false;
        }
        PageDescription page = std::move(pages[static_cast<std::size_t>(record.index)]);
        // `to` counts positions after the page has been taken out. Moving index 0 to 2 in A B C D
        // leaves B C D, then gives B C A D. The largest allowed `to` puts the page last.
        pages.erase(pages.begin() + record.index);
        pages.insert(pages.begin() + record.to, std::move(page));
        return true;
    }
    case JournalRecord::Op::Clear:
        pages.clear();
        return true;
    }
    return false;
}

JournalReplay ReplayJournal(const std::uint8_t* bytes, std::size_t size) {
    JournalReplay replay;
    // The size is tested first, so memcmp never reads past a short buffer. On this return
    // goodBytes stays 0.
    if (size < sizeof kJournalMagic || std::memcmp(bytes, kJournalMagic, sizeof kJournalMagic)) {
        replay.problem =
            size == 0 ? "the journal is empty" : "the journal's first bytes are damaged";
        return replay;
    }
    std::size_t at = sizeof kJournalMagic;
    replay.goodBytes = at;
    while (at < size) {
        Reader frame(bytes + at, size - at);
        const std::uint32_t length = frame.u32();
        const std::uint32_t crc = frame.u32();
        // The order matters: a good frame proves that eight bytes were there, so size - at - 8
        // cannot wrap. With 20 bytes left, a length of 12 fits and 13 is cut short.
        if (!frame.good() || length > kMaxRecordSize || size - at - 8 < length) {
            replay.problem = "the journal ends inside a change";
            break;
        }
        const std::uint8_t* payload = bytes + at + 8;
        // Checked before decoding, so contents changed by damage are not parsed.
        if (Crc32(payload, length) != crc) {
            replay.problem = "a change in the journal fails its check";
            break;
        }
        // This reader sees one record's contents only, so a wrong length inside cannot run on into
        // the next record.
        Reader contents(payload, length);
        JournalRecord record;
        if (!ReadRecord(contents, record) || !ApplyJournalRecord(replay.pages, record)) {
            replay.problem = "a change in the journal does not fit the pages before it";
            break;
        }
        // Contents of 40 bytes move `at` on by 48. goodBytes and records follow only after the
        // change is applied, so after a break they still match `pages`.
        at += 8 + length;
        replay.goodBytes = at;
        ++replay.records;
    }
    return replay;
}

} // namespace folvane
