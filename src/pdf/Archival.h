#pragma once

#include "PdfObjects.h"
#include "pdf/PageParams.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace folvane {

// What a document kept for the long term carries beyond the usual file (PDF/A-2, level B): its
// document information again as XMP metadata, the colour space its pages are meant in as an
// output intent with that ICC profile, and a file identifier in the trailer.
struct ArchivalDocument {
    std::vector<std::uint8_t> outputProfile; // an sRGB ICC profile, three components
};

// How many objects the archival additions are made of: the metadata and the profile.
inline constexpr std::int32_t kArchivalObjects = 2;

// "D:yyyymmddhhmmss+hh'mm'" of the moment in local time, with the zone's offset from UTC.
std::string PdfDateWithZone(std::time_t moment);
// The same moment as XMP writes it: "yyyy-mm-ddThh:mm:ss+hh:mm".
std::string XmpDate(std::time_t moment);

// The XMP packet naming the document as PDF/A-2B with the Info dictionary's texts (read as
// Latin-1) and its creation moment.
std::string XmpPacket(const PageParams& firstPage, std::time_t moment);

// The catalog's entries: /Metadata naming `metadataNumber` and /OutputIntents naming the profile.
void AddArchivalEntries(TPdfDictionaryObject& catalog, std::int32_t metadataNumber,
                        std::int32_t profileNumber);
// The metadata stream and the profile stream, numbered `first` and `first` + 1.
std::vector<std::unique_ptr<TPdfObject>> MakeArchivalObjects(const ArchivalDocument& document,
                                                             const PageParams& firstPage,
                                                             std::time_t moment,
                                                             std::int32_t first);

// A file identifier from what the document holds: 32 hexadecimal digits.
class DocumentIdentifier {
public:
    void add(const std::uint8_t* bytes, std::size_t count);
    void add(const std::string& text) {
        add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    std::string hex() const;

private:
    std::uint64_t a_ = 0xcbf29ce484222325ULL;
    std::uint64_t b_ = 0x84222325cbf29ce4ULL;
};

} // namespace folvane
