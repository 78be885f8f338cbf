#pragma once

#include <cstdint>
#include <vector>

namespace folvane {

// The growing in-memory buffer every coder appends its output to.
using ByteBuffer = std::vector<std::uint8_t>;

} // namespace folvane
