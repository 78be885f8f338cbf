#pragma once

// The calls between the program and its text recognition module. The module holds the engine
// and everything it links; the program loads it the first time text is to be recognised, so
// that a run which recognises nothing never maps those libraries (most of the program's
// start-up time otherwise). Both sides are built from the same sources; the version guards
// against a module left from another build.

#include "codecs/PageImageView.h"
#include "pdf/PageText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace folvane {

constexpr std::uint32_t kOcrModuleVersion = 1;

// How a call into the module ended. The module's exceptions stay inside it and come out as
// this; the program turns them back into its own.
struct OcrOutcome {
    enum class Kind : std::uint8_t { Done, OcrFailed, OutOfMemory, Failed };
    Kind kind = Kind::Done;
    std::string message;
};

struct OcrModuleCalls {
    std::uint32_t version = kOcrModuleVersion;
    void (*installedLanguages)(std::vector<std::string>& languages, OcrOutcome& outcome);
    void (*checkLanguages)(const std::string& languages, OcrOutcome& outcome);
    // With the calling thread's own engine for `languages`, started on first use.
    void (*recognisePage)(const PageImageView& image, int dpi, const std::string& languages,
                          PageText& text, OcrOutcome& outcome);
};

} // namespace folvane

// The module's one exported symbol.
extern "C" const folvane::OcrModuleCalls* folvane_ocr_module_calls();
inline constexpr const char* kOcrModuleEntry = "folvane_ocr_module_calls";
