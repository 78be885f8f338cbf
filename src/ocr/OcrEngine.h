#pragma once

#include "codecs/PageImageView.h"
#include "pdf/PageParams.h"
#include "pdf/PageText.h"

#include <stdexcept>
#include <string>
#include <vector>

// Text recognition. The engine lives in a module of its own (see OcrModule.h), loaded the first
// time one of these is called; a module that cannot be loaded is an OcrError saying so.
namespace folvane {

// Failure of text recognition: a language that is not installed, an engine that does not start.
class OcrError : public std::runtime_error {
public:
    explicit OcrError(const std::string& what) : std::runtime_error(what) {}
};

// The languages whose models are installed, by the engine's names ("eng", "deu", ...), sorted;
// the orientation model is not a language and is left out. None when the module cannot be
// loaded.
std::vector<std::string> InstalledOcrLanguages();

// Checks a language or several joined with "+" ("eng+deu") against those installed; a missing
// one is refused with OcrError naming the Debian package that brings it.
void CheckOcrLanguages(const std::string& languages);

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
