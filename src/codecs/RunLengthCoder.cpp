#include "RunLengthCoder.h"

namespace folvane {

std::size_t EncodeRunLength(const std::uint8_t* input, std::size_t n, ByteBuffer& out) {
    const std::size_t start = out.size();
    out.resize(start + RunLengthWorstCase(n));
    std::uint8_t* dst = out.data() + start;
    std::size_t j = 0;
    while (j < n) {
        const std::size_t limit = (n - j < 128) ? n - j : 128;
        std::size_t run = 1;
        while (run < limit && input[j + run] == input[j]) {
            ++run;
        }
        if (run >= 2) {
            *dst++ = static_cast<std::uint8_t>(257 - run);
            *dst++ = input[j];
            j += run;
            continue;
        }
        // A literal runs up to the first byte that equals the one before it; that earlier byte
        // still belongs to the literal.
        std::size_t length = 1;
        while (length < limit && input[j + length] != input[j + length - 1]) {
            ++length;
        }
        *dst++ = static_cast<std::uint8_t>(length - 1);
        for (std::size_t i = 0; i < length; ++i) {
            *dst++ = input[j + i];
        }
        j += length;
    }
    *dst++ = 128;
    const auto written = static_cast<std::size_t>(dst - (out.data() + start));
    out.resize(start + written);
    return written;
}

} // namespace folvane
