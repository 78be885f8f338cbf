/*
 * Codes page images into PDF image objects and assembles them into a document kept in memory until
 * it is written. PDFCodePage checks the page, picks a coder from a table by the record's
 * compression, updates the record and returns a page without object numbers. PDFAddCodedPage then
 * numbers its objects and links them into the state that PDFBeginDocument made, and PDFEndDocument
 * adds the page tree and Info before writing everything. Numbers follow the order of registration,
 * so pages must be added in reading order. The helpers for content streams, media boxes, Info and
 * dates work without that state.
 */
#include "PdfWriter.h"

#include "PdfError.h"
#include "TextLayer.h"
#include "codecs/FaxCoder.h"
#include "codecs/JpegCoder.h"
#include "codecs/RunLengthCoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace folvane {
namespace {

template <typename T, typename... Args> std::unique_ptr<TPdfObject> Make(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...);
}

std::unique_ptr<TPdfObject> Name(const char* name) {
    return Make<TPdfNameObject>(name);
}

std::unique_ptr<TPdfObject> Number(std::int64_t value) {
    return Make<TPdfNumericObject>(static_cast<double>(value));
}

// The rows of a page exactly as stored, one after another, without any padding between them.
std::vector<std::uint8_t> GatherRows(const PageImageView& image) {
    const std::size_t rowBytes = image.rowBytes();
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(image.height));
    for (std::int32_t y = 0; y < image.height; ++y) {
        std::memcpy(rows.data() + rowBytes * static_cast<std::size_t>(y), image.row(y), rowBytes);
    }
    return rows;
}

// Feeds rows to the record's LZW routine; `prepareRow` may turn each row into what is coded.
template <typename PrepareRow>
void CodeLzw(const PageImageView& image, const PageParams& params, TPdfStreamObject& stream,
             PrepareRow prepareRow) {
    const LzwEncoderRoutine encoder = params.LzwEncoder ? params.LzwEncoder : EncodeLzwRow;
    // Starts empty and is handed to each call, so the rows have to go in from top to bottom.
    LzwCoderStatePtr state;
    for (std::int32_t y = 0; y < image.height; ++y) {
        // The encoder must be done with these bytes when it returns, since ColourLzw hands out one
        // buffer for every row.
        const auto [bytes, count] = prepareRow(y);
        encoder(bytes, count, stream.Data, state);
    }
    // A null row of length 0 after the last one tells the encoder to finish its output.
    encoder(nullptr, 0, stream.Data, state);
    stream.Dictionary->Add("Filter", Name("LZWDecode"));
}

using FaxRowCoder = void (*)(const std::uint8_t*, std::int32_t, ByteBuffer&, bool&, FaxCoderState&);

// `k` has to match `coder`, because the reader picks its decoding from K: negative means pure
// two-dimensional Group 4, positive means Group 3 with mixed one- and two-dimensional rows.
void CodeFax(const PageImageView& image, EncoderContext& context, TPdfStreamObject& stream,
             FaxRowCoder coder, int k) {
    // Shared by all rows of the page, as two-dimensional coding describes a row by its differences
    // from the one above.
    FaxCoderState state;
    for (std::int32_t y = 0; y < image.height; ++y) {
        coder(image.row(y), image.width, stream.Data, context.abort, state);
    }
    coder(nullptr, image.width, stream.Data, context.abort, state);

    stream.Dictionary->Add("Filter", Name("CCITTFaxDecode"));
    auto parms = std::make_unique<TPdfDictionaryObject>();
    parms->Add("K", Number(k));
    parms->Add("BlackIs1", Make<TPdfBooleanObject>(true));
    parms->Add("Columns", Number(image.width));
    // With EndOfBlock false a reader stops after this many rows instead of looking for an end
    // pattern, so the count must be exact.
    parms->Add("Rows", Number(image.height));
    parms->Add("EndOfLine", Make<TPdfBooleanObject>(false));
    parms->Add("Uncompressed", Make<TPdfBooleanObject>(true));
    parms->Add("EncodedByteAlign", Make<TPdfBooleanObject>(false));
    parms->Add("EndOfBlock", Make<TPdfBooleanObject>(false));
    stream.Dictionary->Add("DecodeParms", std::move(parms));
}

