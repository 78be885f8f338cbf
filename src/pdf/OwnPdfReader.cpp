/*
 * Reads a PDF by starting at its end: the last startxref leads to the cross-reference table, and
 * the table leads to the objects. A first pass checks the frame of each object and records where
 * its body and stream lie, as views into the caller's bytes. A second pass parses bodies by object
 * number and builds the pages, so the numbering carries the meaning and no reference is followed.
 * Parser handles the values inside an object, while Take and TakeNumber match a page's drawing
 * commands exactly. A mismatch throws through NotOurs, so the caller gets a document or an error,
 * not a partial result.
 */
#include "OwnPdfReader.h"

#include "PdfError.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace folvane {
namespace {

// Since this does not return, code after a failed check can rely on the condition: As, for
// example, hands back a pointer that is not null.
[[noreturn]] void NotOurs(const std::string& why) {
    throw PdfError("not a PDF file this program wrote (" + why + ")");
}

// The values our writer uses: names, whole numbers, booleans, literal strings, references,
// arrays and dictionaries.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Reads one value at the current place. unnested() calls back here for dictionary entries and
    // array items, so depth_ counts the values still open: sixteen may be open at once, and a
    // seventeenth is refused.
    std::unique_ptr<TPdfObject> value() {
        // Our writer nests a few levels; each level is a call deeper, so a limit keeps a file of
        // brackets from overflowing the stack.
        if (depth_ >= kDeepest) {
            NotOurs("values nested too deep");
        }
        ++depth_;
        auto parsed = unnested();
        --depth_;
        return parsed;
    }

    // The offset just past the last value read. Spaces after a value are not consumed, so
    // ReadOwnPdf can compare the bytes that follow it exactly.
    std::size_t position() const { return at_; }

private:
    static constexpr int kDeepest = 16;

    std::unique_ptr<TPdfObject> unnested() {
        skipSpace();
        if (take("<<")) {
            auto dictionary = std::make_unique<TPdfDictionaryObject>();
            // The writer ends each entry with a newline, so spaces are skipped before every test
            // for the closing mark. Text that ends early matches neither ">>" nor "/", which ends
            // the loop in a refusal.
            for (skipSpace(); !take(">>"); skipSpace()) {
                if (!take("/")) {
                    NotOurs("a dictionary key is not a name");
                }
                const std::string key = token();
                dictionary->Add(key, value());
            }
            return dictionary;
        }
        if (take("[")) {
            auto array = std::make_unique<TPdfArrayObject>();
            // In an array that is not closed, value() meets an empty token at the end of the text
            // and throws, so this loop cannot run on.
            for (skipSpace(); !take("]"); skipSpace()) {
                array->Add(value());
            }
            return array;
        }
        if (take("/")) {
            return std::make_unique<TPdfNameObject>(token());
        }
        if (take("(")) {
            return std::make_unique<TPdfStringObject>(literal());
        }
        const std::string word = token();
        if (word == "true" || word == "false") {
            return std::make_unique<TPdfBooleanObject>(word == "true");
        }
        long long number = 0;
        if (word.empty() || std::sscanf(word.c_str(), "%lld", &number) != 1) {
            NotOurs("an unexpected value \"" + word + "\"");
        }
        // "N 0 R" is a reference.
        const std::size_t mark = at_;
        skipSpace();
        if (token() == "0") {
            skipSpace();
            if (take("R")) {
                return std::make_unique<TPdfRefObject>(static_cast<std::int32_t>(number), 0);
            }
        }
        // The look-ahead found no reference, so the reading place goes back to just after the
        // number. In "[0 0 595 842 ]" the first 0 is followed by a 0 but then by 5 instead of R;
        // without the step back the second 0 would be lost. "12 0 R" returns earlier, as a
        // reference to object 12.
        at_ = mark;
        return std::make_unique<TPdfNumericObject>(static_cast<double>(number));
    }

    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n')) {
            ++at_;
        }
    }
    // Moves on only if all of `what` matches. at_ never passes the end of the text, which matters
    // because substr throws when its start lies beyond it.
    bool take(std::string_view what) {
        if (text_.substr(at_, what.size()) == what) {
            at_ += what.size();
            return true;
        }
        return false;
    }
    // Reads up to a space, newline or delimiter and leaves that character in place; the result may
    // be empty. strchr also finds the zero that ends its string, so a zero byte ends a token too.
    std::string token() {
        const std::size_t from = at_;
        while (at_ < text_.size() && std::strchr(" \n/[]<>()", text_[at_]) == nullptr) {
            ++at_;
        }
        return std::string(text_.substr(from, at_ - from));
    }
    // Undoes PDFEscapeString, after the opening bracket has been taken. The writer escapes both
    // brackets, so the first bare ")" is the end and nesting need not be counted: "a\)b)" gives
    // "a)b".
    std::string literal() {
        std::string out;
        while (at_ < text_.size() && text_[at_] != ')') {
            char c = text_[at_++];
            if (c == '\\' && at_ < text_.size()) {
                const char e = text_[at_++];
                static constexpr std::string_view kFrom = "btnfr";
                static constexpr std::string_view kTo = "\b\t\n\f\r";
                // The two tables run in step: "n" is at index 2 of kFrom and the newline at index
                // 2 of kTo. Any other escaped character, such as a bracket or backslash, stands
                // for itself.
                const std::size_t i = kFrom.find(e);
                c = i != std::string_view::npos ? kTo[i] : e;
            }
            out += c;
        }
        if (!take(")")) {
            NotOurs("a string does not end");
        }
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    int depth_ = 0;
};

