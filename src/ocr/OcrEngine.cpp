#include "OcrEngine.h"

#include "OcrModule.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

namespace folvane {

// One recognition engine with its models loaded; used by one thread at a time. Its own threads
// are held to one (see UseOneEngineThread), so that N workers use N cores.
class OcrEngine {
public:
    explicit OcrEngine(const std::string& languages);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    const std::string& languages() const { return languages_; }

    // The words of a page image at `dpi` dots per inch, with their boxes and baselines in its
    // pixels. A page whose text reads sideways or upside down is turned for recognition and its
    // words are given back where they stand on the page as it is.
    PageText recognise(const PageImageView& image, int dpi);

private:
    struct Attempt;
    Attempt recogniseTurned(const PageImageView& image, int dpi, int quarterTurns);
    int uprightTurns(int dpi);

    std::string languages_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    std::unique_ptr<tesseract::TessBaseAPI> orientation_; // started when a page needs it
    bool orientationMissing_ = false;
};

namespace {

constexpr int kDefaultDpi = 300;
// Below this mean word confidence a page is asked whether it reads in another direction.
constexpr int kDoubtfulConfidence = 60;

// The engine reports what it loads on stderr; the program says what matters itself.
void Quiet(tesseract::TessBaseAPI& api) {
    api.SetVariable("debug_file", "/dev/null");
}

// Whether a name could be one of the engine's languages, which are named in letters, digits and
// underscores ("eng", "chi_sim"); only such a name is offered a package.
bool LooksLikeLanguageName(const std::string& name) {
    return name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_';
           });
}

// A name as a message shows it: at most 32 characters, anything but printable ASCII as '?'.
std::string Shown(const std::string& name) {
    std::string shown;
    for (const unsigned char c : name.substr(0, 32)) {
        shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return name.size() > 32 ? shown + "..." : shown;
}

std::vector<std::string> SplitLanguages(const std::string& languages) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= languages.size()) {
        const std::size_t plus = std::min(languages.find('+', from), languages.size());
        parts.push_back(languages.substr(from, plus - from));
        from = plus + 1;
    }
    return parts;
}

// Grey pixels, one byte each, of a page image turned `quarterTurns` quarter turns clockwise.
struct GreyImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

std::uint8_t GreyAt(const PageImageView& image, std::int32_t x, std::int32_t y) {
    const std::uint8_t* row = image.row(y);
    if (image.isOneBit()) {
        return ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
    }
    const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
    const unsigned blue = image.order == ColourOrder::BlueFirst ? p[0] : p[2];
    const unsigned red = image.order == ColourOrder::BlueFirst ? p[2] : p[0];
    return static_cast<std::uint8_t>((red * 77 + p[1] * 150 + blue * 29) >> 8);
}

GreyImage Grey(const PageImageView& image, int quarterTurns) {
    GreyImage grey;
    const bool sideways = quarterTurns % 2 != 0;
    grey.width = sideways ? image.height : image.width;
    grey.height = sideways ? image.width : image.height;
    grey.pixels.resize(static_cast<std::size_t>(grey.width) *
                       static_cast<std::size_t>(grey.height));
    const std::int32_t w = image.width;
    const std::int32_t h = image.height;
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::int32_t tx = x;
            std::int32_t ty = y;
            switch (quarterTurns) {
            case 1:
                tx = h - 1 - y;
                ty = x;
                break;
            case 2:
                tx = w - 1 - x;
                ty = h - 1 - y;
                break;
            case 3:
                tx = y;
                ty = w - 1 - x;
                break;
            default:
                break;
            }
            grey.pixels[static_cast<std::size_t>(ty) * static_cast<std::size_t>(grey.width) +
                        static_cast<std::size_t>(tx)] = GreyAt(image, x, y);
        }
    }
    return grey;
}

// A point of the image turned `quarterTurns` clockwise, back on the image as it is (w x h).
TextPoint Unturn(double x, double y, int quarterTurns, double w, double h) {
    switch (quarterTurns) {
    case 1:
        return {y, h - x};
    case 2:
        return {w - x, h - y};
    case 3:
        return {w - y, x};
    default:
        return {x, y};
    }
}

struct Box {
    std::int32_t left, top, right, bottom;
};

