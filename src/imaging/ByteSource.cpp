/*
 * Copies a range of a file's bytes, from memory when they are held there and otherwise through the
 * callback.
 */
#include "ByteSource.h"

#include <algorithm>
#include <cstring>

namespace folvane {

std::size_t ByteSource::read(std::uint64_t at, std::uint8_t* into, std::size_t count) const {
    if (at >= size_) {
        return 0;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - at));
    if (data_ != nullptr) {
        std::memcpy(into, data_ + at, n);
        return n;
    }
    std::size_t done = 0;
    // The callback may give less than asked, so it is called again for the rest; a 0 ends the loop
    // with a short count.
    while (done < n) {
        const std::size_t got = readAt_(at + done, into + done, n - done);
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

} // namespace folvane
