#pragma once

#include <stdexcept>
#include <string>

namespace folvane {

// Failure of an operation on the page document or of saving it.
class DocumentError : public std::runtime_error {
public:
    explicit DocumentError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace folvane