// For a stream object, body covers the dictionary and the stream after it. Parsing it again still
// works, because Parser stops once the dictionary is complete.
struct RawObject {
    std::string_view body;   // between "N 0 obj\n" and "\nendobj"
    std::string_view stream; // the data of a stream, else empty
};

// dynamic_cast of a null pointer gives null, so an entry that Find did not locate is refused here
// just like one of the wrong type. Callers can pass the result of Find straight in.
template <typename T> T* As(TPdfObject* object, const char* what) {
    auto* typed = dynamic_cast<T*>(object);
    if (typed == nullptr) {
        NotOurs(std::string("an unexpected ") + what);
    }
    return typed;
}

// A whole number from `least` to a billion (before the cast, which past the type's range would
// be undefined).
std::int32_t WholeNumber(TPdfObject* object, const char* what, double least = 0) {
    const double value = As<TPdfNumericObject>(object, what)->Value;
    // The range is tested first because || stops there, so the casts after it see at most a
    // billion, which fits 32 bits. The second test refuses a value that changes when cast to a
    // whole number and back.
    if (!(value >= least && value <= 1e9) ||
        value != static_cast<double>(static_cast<std::int32_t>(value))) {
        NotOurs(std::string("an unexpected ") + what);
    }
    return static_cast<std::int32_t>(value);
}

// Takes `what` from the front of `text`.
bool Take(std::string_view& text, std::string_view what) {
    if (text.substr(0, what.size()) != what) {
        return false;
    }
    text.remove_prefix(what.size());
    return true;
}

// Takes a whole number of at most a billion from the front of `text`.
bool TakeNumber(std::string_view& text, long long& value) {
    // from_chars needs no terminating zero and skips no leading spaces, so the match stays exact.
    // A number too large for the type is reported as an error, and `text` is shortened only on
    // success.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || value < -1000000000 || value > 1000000000) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// The placement of image `number` in a content stream as our writer draws it:
// "q\nW 0 0 H X Y cm\n/lmN Do\nQ", and nothing after.
bool ReadDrawing(std::string_view content, ImagePlacement& placement, long long& number) {
    long long w = 0, h = 0, x = 0, y = 0;
    // The chain stops at the first piece that does not match, and `placement` is set only when
    // everything did. For "q\n595 0 0 842 0 0 cm\n/lm1 Do\nQ" the result is width 595, height 842,
    // x 0, y 0 and number 1.
    if (!Take(content, "q\n") || !TakeNumber(content, w) || !Take(content, " 0 0 ") ||
        !TakeNumber(content, h) || !Take(content, " ") || !TakeNumber(content, x) ||
        !Take(content, " ") || !TakeNumber(content, y) || !Take(content, " cm\n/lm") ||
        !TakeNumber(content, number) || !Take(content, " Do\nQ") || !content.empty()) {
        return false;
    }
    placement = ImagePlacement{w, h, x, y};
    return true;
}

} // namespace

