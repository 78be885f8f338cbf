/*
 * Writes a PDF straight to the output stream while holding one page at a time, which works because
 * each object's number is computed from the page count before anything is written. The constructor
 * emits the header, catalog and resources with references to objects that come later, addPage
 * emits three objects per page, and finish emits the page tree, Info, optional font and archival
 * objects, then the cross-reference table. Every object goes through write, which appends its
 * start to positions_, so the order of calls must equal the order of the numbers.
 */
#include "PdfStreamWriter.h"

#include "PdfError.h"

#include <limits>

namespace folvane {
namespace {

constexpr std::int32_t kCatalogNumber = 1;
constexpr std::int32_t kResourcesNumber = 2;
constexpr std::int32_t kObjectsPerPage = 3; // image, content stream, page dictionary

// Takes a zero-based index: page 0 gets objects 3, 4 and 5, page 1 gets 6, 7 and 8.
std::int32_t ImageNumber(std::size_t pageIndex) {
    return static_cast<std::int32_t>(kObjectsPerPage * (pageIndex + 1));
}

std::unique_ptr<TPdfRefObject> Ref(std::int32_t number) {
    return std::make_unique<TPdfRefObject>(number, 0);
}

} // namespace

PdfStreamWriter::PdfStreamWriter(OutputStream& out, std::size_t pageCount,
                                 PdfDocumentOptions options)
    : out_(out), pageCount_(pageCount), textLayer_(options.textLayer), archival_(options.archival) {
    if (pageCount == 0) {
        throw PdfError("a document needs at least one page");
    }
    // Keeps the numbers within 32 bits: the largest accepted count, 536870911, puts the page tree
    // at 1610612736.
    if (pageCount > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
        throw PdfError("too many PDF objects");
    }
    positions_.reserve(kObjectsPerPage * pageCount + 4);
    PDFWriteHeader(out_);

    TPdfDictionaryObject catalog;
    catalog.Add("Type", std::make_unique<TPdfNameObject>("Catalog"));
    catalog.Add("Pages", Ref(pageTreeNumber()));
    if (archival_ != nullptr) {
        AddArchivalEntries(catalog, archivalNumber(), archivalNumber() + 1);
    }
    write(catalog, kCatalogNumber);

    auto procSet = std::make_unique<TPdfArrayObject>();
    procSet->Add(std::make_unique<TPdfNameObject>("PDF"));
    procSet->Add(std::make_unique<TPdfNameObject>("ImageB"));
    if (textLayer_) {
        procSet->Add(std::make_unique<TPdfNameObject>("Text"));
    }
    resources_.Add("ProcSet", std::move(procSet));
    auto xobjects = std::make_unique<TPdfDictionaryObject>();
    // The resources go out before the first page, so lm1 up to the last image are named now.
    for (std::size_t i = 0; i < pageCount; ++i) {
        xobjects->Add("lm" + std::to_string(i + 1), Ref(ImageNumber(i)));
    }
    resources_.Add("XObject", std::move(xobjects));
    if (textLayer_) {
        auto fonts = std::make_unique<TPdfDictionaryObject>();
        fonts->Add(kTextLayerFontResource, Ref(pageTreeNumber() + 2));
        resources_.Add("Font", std::move(fonts));
    }
    write(resources_, kResourcesNumber);
}

std::int32_t PdfStreamWriter::pageTreeNumber() const {
    return static_cast<std::int32_t>(kObjectsPerPage * pageCount_ + 3);
}

// After the Info dictionary and the text layer's font.
std::int32_t PdfStreamWriter::archivalNumber() const {
    // Two pages put the tree at 9 and Info at 10; archival objects then start at 11, or later by
    // the number of font objects.
    return pageTreeNumber() + 2 + (textLayer_ ? kTextLayerFontObjects : 0);
}

// The index in positions_ is the only link to the number in the table, so a skipped or swapped
// number would shift later entries.
void PdfStreamWriter::write(TPdfObject& object, std::int32_t number) {
    object.Number = number;
    PDFWriteObject(out_, object);
    positions_.push_back(object.Position);
}

void PdfStreamWriter::addPage(CodedPdfPage page) {
    if (added_ >= pageCount_) {
        throw PdfError("more pages than the document was begun with");
    }
    const std::int32_t imageNumber = ImageNumber(added_);
    // Counted first, so added_ is the one-based number the content stream needs for its lm name.
    ++added_;
    write(*page.image, imageNumber);
    if (archival_ != nullptr) {
        identifier_.add(page.image->Data.data(), page.image->Data.size());
    }
    // The same codes_ serves every page and then the font in finish, so the font can only be made
    // after the last page.
    const auto contents = PDFMakeContentStream(page, added_, textLayer_ ? &codes_ : nullptr);
    write(*contents, imageNumber + 1);
    page.image.reset(); // the coded data is in the file; let it go before the next page

    const auto dictionary =
        PDFMakePageDictionary(&resources_, imageNumber + 1, PDFMakeMediaBox(page));
    dictionary->Add("Parent", Ref(pageTreeNumber()));
    write(*dictionary, imageNumber + 2);
}

void PdfStreamWriter::finish(const PageParams& firstPage) {
    // Read once, so the Info date and the archival objects share one moment.
    const std::time_t moment = CreationMoment();
    finish(firstPage, moment, archival_ != nullptr ? PdfDateWithZone(moment) : PdfDateText(moment));
}

void PdfStreamWriter::finish(const PageParams& firstPage, const std::string& creationDate) {
    if (archival_ != nullptr) {
        throw PdfError("an archival document is stamped with the moment it is written");
    }
    finish(firstPage, 0, creationDate);
}

void PdfStreamWriter::finish(const PageParams& firstPage, std::time_t moment,
                             const std::string& creationDate) {
    if (added_ != pageCount_) {
        throw PdfError("the document was begun with " + std::to_string(pageCount_) + " pages but " +
                       std::to_string(added_) + " were added");
    }
    TPdfDictionaryObject tree;
    tree.Add("Type", std::make_unique<TPdfNameObject>("Pages"));
    auto kids = std::make_unique<TPdfArrayObject>();
    for (std::size_t i = 0; i < pageCount_; ++i) {
        // Each kid is the third object of its page: 5, 8, 11 and so on.
        kids->Add(Ref(ImageNumber(i) + 2));
    }
    tree.Add("Kids", std::move(kids));
    tree.Add("Count", std::make_unique<TPdfNumericObject>(static_cast<double>(pageCount_)));
    write(tree, pageTreeNumber());

    const auto info = PDFMakeInfo(firstPage, creationDate);
    write(*info, pageTreeNumber() + 1);
    if (textLayer_) {
        for (const auto& object : MakeTextLayerFont(codes_, pageTreeNumber() + 2)) {
            write(*object, object->Number);
        }
    }
    if (archival_ == nullptr) {
        PDFWriteXref(out_, positions_, info->Number);
        return;
    }
    for (const auto& object :
         MakeArchivalObjects(*archival_, firstPage, moment, archivalNumber())) {
        write(*object, object->Number);
    }
    // The identifier covers the coded images in page order and, last, the creation date.
    identifier_.add(creationDate);
    PDFWriteXref(out_, positions_, info->Number, identifier_.hex());
}

} // namespace folvane
