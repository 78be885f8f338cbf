#pragma once

#include "OutputStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace folvane {

class TPdfObject {
public:
    TPdfObject() = default;
    TPdfObject(const TPdfObject&) = delete;
    TPdfObject& operator=(const TPdfObject&) = delete;
    virtual ~TPdfObject() = default;

    // Writes the object's syntax at the stream's position, after remembering that position.
    virtual void Write(OutputStream& out) = 0;

    std::int32_t Number = 0;   // indirect object number; 0 for a direct object
    std::int64_t Position = 0; // where the object (or its header line) was last written
    bool NotOwned = false;     // when set, a container holding the object leaves it alone
};

// How a container lets go of an element: elements marked NotOwned belong to someone else.
struct PdfContainerRelease {
    void operator()(TPdfObject* object) const noexcept {
        if (!object->NotOwned) {
            delete object;
        }
    }
};
using PdfElement = std::unique_ptr<TPdfObject, PdfContainerRelease>;

class TPdfRefObject final : public TPdfObject {
public:
    TPdfRefObject(std::int32_t targetNumber, std::int32_t generation)
        : TargetNumber(targetNumber), Generation(generation) {}
    void Write(OutputStream& out) override;

    std::int32_t TargetNumber;
    std::int32_t Generation;
};

class TPdfBooleanObject final : public TPdfObject {
public:
    explicit TPdfBooleanObject(bool value) : Value(value) {}
    void Write(OutputStream& out) override;

    bool Value;
};

class TPdfNumericObject final : public TPdfObject {
public:
    explicit TPdfNumericObject(double value) : Value(value) {}
    void Write(OutputStream& out) override;

    double Value;
};

class TPdfStringObject final : public TPdfObject {
public:
    explicit TPdfStringObject(std::string value) : Value(std::move(value)) {}
    void Write(OutputStream& out) override;

    std::string Value; // unescaped bytes
};

class TPdfNameObject final : public TPdfObject {
public:
    explicit TPdfNameObject(std::string value) : Value(std::move(value)) {}
    void Write(OutputStream& out) override;

    std::string Value; // without the leading slash, unescaped
};

class TPdfArrayObject final : public TPdfObject {
public:
    TPdfArrayObject() = default;
    ~TPdfArrayObject() override;
    void Write(OutputStream& out) override;

    void Add(std::unique_ptr<TPdfObject> item) { Items.emplace_back(item.release()); }
    // Holds an object that stays owned elsewhere; it must be marked NotOwned.
    void AddNotOwned(TPdfObject& item);

    std::vector<PdfElement> Items;
};

class TPdfDictionaryObject final : public TPdfObject {
public:
    using Entry = std::pair<std::string, PdfElement>;

    TPdfDictionaryObject() = default;
    ~TPdfDictionaryObject() override;
    void Write(OutputStream& out) override;

    // Appends an entry; a second entry with the same key is kept as well.
    void Add(std::string key, std::unique_ptr<TPdfObject> value);
    void Insert(std::size_t index, std::string key, std::unique_ptr<TPdfObject> value);
    void AddNotOwned(std::string key, TPdfObject& value);
    // The first entry whose key matches without regard to letter case, or none.
    TPdfObject* Find(std::string_view key) const;
    // Replaces the value of the first matching entry in its place; false when there is none.
    bool Replace(std::string_view key, std::unique_ptr<TPdfObject> value);

    std::vector<Entry> Entries;

private:
    std::vector<Entry>::iterator findEntry(std::string_view key);
};

class TPdfStreamObject final : public TPdfObject {
public:
    TPdfStreamObject();
    TPdfStreamObject(const std::uint8_t* bytes, std::size_t count);
    void Write(OutputStream& out) override;

    std::int64_t DataSize() const { return static_cast<std::int64_t>(Data.size()); }

    std::vector<std::uint8_t> Data; // the contents exactly as they go into the file
    std::unique_ptr<TPdfDictionaryObject> Dictionary;
};

// The objects written at top level, in number order. It owns none of them.
using PdfObjectList = std::vector<TPdfObject*>;
using PdfPageList = std::vector<std::unique_ptr<TPdfDictionaryObject>>;

void PDFWriteText(OutputStream& out, std::string_view text);
void PDFWriteLine(OutputStream& out, std::string_view text);
// Rounds to at most 15 significant digits and writes the shortest plain decimal form with a
// "." whatever the locale: 612, -1, 0.5.
std::string PDFFormatNumber(double value);
std::string PDFPadLeft(std::string text, std::size_t length, char fill);
std::string PDFEscapeString(std::string_view value);
std::string PDFEscapeName(std::string_view value);

void PDFWriteHeader(OutputStream& out);
void PDFRegister(PdfObjectList& objects, TPdfObject& object);
// One numbered object with its "obj" and "endobj" lines; remembers where it starts.
void PDFWriteObject(OutputStream& out, TPdfObject& object);
void PDFWriteObjects(OutputStream& out, const PdfObjectList& objects);
void PDFWriteXref(OutputStream& out, const PdfObjectList& objects, const TPdfObject& info);
// The same table from the starting positions of objects 1, 2, ... in number order; a file
// identifier (hexadecimal digits), when given, goes into the trailer as /ID.
void PDFWriteXref(OutputStream& out, const std::vector<std::int64_t>& positions,
                  std::int32_t infoNumber, const std::string& identifier = {});

std::unique_ptr<TPdfDictionaryObject> PDFNewCatalog(PdfObjectList& objects);
// A page dictionary without its parent: Type, Resources, MediaBox, Contents.
std::unique_ptr<TPdfDictionaryObject>
PDFMakePageDictionary(const TPdfDictionaryObject* resources, std::int32_t contentsNumber,
                      std::unique_ptr<TPdfArrayObject> mediaBox);
void PDFNewPage(PdfObjectList& objects, PdfPageList& pages, const TPdfDictionaryObject* resources,
                std::int32_t contentsNumber, std::unique_ptr<TPdfArrayObject> mediaBox);
std::unique_ptr<TPdfDictionaryObject> PDFNewPageTree(PdfObjectList& objects,
                                                     const PdfPageList& pages);

} // namespace folvane
