/*
 * Turns a document's texts, creation moment and colour profile into the pieces of a PDF/A-2B file.
 * One time_t feeds both date forms through the same local breakdown, so passing the same moment
 * for the Info dictionary and the XMP keeps the two in agreement. MakeArchivalObjects builds the
 * packet and numbers the two streams, while AddArchivalEntries only writes references, so its
 * caller must give it those same numbers. The identifier stands apart: it gathers bytes over
 * successive add calls and can be read at any point.
 */
#include "Archival.h"

#include "PdfError.h"

#include <algorithm>
#include <cstdio>

namespace folvane {
namespace {

struct LocalMoment {
    std::tm parts{};
    long offsetMinutes = 0; // east of UTC
};

// Breaks the moment down both as local time and as UTC and takes the offset from their difference,
// since std::tm has no portable field for it. A moment that either conversion refuses ends in
// PdfError, so no half-filled date is written.
LocalMoment Local(std::time_t moment) {
    LocalMoment local;
    std::tm utc{};
#ifdef _WIN32
    // Here the result comes first and zero means success, the reverse of the POSIX calls below.
    const bool ok = localtime_s(&local.parts, &moment) == 0 && gmtime_s(&utc, &moment) == 0;
#else
    const bool ok =
        localtime_r(&moment, &local.parts) != nullptr && gmtime_r(&moment, &utc) != nullptr;
#endif
    if (!ok) {
        throw PdfError("the creation time cannot be shown as a local date");
    }
    // The offset is the local clock less UTC's for the same moment, a day at most either way.
    const long localMinutes = local.parts.tm_hour * 60L + local.parts.tm_min;
    const long utcMinutes = utc.tm_hour * 60L + utc.tm_min;
    long dayShift = 0;
    // The year is compared first because tm_yday restarts at 0: 1 January against 31 December
    // would otherwise look like a day earlier.
    if (local.parts.tm_year != utc.tm_year) {
        dayShift = local.parts.tm_year > utc.tm_year ? 1 : -1;
    } else if (local.parts.tm_yday != utc.tm_yday) {
        dayShift = local.parts.tm_yday > utc.tm_yday ? 1 : -1;
    }
    // At 23:30 UTC on 31 December, one hour east, the local clock reads 00:30: 30 - 1410 + 1440 =
    // 60. West of UTC the shift is negative: 20:00 against 01:00 the next day gives 1200 - 60 -
    // 1440 = -300.
    local.offsetMinutes = localMinutes - utcMinutes + dayShift * 24 * 60;
    return local;
}

// The result must fit 40 bytes with its terminator; the formats used here need 16 and 19
// characters for a four-digit year.
std::string Digits(const std::tm& t, const char* format) {
    char text[40];
    std::strftime(text, sizeof text, format, &t);
    return text;
}

// The format must take a char and then two longs. The sign is split off first so that it survives
// when the hours are zero: -30 gives "-00:30", and -330 gives "-05:30".
std::string Offset(long minutes, const char* format) {
    const char sign = minutes < 0 ? '-' : '+';
    const long magnitude = std::min(minutes < 0 ? -minutes : minutes, 24L * 60);
    char text[48];
    std::snprintf(text, sizeof text, format, sign, magnitude / 60, magnitude % 60);
    return text;
}

// Latin-1 bytes as UTF-8, with the characters XML gives meaning to escaped.
std::string XmlText(const std::string& latin1) {
    std::string out;
    for (const char c : latin1) {
        // Where char is signed, 0xE9 would be negative, pass the test for control characters and
        // turn into a space.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                out += ' '; // not allowed in XML 1.0
            } else if (byte < 0x80) {
                out += c;
            } else {
                // Latin-1 codes equal their Unicode code points, so two bytes are enough for the
                // upper half: 0xE9 becomes 0xC3 0xA9.
                out += static_cast<char>(0xC0 | (byte >> 6));
                out += static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
    }
    return out;
}

std::unique_ptr<TPdfObject> Name(const char* name) {
    return std::make_unique<TPdfNameObject>(name);
}

} // namespace

std::string PdfDateWithZone(std::time_t moment) {
    const LocalMoment local = Local(moment);
    return Digits(local.parts, "D:%Y%m%d%H%M%S") + Offset(local.offsetMinutes, "%c%02ld'%02ld'");
}

std::string XmpDate(std::time_t moment) {
    const LocalMoment local = Local(moment);
    return Digits(local.parts, "%Y-%m-%dT%H:%M:%S") + Offset(local.offsetMinutes, "%c%02ld:%02ld");
}

std::string XmpPacket(const PageParams& firstPage, std::time_t moment) {
    std::string description = "<rdf:Description rdf:about=\"\"\n"
                              " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
                              " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                              " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                              " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
                              "<pdfaid:part>2</pdfaid:part>\n"
                              "<pdfaid:conformance>B</pdfaid:conformance>\n";
    // An empty text leaves its element out altogether. Title and subject are written as language
    // alternatives with a default entry, the author as an ordered list in which the whole string
    // is one name.
    if (!firstPage.Title.empty()) {
        description += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
                       XmlText(firstPage.Title) + "</rdf:li></rdf:Alt></dc:title>\n";
    }
    if (!firstPage.Author.empty()) {
        description += "<dc:creator><rdf:Seq><rdf:li>" + XmlText(firstPage.Author) +
                       "</rdf:li></rdf:Seq></dc:creator>\n";
    }
    if (!firstPage.Subject.empty()) {
        description += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
                       XmlText(firstPage.Subject) + "</rdf:li></rdf:Alt></dc:description>\n";
    }
    if (!firstPage.Keywords.empty()) {
        description += "<pdf:Keywords>" + XmlText(firstPage.Keywords) + "</pdf:Keywords>\n";
    }
    if (!firstPage.Creator.empty()) {
        description += "<xmp:CreatorTool>" + XmlText(firstPage.Creator) + "</xmp:CreatorTool>\n";
    }
    if (!firstPage.Producer.empty()) {
        description += "<pdf:Producer>" + XmlText(firstPage.Producer) + "</pdf:Producer>\n";
    }
    description += "<xmp:CreateDate>" + XmpDate(moment) + "</xmp:CreateDate>\n";
    description += "</rdf:Description>\n";
    // The begin attribute holds the UTF-8 byte order mark, matching the encoding XmlText produces.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
           description +
           "</rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

void AddArchivalEntries(TPdfDictionaryObject& catalog, std::int32_t metadataNumber,
                        std::int32_t profileNumber) {
    catalog.Add("Metadata", std::make_unique<TPdfRefObject>(metadataNumber, 0));
    auto intent = std::make_unique<TPdfDictionaryObject>();
    intent->Add("Type", Name("OutputIntent"));
    // PDF/A-2 keeps this same subtype, so the 1 does not conflict with the part number 2 in the
    // XMP packet.
    intent->Add("S", Name("GTS_PDFA1"));
    intent->Add("OutputConditionIdentifier",
                std::make_unique<TPdfStringObject>("sRGB IEC61966-2.1"));
    intent->Add("Info", std::make_unique<TPdfStringObject>("sRGB IEC61966-2.1"));
    intent->Add("DestOutputProfile", std::make_unique<TPdfRefObject>(profileNumber, 0));
    auto intents = std::make_unique<TPdfArrayObject>();
    intents->Add(std::move(intent));
    catalog.Add("OutputIntents", std::move(intents));
}

std::vector<std::unique_ptr<TPdfObject>> MakeArchivalObjects(const ArchivalDocument& document,
                                                             const PageParams& firstPage,
                                                             std::time_t moment,
                                                             std::int32_t first) {
    // Checked before anything is built, but only for emptiness; the profile's content is not
    // examined.
    if (document.outputProfile.empty()) {
        throw PdfError("an archival document needs the ICC profile of its colour space");
    }
    const std::string packet = XmpPacket(firstPage, moment);
    auto metadata = std::make_unique<TPdfStreamObject>(
        reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    metadata->Dictionary->Insert(0, "Type", Name("Metadata"));
    metadata->Dictionary->Insert(1, "Subtype", Name("XML"));
    auto profile = std::make_unique<TPdfStreamObject>(document.outputProfile.data(),
                                                      document.outputProfile.size());
    // The component count is fixed rather than read from the profile, so a grey or CMYK profile
    // would be misdescribed.
    profile->Dictionary->Add("N", std::make_unique<TPdfNumericObject>(3));
    // The order and numbers must stay in step with kArchivalObjects and with the references in the
    // catalog.
    metadata->Number = first;
    profile->Number = first + 1;
    std::vector<std::unique_ptr<TPdfObject>> objects;
    objects.push_back(std::move(metadata));
    objects.push_back(std::move(profile));
    return objects;
}

// Runs two 64-bit FNV-style hashes side by side, wrapping on overflow. State carries over between
// calls, so adding "ab" and then "c" equals adding "abc"; order matters, the division into calls
// does not.
void DocumentIdentifier::add(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        a_ = (a_ ^ bytes[i]) * 0x100000001b3ULL;
        // Uses a_ as just updated, so swapping these two lines would change every identifier.
        b_ = (b_ ^ bytes[i] ^ (a_ >> 29)) * 0x100000001b3ULL;
    }
}

// Leaves the state untouched, so more bytes may follow. Zero padding keeps each half at 16 digits,
// which with the terminator fills the 33 bytes exactly.
std::string DocumentIdentifier::hex() const {
    char text[33];
    std::snprintf(text, sizeof text, "%016llX%016llX", static_cast<unsigned long long>(a_),
                  static_cast<unsigned long long>(b_));
    return text;
}

} // namespace folvane