Box UnturnBox(Box box, int quarterTurns, double w, double h) {
    const TextPoint a = Unturn(box.left, box.top, quarterTurns, w, h);
    const TextPoint b = Unturn(box.right, box.bottom, quarterTurns, w, h);
    return Box{static_cast<std::int32_t>(std::min(a.x, b.x)),
               static_cast<std::int32_t>(std::min(a.y, b.y)),
               static_cast<std::int32_t>(std::max(a.x, b.x)),
               static_cast<std::int32_t>(std::max(a.y, b.y))};
}

std::string TakeText(char* text) {
    std::string out = text != nullptr ? text : "";
    delete[] text;
    return out;
}

std::vector<std::string> LanguagesKnownTo(tesseract::TessBaseAPI& api) {
    std::vector<std::string> languages;
    api.GetAvailableLanguagesAsVector(&languages);
    languages.erase(std::remove(languages.begin(), languages.end(), "osd"), languages.end());
    std::sort(languages.begin(), languages.end());
    return languages;
}

} // namespace

struct OcrEngine::Attempt {
    PageText text;
    int confidence = 0;
    std::size_t words = 0;
};

std::vector<std::string> InstalledOcrLanguages() {
    tesseract::TessBaseAPI api;
    Quiet(api);
    // The list is read from the model folder, which even a start that finds no model knows.
    api.Init(nullptr, "osd", tesseract::OEM_DEFAULT);
    return LanguagesKnownTo(api);
}

void CheckOcrLanguages(const std::string& languages) {
    const std::vector<std::string> installed = InstalledOcrLanguages();
    for (const std::string& language : SplitLanguages(languages)) {
        if (language.empty()) {
            throw OcrError("no text language given (one such as eng, or several as eng+deu)");
        }
        if (std::find(installed.begin(), installed.end(), language) == installed.end()) {
            std::string known;
            for (const std::string& name : installed) {
                known += (known.empty() ? "" : ", ") + name;
            }
            const std::string installedText =
                known.empty() ? std::string(" (none is installed)") : " (installed: " + known + ")";
            if (!LooksLikeLanguageName(language)) {
                // No package is named after a path or a line of text; and the name is not
                // repeated whole, whatever it holds.
                throw OcrError("\"" + Shown(language) +
                               "\" is not the name of a text language (one such as eng, or "
                               "several as eng+deu)" +
                               installedText);
            }
            throw OcrError("the text language \"" + language +
                           "\" is not installed; install the package tesseract-ocr-" + language +
                           installedText);
        }
    }
}

OcrEngine::OcrEngine(const std::string& languages)
    : languages_(languages), api_(std::make_unique<tesseract::TessBaseAPI>()) {
    CheckOcrLanguages(languages);
    Quiet(*api_);
    if (api_->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        throw OcrError("the text recognition for \"" + languages + "\" could not be started");
    }
    api_->SetPageSegMode(tesseract::PSM_AUTO);
}

OcrEngine::~OcrEngine() = default;

OcrEngine::Attempt OcrEngine::recogniseTurned(const PageImageView& image, int dpi,
                                              int quarterTurns) {
    Attempt attempt;
    attempt.text.width = image.width;
    attempt.text.height = image.height;
    GreyImage grey;
    if (image.isOneBit() && quarterTurns == 0) {
        // The engine takes 1-bit rows as they are: 1 is paper, most significant bit first.
        api_->SetImage(image.pixels, image.width, image.height, 0, static_cast<int>(image.stride));
    } else {
        grey = Grey(image, quarterTurns);
        api_->SetImage(grey.pixels.data(), grey.width, grey.height, 1, grey.width);
    }
    api_->SetSourceResolution(dpi);
    if (api_->Recognize(nullptr) != 0) {
        throw OcrError("the text of the page could not be recognised");
    }
    const double w = image.width;
    const double h = image.height;
    const std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (it) {
        TextLine* line = nullptr;
        do {
            if (it->Empty(tesseract::RIL_WORD)) {
                continue;
            }
            if (line == nullptr || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                attempt.text.lines.emplace_back();
                line = &attempt.text.lines.back();
                Box box{};
                it->BoundingBox(tesseract::RIL_TEXTLINE, &box.left, &box.top, &box.right,
                                &box.bottom);
                const Box page = UnturnBox(box, quarterTurns, w, h);
                line->left = page.left;
                line->top = page.top;
                line->right = page.right;
                line->bottom = page.bottom;
                int x1 = box.left;
                int y1 = box.bottom;
                int x2 = box.right;
                int y2 = box.bottom;
                it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2);
                line->baselineStart = Unturn(x1, y1, quarterTurns, w, h);
                line->baselineEnd = Unturn(x2, y2, quarterTurns, w, h);
            }
            std::string text = TakeText(it->GetUTF8Text(tesseract::RIL_WORD));
            if (text.empty()) {
                continue;
            }
            Box box{};
            it->BoundingBox(tesseract::RIL_WORD, &box.left, &box.top, &box.right, &box.bottom);
            const Box page = UnturnBox(box, quarterTurns, w, h);
            line->words.push_back(
                TextWord{std::move(text), page.left, page.top, page.right, page.bottom});
            ++attempt.words;
        } while (it->Next(tesseract::RIL_WORD));
    }
    std::erase_if(attempt.text.lines, [](const TextLine& l) { return l.words.empty(); });
    attempt.confidence = attempt.words == 0 ? 0 : api_->MeanTextConf();
    return attempt;
}

