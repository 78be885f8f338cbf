/*
 * Pins the exact bytes the PDF object classes produce, and the helpers that number objects and
 * write the header, bodies and cross-reference table. Most tests build objects in memory, write
 * them to a memory stream and compare the text. Registering gives an object its number, writing
 * the bodies records where each one starts, and the cross-reference table is made from those
 * positions, so the calls must come in that order. Ownership is checked too, by counting
 * destructions.
 */
#include "pdf/PdfObjects.h"

#include "pdf/PdfError.h"

#include <clocale>
#include <gtest/gtest.h>
#include <locale>

namespace folvane {
namespace {

std::string Written(TPdfObject& object) {
    MemoryOutputStream out;
    object.Write(out);
    return std::string(out.bytes().begin(), out.bytes().end());
}

// Strings escape parentheses, the backslash and the five control characters shown, and let other
// bytes through as they are. Names turn a blank, 0x7F and bytes above it into # and two hex
// digits, while ! and ~, the ends of the printable range, stay. Negative zero must lose its sign.
TEST(PdfObjects, ScalarsAreWrittenByteForByte) {
    struct Case {
        std::unique_ptr<TPdfObject> object;
        std::string expected;
    };
    // A plain array, because the unique_ptr members cannot be copied out of the initializer list a
    // vector would take.
    Case cases[] = {
        {std::make_unique<TPdfRefObject>(5, 0), "5 0 R"},
        {std::make_unique<TPdfBooleanObject>(true), "true"},
        {std::make_unique<TPdfBooleanObject>(false), "false"},
        {std::make_unique<TPdfNumericObject>(612), "612"},
        {std::make_unique<TPdfNumericObject>(-1), "-1"},
        {std::make_unique<TPdfNumericObject>(0.5), "0.5"},
        {std::make_unique<TPdfNumericObject>(-0.0), "0"},
        {std::make_unique<TPdfStringObject>("Kestu PDF"), "(Kestu PDF)"},
        {std::make_unique<TPdfStringObject>("a(b)c\\d"), "(a\\(b\\)c\\\\d)"},
        {std::make_unique<TPdfStringObject>("\r\n\t\b\f"), "(\\r\\n\\t\\b\\f)"},
        {std::make_unique<TPdfStringObject>("\x01\xE9"), "(\x01\xE9)"},
        {std::make_unique<TPdfNameObject>("DeviceGray"), "/DeviceGray"},
        {std::make_unique<TPdfNameObject>("A B"), "/A#20B"},
        {std::make_unique<TPdfNameObject>("caf\xE9"), "/caf#E9"},
        {std::make_unique<TPdfNameObject>("!~\x7F"), "/!~#7F"},
        {std::make_unique<TPdfArrayObject>(), "[]"},
        {std::make_unique<TPdfDictionaryObject>(), "<< >>"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(Written(*c.object), c.expected);
    }
}

// A locale whose decimal separator is a comma.
struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: a stream using this locale would print 1234567 as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// Both the C++ global locale and the C locale are changed, since number formatting may go through
// either. Installing the unnamed C++ locale does not touch the C one, hence the separate setlocale
// call.
TEST(PdfObjects, NumbersIgnoreTheLocale) {
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    const std::string cLocale = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null for a locale the machine does not have, so the names are tried in
    // turn until one is accepted.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            break;
        }
    }
    EXPECT_EQ(PDFFormatNumber(0.5), "0.5");
    EXPECT_EQ(PDFFormatNumber(1234567), "1234567");
    // Both locales belong to the whole process, so they are put back before other tests run.
    std::setlocale(LC_NUMERIC, cLocale.c_str());
    std::locale::global(previous);
}

// 0.1 + 0.2 is 0.30000000000000004 at 17 digits and 0.3 at 15. The limits of a 32-bit integer must
// come out whole, without an exponent. NaN has no PDF form and is refused.
TEST(PdfObjects, NumbersRoundToFifteenDigits) {
    EXPECT_EQ(PDFFormatNumber(0.1 + 0.2), "0.3");
    EXPECT_EQ(PDFFormatNumber(2147483647.0), "2147483647");
    EXPECT_EQ(PDFFormatNumber(-2147483648.0), "-2147483648");
    EXPECT_EQ(PDFFormatNumber(1.25), "1.25");
    EXPECT_THROW(PDFFormatNumber(std::numeric_limits<double>::quiet_NaN()), PdfError);
}

// Text already longer than the width is returned whole, never cut: eleven digits stay eleven.
TEST(PdfObjects, PadLeft) {
    EXPECT_EQ(PDFPadLeft("15", 10, '0'), "0000000015");
    EXPECT_EQ(PDFPadLeft("12345678901", 10, '0'), "12345678901");
}

TEST(PdfObjects, ArrayWritesABlankAfterEveryElement) {
    TPdfArrayObject box;
    for (int v : {0, 0, 612, 792}) {
        box.Add(std::make_unique<TPdfNumericObject>(v));
    }
    EXPECT_EQ(Written(box), "[0 0 612 792 ]");
    TPdfArrayObject one;
    one.Add(std::make_unique<TPdfRefObject>(5, 0));
    EXPECT_EQ(Written(one), "[5 0 R ]");
}

// Adding a key again makes a second entry rather than replacing the first, and Find returns the
// earliest match, so "count" gives 1 and not 2.
TEST(PdfObjects, DictionaryKeepsOrderAndDuplicatesAndFindsIgnoringCase) {
    TPdfDictionaryObject dictionary;
    dictionary.Add("Type", std::make_unique<TPdfNameObject>("Page"));
    dictionary.Add("Count", std::make_unique<TPdfNumericObject>(1));
    dictionary.Add("Count", std::make_unique<TPdfNumericObject>(2));
    EXPECT_EQ(Written(dictionary), "<< /Type /Page\n/Count 1\n/Count 2\n>>");
    auto* found = dynamic_cast<TPdfNumericObject*>(dictionary.Find("count"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Value, 1);
    EXPECT_EQ(dictionary.Find("Missing"), nullptr);
}

// Length comes first even though Filter is added by hand, and it leaves out the newline before
// endstream: "abc" counts 3. A second write must not add another Length, so two entries remain.
TEST(PdfObjects, StreamWrittenTwiceCarriesOneTrueLength) {
    TPdfStreamObject empty;
    EXPECT_EQ(Written(empty), "<< /Length 0\n>>\nstream\n\nendstream");

    const std::uint8_t data[] = {'a', 'b', 'c'};
    TPdfStreamObject stream(data, sizeof data);
    stream.Dictionary->Add("Filter", std::make_unique<TPdfNameObject>("X"));
    const std::string first = Written(stream);
    EXPECT_EQ(first, "<< /Length 3\n/Filter /X\n>>\nstream\nabc\nendstream");
    EXPECT_EQ(Written(stream), first);
    EXPECT_EQ(stream.Dictionary->Entries.size(), 2u);
}

// An object that records its destruction, to check who frees what.
class Probe final : public TPdfObject {
public:
    // Keeps a reference to the counter, so the counter has to be declared before any Probe and
    // outlive it.
    explicit Probe(int& destroyed) : destroyed_(destroyed) {}
    ~Probe() override { ++destroyed_; }
    void Write(OutputStream& out) override { out.write("probe"); }

private:
    int& destroyed_;
};

TEST(PdfObjects, ContainersFreeWhatTheyOwnAndLeaveNotOwnedObjects) {
    int destroyed = 0;
    Probe shared(destroyed);
    // AddNotOwned accepts only objects marked this way; the unmarked probe at the end of the test
    // is refused.
    shared.NotOwned = true;
    {
        TPdfArrayObject array;
        array.Add(std::make_unique<Probe>(destroyed));
        array.AddNotOwned(shared);
        TPdfDictionaryObject dictionary;
        dictionary.Add("Own", std::make_unique<Probe>(destroyed));
        dictionary.AddNotOwned("Shared", shared);
    }
    // The array and the dictionary each freed their own probe. The shared one is still alive,
    // though both containers held it.
    EXPECT_EQ(destroyed, 2);

    Probe owned(destroyed);
    TPdfArrayObject array;
    EXPECT_THROW(array.AddNotOwned(owned), PdfError);
}

TEST(PdfObjects, ObjectsAndCrossReference) {
    MemoryOutputStream out;
    PdfObjectList objects;
    TPdfNumericObject one(1), two(2), info(3);
    PDFRegister(objects, one);
    PDFRegister(objects, two);
    PDFRegister(objects, info);
    EXPECT_EQ(info.Number, 3);

    PDFWriteHeader(out);
    // Nine bytes for the version line and six for the comment line of high bytes.
    EXPECT_EQ(out.position(), 15);
    PDFWriteObjects(out, objects);
    PDFWriteXref(out, objects, info);
    const std::string text(out.bytes().begin(), out.bytes().end());
    // Each object takes 17 bytes here, so they start at 15, 32 and 49, and the table at 66.
    const std::string expectedBody = "1 0 obj\n1\nendobj\n2 0 obj\n2\nendobj\n3 0 obj\n3\nendobj\n";
    EXPECT_EQ(text.substr(15, expectedBody.size()), expectedBody);
    EXPECT_EQ(one.Position, 15);
    const std::size_t xref = 15 + expectedBody.size();
    // Size is one more than the number of objects, as entry 0 is the free one. The root is object
    // 1 although the call names only info, so a real catalog must be registered first.
    const std::string expectedXref = "xref\n0 4\n"
                                     "0000000000 65535 f \n"
                                     "0000000015 00000 n \n"
                                     "0000000032 00000 n \n"
                                     "0000000049 00000 n \n"
                                     "trailer\n<< /Size 4\n/Root 1 0 R\n/Info 3 0 R\n>>\n"
                                     "startxref\n" +
                                     std::to_string(xref) + "\n%%EOF\n";
    EXPECT_EQ(text.substr(xref), expectedXref);
}

// Numbers follow registration: catalog 1, resources 2, image 3, contents 4, page 5, tree 6. The
// catalog's Pages and the page's Parent both need the tree's number, so they are complete only
// once PDFNewPageTree has run.
TEST(PdfObjects, BuildersLinkCatalogPagesAndTree) {
    PdfObjectList objects;
    PdfPageList pages;
    auto catalog = PDFNewCatalog(objects);
    TPdfDictionaryObject resources;
    PDFRegister(objects, resources);
    auto box = std::make_unique<TPdfArrayObject>();
    for (int v : {0, 0, 612, 792}) {
        box->Add(std::make_unique<TPdfNumericObject>(v));
    }
    TPdfNumericObject image(0), contents(0);
    PDFRegister(objects, image);
    PDFRegister(objects, contents);
    PDFNewPage(objects, pages, &resources, contents.Number, std::move(box));
    auto tree = PDFNewPageTree(objects, pages);

    EXPECT_EQ(Written(*catalog), "<< /Type /Catalog\n/Pages 6 0 R\n>>");
    EXPECT_EQ(Written(*pages[0]), "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 612 792 ]\n"
                                  "/Contents 4 0 R\n/Parent 6 0 R\n>>");
    EXPECT_EQ(Written(*tree), "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>");
}

} // namespace
} // namespace folvane
