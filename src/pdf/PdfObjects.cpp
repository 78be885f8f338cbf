/*
 * Builds PDF objects in memory and writes them out as a file. Objects are numbered by PDFRegister
 * in the order they are registered, and references store those numbers, so a target must be
 * registered before anything refers to it. Writing goes header, objects, cross-reference table:
 * each object notes its position as it is written, and the table is made from those notes. The
 * object list holds plain pointers, so its objects must live until the table is written. The
 * catalog has to be registered first, because the trailer names object 1 as the root.
 */
#include "PdfObjects.h"

#include "PdfError.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace folvane {
namespace {

// Changes only A to Z, whatever the locale, so bytes above 127 in a key compare exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameKeyIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

void PDFWriteText(OutputStream& out, std::string_view text) {
    out.write(text);
}

void PDFWriteLine(OutputStream& out, std::string_view text) {
    out.write(text);
    out.write("\n");
}

std::string PDFFormatNumber(double value) {
    if (!std::isfinite(value)) {
        throw PdfError("a PDF number must be finite");
    }
    // to_chars does not consult the locale, so the decimal point is always "."; the general
    // format with 15 digits drops trailing zeros like printf's %.15g.
    char text[64];
    // to_chars writes no terminating zero, so the length comes from result.ptr. 595.0 becomes
    // "595", and 0.1 + 0.2 becomes "0.3" because digits past the fifteenth are rounded off.
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    std::string formatted(text, result.ptr);
    // Negative zero keeps its sign in to_chars; this writes it like plain zero.
    if (formatted == "-0") {
        formatted = "0";
    }
    return formatted;
}

std::string PDFPadLeft(std::string text, std::size_t length, char fill) {
    // The test also keeps the unsigned subtraction from wrapping. Text that is already long enough
    // is returned whole, never cut: "1234" padded to 10 with "0" gives "0000001234".
    if (text.size() < length) {
        text.insert(0, length - text.size(), fill);
    }
    return text;
}

// Both brackets are escaped even when they balance, which lets a reader take the first bare ")" as
// the end. Line ends must be escaped because PDF readers treat a raw carriage return in a string
// as a newline.
std::string PDFEscapeString(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size() + 2);
    for (char c : value) {
        switch (c) {
        case '\b':
            escaped += "\\b";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\f':
            escaped += "\\f";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '(':
        case ')':
        case '\\':
            escaped += '\\';
            escaped += c;
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string PDFEscapeName(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        // char may be signed, so the byte is made unsigned before it is compared and shifted;
        // otherwise a byte above 127 would give a negative index. A space (0x20) becomes "#20" and
        // 0xE4 becomes "#E4".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E) {
            escaped += '#';
            escaped += kHexDigits[byte >> 4];
            escaped += kHexDigits[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The target's number is stored as a value, not looked up here, so numbering an object after a
// reference to it was made does not reach the reference.
void TPdfRefObject::Write(OutputStream& out) {
    Position = out.position();
    PDFWriteText(out, std::to_string(TargetNumber) + " " + std::to_string(Generation) + " R");
}

void TPdfBooleanObject::Write(OutputStream& out) {
    Position = out.position();
    PDFWriteText(out, Value ? "true" : "false");
}

void TPdfNumericObject::Write(OutputStream& out) {
    Position = out.position();
    PDFWriteText(out, PDFFormatNumber(Value));
}

void TPdfStringObject::Write(OutputStream& out) {
    Position = out.position();
    PDFWriteText(out, "(" + PDFEscapeString(Value) + ")");
}

void TPdfNameObject::Write(OutputStream& out) {
    Position = out.position();
    PDFWriteText(out, "/" + PDFEscapeName(Value));
}

// Removes the items from last to first, an order that the vector's own destructor does not
// promise.
TPdfArrayObject::~TPdfArrayObject() {
    while (!Items.empty()) {
        Items.pop_back();
    }
}

// The element keeps the address of the caller's object, so that object must outlive its use here.
// The mark is checked before the pointer is wrapped, and a refused item leaves the array
// unchanged.
void TPdfArrayObject::AddNotOwned(TPdfObject& item) {
    if (!item.NotOwned) {
        throw PdfError("an object held without ownership must be marked NotOwned");
    }
    Items.emplace_back(&item);
}

void TPdfArrayObject::Write(OutputStream& out) {
    Position = out.position();
    PDFWriteText(out, "[");
    // Each item is followed by a space, the last one too, as in "[0 0 595 842 ]". Items must not
    // be null when this runs.
    for (const PdfElement& item : Items) {
        item->Write(out);
        PDFWriteText(out, " ");
    }
    PDFWriteText(out, "]");
}

TPdfDictionaryObject::~TPdfDictionaryObject() {
    while (!Entries.empty()) {
        Entries.pop_back();
    }
}

// Appends without looking for the key. If a key is added twice, both entries are written, while
// Find and Replace see just the first.
void TPdfDictionaryObject::Add(std::string key, std::unique_ptr<TPdfObject> value) {
    Entries.emplace_back(std::move(key), PdfElement(value.release()));
}

void TPdfDictionaryObject::Insert(std::size_t index, std::string key,
                                  std::unique_ptr<TPdfObject> value) {
    // An index past the end is brought back to the end, so the entry is appended and the iterator
    // below stays valid.
    if (index > Entries.size()) {
        index = Entries.size();
    }
    Entries.emplace(Entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(key),
                    PdfElement(value.release()));
}

void TPdfDictionaryObject::AddNotOwned(std::string key, TPdfObject& value) {
    if (!value.NotOwned) {
        throw PdfError("an object held without ownership must be marked NotOwned");
    }
    Entries.emplace_back(std::move(key), PdfElement(&value));
}

std::vector<TPdfDictionaryObject::Entry>::iterator
TPdfDictionaryObject::findEntry(std::string_view key) {
    for (auto it = Entries.begin(); it != Entries.end(); ++it) {
        if (SameKeyIgnoringCase(it->first, key)) {
            return it;
        }
    }
    return Entries.end();
}

// Returns a pointer that the dictionary still owns, or null if the key is missing. Case is
// ignored, so "length" finds "Length".
TPdfObject* TPdfDictionaryObject::Find(std::string_view key) const {
    for (const Entry& entry : Entries) {
        if (SameKeyIgnoringCase(entry.first, key)) {
            return entry.second.get();
        }
    }
    return nullptr;
}

bool TPdfDictionaryObject::Replace(std::string_view key, std::unique_ptr<TPdfObject> value) {
    const auto it = findEntry(key);
    if (it == Entries.end()) {
        return false;
    }
    // The entry keeps its place and the spelling of its key; only the value changes. That is how a
    // stream's Length can be renewed without disturbing the order of its dictionary.
    it->second.reset(value.release());
    return true;
}

void TPdfDictionaryObject::Write(OutputStream& out) {
    Position = out.position();
    PDFWriteText(out, "<< ");
    for (const Entry& entry : Entries) {
        // Entries go out in the order they are held, as in "<< /Type /Page\n>>". The key is
        // written as it stands, without passing through PDFEscapeName.
        PDFWriteText(out, "/" + entry.first + " ");
        entry.second->Write(out);
        PDFWriteText(out, "\n");
    }
    PDFWriteText(out, ">>");
}

TPdfStreamObject::TPdfStreamObject() : Dictionary(std::make_unique<TPdfDictionaryObject>()) {
    // The zero holds the place of the real length, which Write fills in. Write throws if this
    // entry has been removed.
    Dictionary->Add("Length", std::make_unique<TPdfNumericObject>(0));
}

TPdfStreamObject::TPdfStreamObject(const std::uint8_t* bytes, std::size_t count)
    : TPdfStreamObject() {
    Data.assign(bytes, bytes + count);
}

void TPdfStreamObject::Write(OutputStream& out) {
    Position = out.position();
    // The length is set anew on every write, so the stream always carries its true size.
    if (!Dictionary->Replace(
            "Length", std::make_unique<TPdfNumericObject>(static_cast<double>(DataSize())))) {
        throw PdfError("a stream dictionary lacks its Length entry");
    }
    Dictionary->Write(out);
    PDFWriteText(out, "\nstream\n");
    out.write(Data.data(), Data.size());
    // The newline before endstream is outside Length, so a reader must find it exactly Length
    // bytes after the data begins.
    PDFWriteText(out, "\nendstream");
}

// The two lines take 9 and 6 bytes, so the first object can start at offset 15. ReadOwnPdf
// compares these 15 bytes and refuses smaller offsets.
void PDFWriteHeader(OutputStream& out) {
    PDFWriteLine(out, "%PDF-1.4");
    // A comment of bytes above 127 marks the file as holding binary data.
    PDFWriteLine(out, "%\xC8\xD2\xF0\xFE");
}

void PDFRegister(PdfObjectList& objects, TPdfObject& object) {
    if (objects.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw PdfError("too many PDF objects");
    }
    objects.push_back(&object);
    // Taken after the push, so numbers start at 1 and object n sits at index n - 1. Number 0 is
    // left for the free entry of the cross-reference table. Registering an object twice would list
    // it twice and leave it with the later number.
    object.Number = static_cast<std::int32_t>(objects.size());
}

void PDFWriteObject(OutputStream& out, TPdfObject& object) {
    const std::int64_t start = out.position();
    PDFWriteLine(out, std::to_string(object.Number) + " 0 obj");
    object.Write(out);
    PDFWriteText(out, "\n");
    PDFWriteLine(out, "endobj");
    // This must come after Write, which sets Position to the start of the value. The
    // cross-reference table needs the offset of the "N 0 obj" line in front of it.
    object.Position = start;
}

void PDFWriteObjects(OutputStream& out, const PdfObjectList& objects) {
    for (TPdfObject* object : objects) {
        PDFWriteObject(out, *object);
    }
}

// Takes the positions left by PDFWriteObject, so every object in the list must have been written
// to this stream first, and `info` must be registered to have a number.
void PDFWriteXref(OutputStream& out, const PdfObjectList& objects, const TPdfObject& info) {
    std::vector<std::int64_t> positions;
    positions.reserve(objects.size());
    for (const TPdfObject* object : objects) {
        positions.push_back(object->Position);
    }
    PDFWriteXref(out, positions, info.Number);
}

// Element i of `positions` belongs to object i + 1, so the order must be that of the numbers. The
// size is one more than the count because of entry 0: seven objects give "0 8".
void PDFWriteXref(OutputStream& out, const std::vector<std::int64_t>& positions,
                  std::int32_t infoNumber, const std::string& identifier) {
    constexpr std::int64_t kLargestTenDigitOffset = 9'999'999'999;
    const std::int64_t tablePosition = out.position();
    const std::string size = std::to_string(positions.size() + 1);
    PDFWriteLine(out, "xref");
    PDFWriteLine(out, "0 " + size);
    PDFWriteLine(out, "0000000000 65535 f ");
    for (const std::int64_t position : positions) {
        // Padding does not shorten an offset of eleven digits, and such a line would break the
        // fixed 20 bytes an entry takes: ten digits, " 00000 n " and the newline.
        if (position > kLargestTenDigitOffset) {
            throw PdfError("the PDF file grew past the largest offset a cross-reference can hold");
        }
        PDFWriteLine(out, PDFPadLeft(std::to_string(position), 10, '0') + " 00000 n ");
    }
    PDFWriteLine(out, "trailer");
    PDFWriteLine(out, "<< /Size " + size);
    PDFWriteLine(out, "/Root 1 0 R");
    PDFWriteLine(out, "/Info " + std::to_string(infoNumber) + " 0 R");
    // The identifier is written twice between angle brackets, PDF's form for hexadecimal strings,
    // so it must already consist of hex digits.
    if (!identifier.empty()) {
        PDFWriteLine(out, "/ID [<" + identifier + "> <" + identifier + "> ]");
    }
    PDFWriteLine(out, ">>");
    PDFWriteLine(out, "startxref");
    PDFWriteLine(out, std::to_string(tablePosition));
    PDFWriteLine(out, "%%EOF");
}

// Call this before registering anything else, so that the catalog becomes object 1. Its Pages
// entry is missing until PDFNewPageTree adds it.
std::unique_ptr<TPdfDictionaryObject> PDFNewCatalog(PdfObjectList& objects) {
    auto catalog = std::make_unique<TPdfDictionaryObject>();
    catalog->Add("Type", std::make_unique<TPdfNameObject>("Catalog"));
    PDFRegister(objects, *catalog);
    return catalog;
}

std::unique_ptr<TPdfDictionaryObject>
PDFMakePageDictionary(const TPdfDictionaryObject* resources, std::int32_t contentsNumber,
                      std::unique_ptr<TPdfArrayObject> mediaBox) {
    auto page = std::make_unique<TPdfDictionaryObject>();
    page->Add("Type", std::make_unique<TPdfNameObject>("Page"));
    // Null means that the page gets no Resources entry. Otherwise the resources must already be
    // registered, since their number is copied here.
    if (resources != nullptr) {
        page->Add("Resources", std::make_unique<TPdfRefObject>(resources->Number, 0));
    }
    page->Add("MediaBox", std::move(mediaBox));
    page->Add("Contents", std::make_unique<TPdfRefObject>(contentsNumber, 0));
    return page;
}

void PDFNewPage(PdfObjectList& objects, PdfPageList& pages, const TPdfDictionaryObject* resources,
                std::int32_t contentsNumber, std::unique_ptr<TPdfArrayObject> mediaBox) {
    auto page = PDFMakePageDictionary(resources, contentsNumber, std::move(mediaBox));
    PDFRegister(objects, *page);
    // Moving the pointer into the list does not move the page itself, so the address just
    // registered stays good as long as `pages` keeps it.
    pages.push_back(std::move(page));
}

std::unique_ptr<TPdfDictionaryObject> PDFNewPageTree(PdfObjectList& objects,
                                                     const PdfPageList& pages) {
    auto root = std::make_unique<TPdfDictionaryObject>();
    // The root is registered before the loop because each page's Parent needs its number. With
    // pages numbered 5 and 8 and the root 9, Kids is "[5 0 R 8 0 R ]", Count is 2 and both pages
    // get "9 0 R". Call this once, after the last page and before writing, as every call adds
    // another Parent entry.
    PDFRegister(objects, *root);
    root->Add("Type", std::make_unique<TPdfNameObject>("Pages"));
    auto kids = std::make_unique<TPdfArrayObject>();
    for (const auto& page : pages) {
        kids->Add(std::make_unique<TPdfRefObject>(page->Number, 0));
        page->Add("Parent", std::make_unique<TPdfRefObject>(root->Number, 0));
    }
    root->Add("Kids", std::move(kids));
    root->Add("Count", std::make_unique<TPdfNumericObject>(static_cast<double>(pages.size())));
    // The list cannot be empty here, since the root was just registered. If the root is itself the
    // first object, no catalog came before it.
    auto* catalog = dynamic_cast<TPdfDictionaryObject*>(objects.front());
    if (catalog == nullptr || catalog == root.get()) {
        throw PdfError("the page tree needs the catalog registered as the first object");
    }
    catalog->Add("Pages", std::make_unique<TPdfRefObject>(root->Number, 0));
    return root;
}

} // namespace folvane
