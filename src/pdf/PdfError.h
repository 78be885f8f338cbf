#pragma once

#include <stdexcept>
#include <string>

namespace folvane {

// Failure while building or writing a PDF document.
class PdfError : public std::runtime_error {
public:
    explicit PdfError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace folvane
