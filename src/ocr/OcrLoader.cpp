// The program's side of text recognition: finds and loads the recognition module on first use
// and passes each call to it.
#include "OcrEngine.h"
#include "OcrModule.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <new>
#include <unistd.h>

namespace folvane {
namespace {

constexpr const char* kModuleFile = "folvane-ocr.so";

// Where the module may lie: beside the program as the build and the installation lay it out
// (FOLVANE_OCR_MODULE_FROM_PROGRAM is that folder relative to the program's own), then where it
// is installed.
std::vector<std::filesystem::path> ModulePlaces() {
    std::vector<std::filesystem::path> places;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::filesystem::path program(std::string(self, static_cast<std::size_t>(length)));
        places.push_back((program.parent_path() / FOLVANE_OCR_MODULE_FROM_PROGRAM / kModuleFile)
                             .lexically_normal());
    }
    places.push_back(std::filesystem::path(FOLVANE_OCR_MODULE_INSTALLED) / kModuleFile);
    return places;
}

struct Loaded {
    const OcrModuleCalls* calls = nullptr;
    std::string problem; // why there are none
};

Loaded LoadModule() {
    Loaded loaded;
    std::string tried;
    for (const std::filesystem::path& place : ModulePlaces()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(place, error)) {
            tried += (tried.empty() ? "" : ", ") + place.string();
            continue;
        }
        // Never closed: each thread's engine lives in the module until the program ends.
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = ::dlerror();
            loaded.problem = "the text recognition module " + place.string() +
                             " could not be loaded: " + (why != nullptr ? why : "");
            return loaded;
        }
        using Entry = const OcrModuleCalls* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(module, kOcrModuleEntry));
        const OcrModuleCalls* calls = entry != nullptr ? entry() : nullptr;
        if (calls == nullptr || calls->version != kOcrModuleVersion) {
            loaded.problem = "the text recognition module " + place.string() +
                             " belongs to another version of the program";
            return loaded;
        }
        loaded.calls = calls;
        return loaded;
    }
    loaded.problem = "the text recognition module is not installed (looked for " + tried + ")";
    return loaded;
}

const Loaded& Module() {
    static const Loaded loaded = LoadModule(); // once, whichever thread comes first
    return loaded;
}

const OcrModuleCalls& Calls() {
    const Loaded& loaded = Module();
    if (loaded.calls == nullptr) {
        throw OcrError(loaded.problem);
    }
    return *loaded.calls;
}

// Gives the module's failure back as the exception it stood for.
void Rethrow(const OcrOutcome& outcome) {
    switch (outcome.kind) {
    case OcrOutcome::Kind::Done:
        return;
    case OcrOutcome::Kind::OutOfMemory:
        throw std::bad_alloc();
    case OcrOutcome::Kind::OcrFailed:
        throw OcrError(outcome.message);
    case OcrOutcome::Kind::Failed:
        throw std::runtime_error(outcome.message);
    }
}

} // namespace

std::vector<std::string> InstalledOcrLanguages() {
    const Loaded& loaded = Module();
    if (loaded.calls == nullptr) {
        return {};
    }
    std::vector<std::string> languages;
    OcrOutcome outcome;
    loaded.calls->installedLanguages(languages, outcome);
    Rethrow(outcome);
    return languages;
}

void CheckOcrLanguages(const std::string& languages) {
    OcrOutcome outcome;
    Calls().checkLanguages(languages, outcome);
    Rethrow(outcome);
}

PageText RecognisePage(const PageImageView& image, int dpi, const std::string& languages) {
    PageText text;
    OcrOutcome outcome;
    Calls().recognisePage(image, dpi, languages, text, outcome);
    Rethrow(outcome);
    return text;
}

PageRecogniser RecogniserFor(const std::string& languages) {
    CheckOcrLanguages(languages);
    return [languages](const PageImageView& pixels, const PageParams& params) {
        return RecognisePage(pixels, params.ResolutionX, languages);
    };
}

void UseOneEngineThread(char** argv) {
#ifdef __linux__
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr || argv == nullptr || argv[0] == nullptr) {
        return;
    }
    if (::setenv("OMP_THREAD_LIMIT", "1", 0) != 0) {
        return;
    }
    ::execv("/proc/self/exe", argv);
    // Not started again: the program runs on, its engine perhaps on more threads.
#else
    (void)argv;
#endif
}

} // namespace folvane