// Coders for 1-bit pages: each fills the stream's data and its filter entries.
void OneBitRaw(const PageImageView& image, const PageParams&, EncoderContext&,
               TPdfStreamObject& stream) {
    stream.Data = GatherRows(image);
}

void OneBitRunLength(const PageImageView& image, const PageParams&, EncoderContext&,
                     TPdfStreamObject& stream) {
    const std::vector<std::uint8_t> rows = GatherRows(image);
    EncodeRunLength(rows.data(), rows.size(), stream.Data);
    auto filters = std::make_unique<TPdfArrayObject>();
    filters->Add(Name("RunLengthDecode"));
    stream.Dictionary->Add("Filter", std::move(filters));
}

void OneBitG4(const PageImageView& image, const PageParams&, EncoderContext& context,
              TPdfStreamObject& stream) {
    CodeFax(image, context, stream, EncodeG4Row, -1);
}

void OneBitG3TwoD(const PageImageView& image, const PageParams&, EncoderContext& context,
                  TPdfStreamObject& stream) {
    CodeFax(image, context, stream, EncodeG3TwoDRow, 1);
}

void OneBitLzw(const PageImageView& image, const PageParams& params, EncoderContext&,
               TPdfStreamObject& stream) {
    CodeLzw(image, params, stream, [&](std::int32_t y) {
        return std::pair{image.row(y), image.rowBytes()};
    });
}

// Coders for colour pages: each fills the data, the filter and the colour space.
void ColourRaw(const PageImageView& image, const PageParams&, EncoderContext&,
               TPdfStreamObject& stream) {
    const std::size_t rowBytes = image.rowBytes();
    stream.Data.resize(rowBytes * static_cast<std::size_t>(image.height));
    for (std::int32_t y = 0; y < image.height; ++y) {
        CopyRowAsRgb(image, y, stream.Data.data() + rowBytes * static_cast<std::size_t>(y));
    }
    stream.Dictionary->Add("ColorSpace", Name("DeviceRGB"));
}

void ColourLzw(const PageImageView& image, const PageParams& params, EncoderContext&,
               TPdfStreamObject& stream) {
    std::vector<std::uint8_t> rgb(image.rowBytes());
    CodeLzw(image, params, stream, [&](std::int32_t y) {
        CopyRowAsRgb(image, y, rgb.data());
        return std::pair<const std::uint8_t*, std::size_t>{rgb.data(), rgb.size()};
    });
    stream.Dictionary->Add("ColorSpace", Name("DeviceRGB"));
}

void ColourJpeg(const PageImageView& image, const PageParams& params, EncoderContext& context,
                TPdfStreamObject& stream) {
    EncodeJpeg(stream.Data, image, params, context);
    stream.Dictionary->Add("Filter", Name("DCTDecode"));
    // The colour space has to agree with the number of components in the JPEG data: one for
    // grayscale, three otherwise.
    stream.Dictionary->Add(
        "ColorSpace", Name(params.JpegColorSpace == JpegGrayscale ? "DeviceGray" : "DeviceRGB"));
}

using ImageCoder = void (*)(const PageImageView&, const PageParams&, EncoderContext&,
                            TPdfStreamObject&);

// What each PageCompression value does with a 1-bit page and with a colour page.
struct ImageCoding {
    TPageCompression compression;
    TPageCompression oneBitRecordedAs; // the value a 1-bit page's record carries afterwards
    ImageCoder oneBit;
    ImageCoder colour;
};