OwnPdfDocument ReadOwnPdf(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    if (file.substr(0, 15) != std::string_view("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n", 15)) {
        NotOurs("its header differs");
    }
    // Searching from the back finds the final marker even if the same characters occur earlier,
    // for instance inside image data.
    const std::size_t start = file.rfind("startxref\n");
    if (start == std::string_view::npos) {
        NotOurs("no cross-reference table");
    }
    long long table = 0;
    // sscanf needs a terminated string, so a short piece is copied out of the view. The sign of
    // `table` is tested before the cast, as a negative offset would turn into a huge one.
    if (std::sscanf(std::string(file.substr(start + 10, 24)).c_str(), "%lld", &table) != 1 ||
        table <= 0 || static_cast<std::size_t>(table) >= start) {
        NotOurs("the cross-reference table is not where it is said to be");
    }
    long long first = -1;
    long long objectCount = 0;
    // The count includes entry 0, which belongs to no object. Its least value is therefore 8: that
    // entry, the catalog, the resources, three objects for one page, the page tree and Info.
    const std::string head(file.substr(static_cast<std::size_t>(table), 32));
    // Read wider than an int, so that a count past its range is refused rather than cut short.
    if (std::sscanf(head.c_str(), "xref\n%lld %lld\n", &first, &objectCount) != 2 || first != 0 ||
        objectCount < 8 || objectCount > 1000000000) {
        NotOurs("an unexpected cross-reference table");
    }
    const auto count = static_cast<int>(objectCount);
    // Goes past "xref\n", the line with the counts and the 20 bytes of entry 0. With "xref\n0 8\n"
    // the second newline is at 8, so the entry of object 1 starts 29 bytes into the table.
    const std::size_t entries = static_cast<std::size_t>(table) + head.find('\n', 5) + 1 + 20;
    // This comes before the vector is made, so a file cannot claim more objects than it has table
    // entries for and cause a huge allocation.
    if (entries + 20 * static_cast<std::size_t>(count - 1) > start) {
        NotOurs("the cross-reference table is cut short");
    }
    std::vector<RawObject> objects(static_cast<std::size_t>(count));
    for (int number = 1; number < count; ++number) {
        long long offset = 0;
        const std::string entry(
            file.substr(entries + 20 * static_cast<std::size_t>(number - 1), 20));
        if (std::sscanf(entry.c_str(), "%lld", &offset) != 1 || offset < 15 ||
            static_cast<std::size_t>(offset) >= static_cast<std::size_t>(table)) {
            NotOurs("object " + std::to_string(number) + " is not where it is said to be");
        }
        const std::string header = std::to_string(number) + " 0 obj\n";
        const std::size_t bodyStart = static_cast<std::size_t>(offset) + header.size();
        if (file.substr(static_cast<std::size_t>(offset), header.size()) != header) {
            NotOurs("object " + std::to_string(number) + " does not start as it should");
        }
        RawObject& object = objects[static_cast<std::size_t>(number)];
        // The parser sees nothing from the table onwards. The subtraction cannot wrap: the table
        // starts with "x", which no object header contains, so a header that matched ends at or
        // before it.
        Parser dictionary(file.substr(bodyStart, static_cast<std::size_t>(table) - bodyStart));
        const auto parsed = dictionary.value();
        std::size_t bodyEnd = bodyStart + dictionary.position();
        if (file.substr(bodyEnd, 8) == "\nstream\n") {
            auto* dict = As<TPdfDictionaryObject>(parsed.get(), "stream");
            const std::int32_t length = WholeNumber(dict->Find("Length"), "stream length");
            const std::size_t dataStart = bodyEnd + 8;
            // The bounds test comes first, so that the substr after it starts inside the file. The
            // 10 bytes are those of "\nendstream", whose leading newline does not count towards
            // Length.
            if (dataStart + static_cast<std::size_t>(length) + 10 >
                    static_cast<std::size_t>(table) ||
                file.substr(dataStart + static_cast<std::size_t>(length), 10) != "\nendstream") {
                NotOurs("a stream's length does not fit its data");
            }
            object.stream = file.substr(dataStart, static_cast<std::size_t>(length));
            bodyEnd = dataStart + static_cast<std::size_t>(length) + 10;
        }
        if (file.substr(bodyEnd, 8) != "\nendobj\n") {
            NotOurs("object " + std::to_string(number) + " does not end as it should");
        }
        object.body = file.substr(bodyStart, bodyEnd - bodyStart);
    }
    // Parses a body afresh on each call and gives the caller its own tree, which the page loop
    // relies on when it takes an image dictionary apart.
    auto parse = [&](std::size_t number) { return Parser(objects[number].body).value(); };

    OwnPdfDocument document;
    const auto resources = parse(2);
    document.hasTextLayer =
        As<TPdfDictionaryObject>(resources.get(), "resources")->Find("Font") != nullptr;
    // This returns before the count and Info checks below, so they do not apply to a file with a
    // text layer and its creationDate stays empty.
    if (document.hasTextLayer) {
        return document; // its pages are not read: there is nothing to add to them
    }
    // 1 catalog, 2 resources, three objects a page, the page tree, Info.
    if ((count - 5) % 3 != 0) {
        NotOurs("an unexpected number of objects");
    }
    // Page k has its image at 3k, its content at 3k + 1 and its page dictionary at 3k + 2. For two
    // pages the count is 11: objects 3 to 5 and 6 to 8 are the pages, 9 is the page tree and 10 is
    // Info.
    const std::size_t pages = static_cast<std::size_t>(count - 5) / 3;
    for (std::size_t k = 1; k <= pages; ++k) {
        const RawObject& image = objects[3 * k];
        const auto parsed = parse(3 * k);
        auto* dictionary = As<TPdfDictionaryObject>(parsed.get(), "image");
        // The order of the first three entries is checked because the rebuilding below goes by
        // index and skips entry 2 as the Length.
        if (dictionary->Entries.size() < 3 || dictionary->Entries[0].first != "Type" ||
            dictionary->Entries[1].first != "Subtype" || dictionary->Entries[2].first != "Length" ||
            As<TPdfNameObject>(dictionary->Find("Subtype"), "image")->Value != "Image") {
            NotOurs("page " + std::to_string(k) + " has no image of ours");
        }
        OwnPdfPage page;
        page.width = WholeNumber(dictionary->Find("Width"), "image width");
        page.height = WholeNumber(dictionary->Find("Height"), "image height");
        page.oneBit = WholeNumber(dictionary->Find("BitsPerComponent"), "image depth") == 1;
        // The filter may be a bare name or a list holding one name. Without a Filter entry
        // page.filter stays empty, which means raw data.
        if (TPdfObject* filter = dictionary->Find("Filter")) {
            if (auto* list = dynamic_cast<TPdfArrayObject*>(filter)) {
                if (list->Items.size() != 1) {
                    NotOurs("an unexpected filter list");
                }
                filter = list->Items.front().get();
            }
            page.filter = As<TPdfNameObject>(filter, "filter")->Value;
        }
        if (auto* parms = dynamic_cast<TPdfDictionaryObject*>(dictionary->Find("DecodeParms"))) {
            page.k = WholeNumber(parms->Find("K"), "fax coding", -1e9);
        }
        // The image object again, entry for entry: the stream makes its own Length entry.
        auto stream = std::make_unique<TPdfStreamObject>(
            reinterpret_cast<const std::uint8_t*>(image.stream.data()), image.stream.size());
        // The new stream starts with Length alone. Inserting Type at 0 and Subtype at 1 pushes
        // Length to index 2, and the rest is appended, which restores the order of the file.
        // release() leaves null in the parsed dictionary, so everything needed from it is read
        // before this loop.
        for (std::size_t i = 0; i < dictionary->Entries.size(); ++i) {
            auto& [key, value] = dictionary->Entries[i];
            if (i == 2) {
                continue;
            }
            std::unique_ptr<TPdfObject> taken(value.release());
            if (i < 2) {
                stream->Dictionary->Insert(i, key, std::move(taken));
            } else {
                stream->Dictionary->Add(key, std::move(taken));
            }
        }

        ImagePlacement placement{};
        long long n = 0;
        // The offsets may be negative, but an image without a positive size is refused. The number
        // in the drawing must be that of the page.
        if (!ReadDrawing(objects[3 * k + 1].stream, placement, n) ||
            n != static_cast<long long>(k) || placement.width <= 0 || placement.height <= 0) {
            NotOurs("page " + std::to_string(k) + " is not drawn as this program draws it");
        }
        const auto pageDictionary = parse(3 * k + 2);
        auto* box = As<TPdfArrayObject>(
            As<TPdfDictionaryObject>(pageDictionary.get(), "page")->Find("MediaBox"), "media box");
        if (box->Items.size() != 4) {
            NotOurs("an unexpected media box");
        }
        page.coded.image = std::move(stream);
        page.coded.placement = placement;
        // Items 2 and 3 are the far corner of the box: "[0 0 595 842 ]" gives a paper of 595 by
        // 842.
        page.coded.paperWidth = WholeNumber(box->Items[2].get(), "paper width");
        page.coded.paperHeight = WholeNumber(box->Items[3].get(), "paper height");
        document.pages.push_back(std::move(page));
    }
    const auto info = parse(static_cast<std::size_t>(count - 1));
    auto* texts = As<TPdfDictionaryObject>(info.get(), "Info dictionary");
    const std::pair<const char*, std::string*> fields[] = {
        {"Title", &document.firstPage.Title},     {"Author", &document.firstPage.Author},
        {"Subject", &document.firstPage.Subject}, {"Keywords", &document.firstPage.Keywords},
        {"Creator", &document.firstPage.Creator}, {"Producer", &document.firstPage.Producer},
        {"CreationDate", &document.creationDate}};
    for (const auto& [key, field] : fields) {
        // A text that is missing or is not a string leaves its field at the initial value; only
        // the creation date is required, as checked below.
        if (auto* text = dynamic_cast<TPdfStringObject*>(texts->Find(key))) {
            *field = text->Value;
        }
    }
    if (document.creationDate.empty()) {
        NotOurs("no creation date");
    }
    return document;
}

} // namespace folvane
