#pragma once

#include "codecs/PageImageView.h"
#include "pdf/PageParams.h"
#include "pdf/PageText.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

namespace folvane {

// Failure of text recognition: a language that is not installed, an engine that does not start.
class OcrError : public std::runtime_error {
public:
    explicit OcrError(const std::string& what) : std::runtime_error(what) {}
};

// The languages whose models are installed, by the engine's names ("eng", "deu", ...), sorted;
// the orientation model is not a language and is left out.
std::vector<std::string> InstalledOcrLanguages();

// Checks a language or several joined with "+" ("eng+deu") against those installed; a missing
// one is refused with OcrError naming the Debian package that brings it.
void CheckOcrLanguages(const std::string& languages);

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

// Recognises a page with the calling thread's own engine for `languages`, started on first use
// and kept for the thread's later pages.
PageText RecognisePage(const PageImageView& image, int dpi, const std::string& languages);

// What a save hands its workers to recognise each page: checks the languages first (OcrError),
// then recognises with each thread's own engine at the page's recorded resolution.
PageRecogniser RecogniserFor(const std::string& languages);

// The engine spreads some steps over threads of its own, and takes the limit for them only from
// the environment as the process starts. Called first thing in main: when the limit is not set,
// sets it to one and starts the program again in place with the same arguments, so that the
// program's own workers are the only parallelism. Does nothing where that cannot be done.
void UseOneEngineThread(char** argv);

} // namespace folvane