// Indexed by the numeric value of the compression, so the rows must keep the enum's order. Colour
// pages have a coder of their own only for JPEG and LZW and are stored raw under the other values.
// A 1-bit page asked for JPEG gets two-dimensional Group 3.
constexpr std::array<ImageCoding, 6> kImageCodings = {{
    {CompressNone, CompressNone, OneBitRaw, ColourRaw},
    {CompressRunLength, CompressRunLength, OneBitRunLength, ColourRaw},
    {CompressG4, CompressG4, OneBitG4, ColourRaw},
    {CompressG3TwoD, CompressG3TwoD, OneBitG3TwoD, ColourRaw},
    {CompressJpeg, CompressG3TwoD, OneBitG3TwoD, ColourJpeg},
    {CompressLzw, CompressLzw, OneBitLzw, ColourLzw},
}};

const ImageCoding& CodingFor(TPageCompression compression) {
    const auto index = static_cast<std::size_t>(compression);
    if (index >= kImageCodings.size()) {
        throw PdfError("unknown page compression " + std::to_string(index));
    }
    return kImageCodings[index];
}

// Runs before PDFCodePage touches the record, so a page refused here leaves it unchanged.
// GatherRows and the row loops rely on the positive sizes and the non-null pixel pointer
// established here.
void CheckPage(const PageImageView& image, const PageParams& params) {
    if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr) {
        throw PdfError("a page image must be at least 1 pixel wide and high");
    }
    if (image.stride < image.rowBytes()) {
        throw PdfError("a page image's rows overlap");
    }
    if (params.PaperWidth <= 0 || params.PaperHeight <= 0) {
        throw PdfError("the paper of a page must be at least 1 point wide and high");
    }
}

// An image fills a 1 by 1 square in PDF, so the cm matrix scales it to its size in points and
// moves it; q and Q keep that matrix from affecting what follows. Image 1 drawn 500 x 200 at (0,
// 600) gives "500 0 0 200 0 600 cm" and then "/lm1 Do".
std::string ContentStreamText(const ImagePlacement& placement, std::size_t imageNumber) {
    return "q\n" + std::to_string(placement.width) + " 0 0 " + std::to_string(placement.height) +
           " " + std::to_string(placement.x) + " " + std::to_string(placement.y) + " cm\n/lm" +
           std::to_string(imageNumber) + " Do\nQ";
}

bool LocalTime(std::time_t moment, std::tm& parts) {
#ifdef _WIN32
    return localtime_s(&parts, &moment) == 0;
#else
    return localtime_r(&moment, &parts) != nullptr;
#endif
}

} // namespace

std::unique_ptr<PDFWriterState> PDFBeginDocument() {
    auto state = std::make_unique<PDFWriterState>();
    // Registered first, the catalog becomes object 1 and the resources object 2, the same numbers
    // PdfStreamWriter uses.
    state->Catalog = PDFNewCatalog(state->Objects);
    state->Resources = std::make_unique<TPdfDictionaryObject>();
    // The state's own pointer deletes the resources; the mark keeps a container that also holds
    // them from deleting them again.
    state->Resources->NotOwned = true;
    auto procSet = std::make_unique<TPdfArrayObject>();
    procSet->Add(Name("PDF"));
    procSet->Add(Name("ImageB"));
    state->Resources->Add("ProcSet", std::move(procSet));
    state->Resources->Add("XObject", Make<TPdfDictionaryObject>());
    PDFRegister(state->Objects, *state->Resources);
    return state;
}