// How many quarter turns clockwise make the image last given to the engine upright; 0 when the
// orientation model is missing or unsure.
int OcrEngine::uprightTurns(int dpi) {
    if (orientationMissing_) {
        return 0;
    }
    if (!orientation_) {
        orientation_ = std::make_unique<tesseract::TessBaseAPI>();
        Quiet(*orientation_);
        if (orientation_->Init(nullptr, "osd", tesseract::OEM_DEFAULT) != 0) {
            orientation_.reset();
            orientationMissing_ = true;
            return 0;
        }
        orientation_->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    }
    const Pix* pix = api_->GetInputImage();
    if (pix == nullptr) {
        return 0;
    }
    orientation_->SetImage(const_cast<Pix*>(pix));
    orientation_->SetSourceResolution(dpi);
    int degrees = 0;
    float confidence = 0;
    if (!orientation_->DetectOrientationScript(&degrees, &confidence, nullptr, nullptr) ||
        confidence < 2.0F) {
        return 0;
    }
    // The engine names the page's turn clockwise; undoing it is the turn the other way.
    return ((360 - degrees) / 90) % 4;
}

PageText OcrEngine::recognise(const PageImageView& image, int dpi) {
    if (image.isEmpty()) {
        return PageText{image.width, image.height, {}};
    }
    dpi = dpi > 0 ? dpi : kDefaultDpi;
    Attempt upright = recogniseTurned(image, dpi, 0);
    if (upright.confidence >= kDoubtfulConfidence) {
        return std::move(upright.text);
    }
    const int turns = uprightTurns(dpi);
    if (turns == 0) {
        return std::move(upright.text);
    }
    Attempt turned = recogniseTurned(image, dpi, turns);
    return std::move(turned.confidence > upright.confidence ? turned.text : upright.text);
}

namespace {

PageText RecogniseWithThreadEngine(const PageImageView& image, int dpi,
                                   const std::string& languages) {
    thread_local std::unique_ptr<OcrEngine> engine;
    if (!engine || engine->languages() != languages) {
        engine.reset();
        engine = std::make_unique<OcrEngine>(languages);
    }
    return engine->recognise(image, dpi);
}

// Runs `call`, telling how it ended instead of letting an exception out of the module.
template <typename Call> void Guarded(OcrOutcome& outcome, Call call) {
    outcome = {};
    try {
        call();
    } catch (const OcrError& error) {
        outcome = {OcrOutcome::Kind::OcrFailed, error.what()};
    } catch (const std::bad_alloc&) {
        outcome = {OcrOutcome::Kind::OutOfMemory, {}};
    } catch (const std::exception& error) {
        outcome = {OcrOutcome::Kind::Failed, error.what()};
    } catch (...) {
        outcome = {OcrOutcome::Kind::Failed, "the text recognition failed"};
    }
}

const OcrModuleCalls kCalls = {
    kOcrModuleVersion,
    [](std::vector<std::string>& languages, OcrOutcome& outcome) {
        Guarded(outcome, [&] { languages = InstalledOcrLanguages(); });
    },
    [](const std::string& languages, OcrOutcome& outcome) {
        Guarded(outcome, [&] { CheckOcrLanguages(languages); });
    },
    [](const PageImageView& image, int dpi, const std::string& languages, PageText& text,
       OcrOutcome& outcome) {
        Guarded(outcome, [&] { text = RecogniseWithThreadEngine(image, dpi, languages); });
    },
};

} // namespace

} // namespace folvane

extern "C" __attribute__((visibility("default"))) const folvane::OcrModuleCalls*
folvane_ocr_module_calls() {
    return &folvane::kCalls;
}
