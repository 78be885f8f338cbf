#pragma once

#include <stdexcept>
#include <string>

namespace folvane {

// Failure of an image coder.
class CodecError : public std::runtime_error {
public:
    explicit CodecError(const std::string& what) : std::runtime_error(what) {}
};

// A failure inside libjpeg, carrying the library's own message.
class EJpegException : public CodecError {
public:
    explicit EJpegException(const std::string& what) : CodecError(what) {}
};

} // namespace folvane