ImagePlacement PlaceImage(std::int32_t imageWidth, std::int32_t imageHeight,
                          std::int32_t paperWidth, std::int32_t paperHeight) {
    // The scale is rounded to a double, the products are kept in extended precision and cut
    // towards zero, so a letter page scanned at 300 dpi is drawn 611 x 791 points.
    const long double w = imageWidth;
    const long double h = imageHeight;
    const auto byWidth = static_cast<double>(static_cast<long double>(paperWidth) / w);
    const auto byHeight = static_cast<double>(static_cast<long double>(paperHeight) / h);
    // The tighter side decides: 1000 x 400 pixels on 500 x 800 points gives min(0.5, 2) = 0.5, so
    // 500 x 200 points.
    const double scale = std::min(byWidth, byHeight);
    auto drawn = [scale](long double side) {
        const auto length = static_cast<std::int64_t>(side * static_cast<long double>(scale));
        // A very thin image could be cut to 0 points on one side and vanish: 10000 x 1 pixels on
        // 100 x 100 points gives a height of 0.01, raised to 1.
        return length == 0 ? std::int64_t{1} : length;
    };
    const std::int64_t drawnWidth = drawn(w);
    const std::int64_t drawnHeight = drawn(h);
    // PDF counts y upwards from the bottom, so touching the top edge means starting at the height
    // left over, 800 - 200 = 600 in the example above.
    return ImagePlacement{drawnWidth, drawnHeight, 0, paperHeight - drawnHeight};
}

CodedPdfPage PDFCodePage(const PageImageView& image, PageParams& params, EncoderContext& context) {
    CheckPage(image, params);
    // Looked up before the record changes, so an unknown compression leaves it untouched and the
    // requested value still decides the coder.
    const ImageCoding& coding = CodingFor(params.PageCompression);

    if (image.isOneBit()) {
        params.BitsPerSample = 1;
        params.SamplesPerPixel = 1;
    } else {
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
    }

    auto stream = std::make_unique<TPdfStreamObject>();
    if (image.isOneBit()) {
        // Set before coding, so the coder sees the recorded value: JPEG has become two-dimensional
        // Group 3 by then.
        params.PageCompression = coding.oneBitRecordedAs;
        coding.oneBit(image, params, context, *stream);
        stream->Dictionary->Add("ColorSpace", Name("DeviceGray"));
        stream->Dictionary->Add("BitsPerComponent", Number(1));
    } else {
        coding.colour(image, params, context, *stream);
        stream->Dictionary->Add("BitsPerComponent", Number(8));
    }
    // Inserted at the front, because the coder has already added its entries.
    stream->Dictionary->Insert(0, "Type", Name("XObject"));
    stream->Dictionary->Insert(1, "Subtype", Name("Image"));
    stream->Dictionary->Add("Width", Number(image.width));
    stream->Dictionary->Add("Height", Number(image.height));

    // ImageFillsPaper stretches the image over the whole sheet without keeping its aspect ratio.
    // The text starts out absent and is for the caller to fill in.
    return CodedPdfPage{
        std::move(stream),
        params.ImageFillsPaper
            ? ImagePlacement{params.PaperWidth, params.PaperHeight, 0, 0}
            : PlaceImage(image.width, image.height, params.PaperWidth, params.PaperHeight),
        params.PaperWidth, params.PaperHeight, std::nullopt};
}

std::unique_ptr<TPdfStreamObject>
PDFMakeContentStream(const CodedPdfPage& page, std::size_t imageNumber, TextLayerCodes* codes) {
    std::string content = ContentStreamText(page.placement, imageNumber);
    if (codes != nullptr && page.text) {
        const std::string text = TextLayerContent(*page.text, page.placement, *codes);
        if (!text.empty()) {
            // The image part ends in Q without a line break, so one is needed before the text,
            // which comes after the image and so lies on top of it.
            content += "\n" + text;
        }
    }
    return std::make_unique<TPdfStreamObject>(reinterpret_cast<const std::uint8_t*>(content.data()),
                                              content.size());
}

std::unique_ptr<TPdfArrayObject> PDFMakeMediaBox(const CodedPdfPage& page) {
    auto mediaBox = std::make_unique<TPdfArrayObject>();
    mediaBox->Add(Number(0));
    mediaBox->Add(Number(0));
    mediaBox->Add(Number(page.paperWidth));
    mediaBox->Add(Number(page.paperHeight));
    return mediaBox;
}

void PDFAddCodedPage(PDFWriterState& state, CodedPdfPage page) {
    PDFRegister(state.Objects, *page.image);
    const std::int32_t imageObject = page.image->Number;
    state.Images.push_back(std::move(page.image));
    // Taken after the push, so it counts from 1 and matches the lm name in the content stream.
    const std::size_t imageIndex = state.Images.size();

    auto contents = PDFMakeContentStream(page, imageIndex);
    PDFRegister(state.Objects, *contents);
    const std::int32_t contentsNumber = contents->Number;
    state.Contents.push_back(std::move(contents));

    // Relies on the XObject dictionary that PDFBeginDocument added, which can still grow because
    // nothing is written before PDFEndDocument.
    auto* xobjects = dynamic_cast<TPdfDictionaryObject*>(state.Resources->Find("XObject"));
    xobjects->Add("lm" + std::to_string(imageIndex), Make<TPdfRefObject>(imageObject, 0));

    PDFNewPage(state.Objects, state.Pages, state.Resources.get(), contentsNumber,
               PDFMakeMediaBox(page));
}

void PDFAddPage(PDFWriterState& state, const PageImageView& image, PageParams& params,
                EncoderContext& context) {
    PDFAddCodedPage(state, PDFCodePage(image, params, context));
}

std::unique_ptr<TPdfDictionaryObject> PDFMakeInfo(const PageParams& params) {
    return PDFMakeInfo(params, PdfDateText(CreationMoment()));
}

std::unique_ptr<TPdfDictionaryObject> PDFMakeInfo(const PageParams& params,
                                                  const std::string& creationDate) {
    auto info = std::make_unique<TPdfDictionaryObject>();
    const std::pair<const char*, const std::string*> texts[] = {
        {"Title", &params.Title},     {"Author", &params.Author},
        {"Subject", &params.Subject}, {"Keywords", &params.Keywords},
        {"Creator", &params.Creator}, {"Producer", &params.Producer},
    };
    for (const auto& [key, text] : texts) {
        // A text left empty gets no entry at all, while CreationDate is added in every case.
        if (!text->empty()) {
            info->Add(key, Make<TPdfStringObject>(*text));
        }
    }
    info->Add("CreationDate", Make<TPdfStringObject>(creationDate));
    return info;
}

void PDFEndDocument(std::unique_ptr<PDFWriterState> state, OutputStream& out,
                    const PageParams& params) {
    // The object list holds plain pointers, so the page tree and Info must stay alive in these
    // locals until the writing below is done. The tree is registered first and so gets the lower
    // number.
    const std::unique_ptr<TPdfDictionaryObject> pageTree =
        PDFNewPageTree(state->Objects, state->Pages);

    const std::unique_ptr<TPdfDictionaryObject> info = PDFMakeInfo(params);
    PDFRegister(state->Objects, *info);

    PDFWriteHeader(out);
    PDFWriteObjects(out, state->Objects);
    PDFWriteXref(out, state->Objects, *info);
}

void PDFWriteImage(OutputStream& out, const PageImageView& image, PageParams& params,
                   EncoderContext& context) {
    auto state = PDFBeginDocument();
    PDFAddPage(*state, image, params, context);
    PDFEndDocument(std::move(state), out, params);
}

std::string PdfDateText(std::time_t moment) {
    std::tm parts{};
    if (!LocalTime(moment, parts)) {
        throw PdfError("the creation time cannot be shown as a local date");
    }
    char text[32];
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S", &parts);
    return text;
}

std::time_t CreationMoment() {
    if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH")) {
        const std::string_view digits(fixed);
        long long seconds = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        // The whole string has to be a number of 0 or more: "12x" stops early, "-5" is negative,
        // and an empty or overflowing one gives an error. Such a value is passed over in favour of
        // the current time.
        if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
            seconds >= 0) {
            return static_cast<std::time_t>(seconds);
        }
    }
    return std::time(nullptr);
}

} // namespace folvane
