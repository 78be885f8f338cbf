#include "FaxCoder.h"

#include "CodecError.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace folvane {
namespace {

// One code word: its bits, right-aligned, and how many there are.
struct Code {
    std::uint32_t bits;
    std::uint8_t length;
};

// Builds a code word from its bit pattern as the fax recommendations spell it, so that every
// table below reads exactly like the standard's.
constexpr Code C(std::string_view pattern) {
    std::uint32_t bits = 0;
    for (char ch : pattern) {
        bits = (bits << 1) | (ch == '1' ? 1u : 0u);
    }
    return Code{bits, static_cast<std::uint8_t>(pattern.size())};
}

// Terminating codes for white runs of 0 to 63 pixels (T.4 table 2).
constexpr std::array<Code, 64> kWhiteTerminating = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),
    C("1110"),     C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),
    C("001000"),   C("000011"),   C("110100"),   C("110101"),   C("101010"),   C("101011"),
    C("0100111"),  C("0001100"),  C("0001000"),  C("0010111"),  C("0000011"),  C("0000100"),
    C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),  C("0011000"),  C("00000010"),
    C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"),
    C("00100101"), C("01011000"), C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100"),
};

// Terminating codes for black runs of 0 to 63 pixels (T.4 table 2).
constexpr std::array<Code, 64> kBlackTerminating = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// Makeup codes for runs of 64 x (index + 1) pixels: the colour's own codes for 64 to 1728
// (T.4 table 3), then the extended codes both colours share for 1792 to 2560 (T.4 table 4).
constexpr std::array<Code, 40> kWhiteMakeup = {
    C("11011"),        C("10010"),        C("010111"),       C("0110111"),      C("00110110"),
    C("00110111"),     C("01100100"),     C("01100101"),     C("01101000"),     C("01100111"),
    C("011001100"),    C("011001101"),    C("011010010"),    C("011010011"),    C("011010100"),
    C("011010101"),    C("011010110"),    C("011010111"),    C("011011000"),    C("011011001"),
    C("011011010"),    C("011011011"),    C("010011000"),    C("010011001"),    C("010011010"),
    C("011000"),       C("010011011"),    C("00000001000"),  C("00000001100"),  C("00000001101"),
    C("000000010010"), C("000000010011"), C("000000010100"), C("000000010101"), C("000000010110"),
    C("000000010111"), C("000000011100"), C("000000011101"), C("000000011110"), C("000000011111"),
};
constexpr std::array<Code, 40> kBlackMakeup = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),
    C("000000110011"),  C("000000110100"),  C("000000110101"),  C("0000001101100"),
    C("0000001101101"), C("0000001001010"), C("0000001001011"), C("0000001001100"),
    C("0000001001101"), C("0000001110010"), C("0000001110011"), C("0000001110100"),
    C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101"), C("00000001000"),
    C("00000001100"),   C("00000001101"),   C("000000010010"),  C("000000010011"),
    C("000000010100"),  C("000000010101"),  C("000000010110"),  C("000000010111"),
    C("000000011100"),  C("000000011101"),  C("000000011110"),  C("000000011111"),
};

constexpr Code kMakeup2560 = C("000000011111");
constexpr Code kEol = C("000000000001");
constexpr Code kPassMode = C("0001");
constexpr Code kHorizontalMode = C("001");
// Vertical modes indexed by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
constexpr std::array<Code, 7> kVerticalMode = {
    C("0000010"), C("000010"), C("010"), C("1"), C("011"), C("000011"), C("0000011"),
};

// Packs code words most significant bit first into a byte buffer large enough for them. The
// 0 to 7 bits left over at the end are handed back to the caller, who keeps them for the next row.
class BitWriter {
public:
    BitWriter(std::uint8_t* out, int pendingBits, std::uint8_t pendingByte)
        : out_(out), accumulator_(static_cast<std::uint64_t>(pendingByte) >> (8 - pendingBits)),
          bitCount_(pendingBits) {}

    void put(Code code) {
        accumulator_ = (accumulator_ << code.length) | code.bits;
        bitCount_ += code.length;
        if (bitCount_ >= 32) {
            bitCount_ -= 32;
            const auto word = static_cast<std::uint32_t>(accumulator_ >> bitCount_);
            out_[0] = static_cast<std::uint8_t>(word >> 24);
            out_[1] = static_cast<std::uint8_t>(word >> 16);
            out_[2] = static_cast<std::uint8_t>(word >> 8);
            out_[3] = static_cast<std::uint8_t>(word);
            out_ += 4;
        }
    }

    void putZerosToByteBoundary() {
        const int padding = (8 - bitCount_ % 8) % 8;
        accumulator_ <<= padding;
        bitCount_ += padding;
    }

    // Writes out every complete byte and returns the end of the written bytes; the rest of a byte
    // stays in pendingBits/pendingByte.
    std::uint8_t* finish(int& pendingBits, std::uint8_t& pendingByte) {
        while (bitCount_ >= 8) {
            bitCount_ -= 8;
            *out_++ = static_cast<std::uint8_t>(accumulator_ >> bitCount_);
        }
        pendingBits = bitCount_;
        pendingByte =
            static_cast<std::uint8_t>((accumulator_ & ((1u << bitCount_) - 1u)) << (8 - bitCount_));
        return out_;
    }

private:
    std::uint8_t* out_;
    std::uint64_t accumulator_;
    int bitCount_;
};

// A run of `length` pixels of one colour: makeup codes of 2560 while more than 2560 remain, one
// makeup code for the multiple of 64, then the terminating code.
void PutRun(BitWriter& bits, std::int32_t length, bool black) {
    while (length > 2560) {
        bits.put(kMakeup2560);
        length -= 2560;
    }
    if (length >= 64) {
        const auto& makeup = black ? kBlackMakeup : kWhiteMakeup;
        bits.put(makeup[static_cast<std::size_t>(length / 64 - 1)]);
        length %= 64;
    }
    bits.put((black ? kBlackTerminating : kWhiteTerminating)[static_cast<std::size_t>(length)]);
}

// Sentinels after the last changing element; the coding loop reads up to two past the one it
// stands on.
constexpr int kSentinels = 3;

// Reads up to 8 bytes as one big-endian word, the first byte in the top bits; missing bytes
// read as 0.
inline std::uint64_t LoadBigEndian(const std::uint8_t* bytes, std::size_t count) {
    if (count == 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
            return __builtin_bswap64(word);
#endif
        } else {
            return word;
        }
    }
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        word |= static_cast<std::uint64_t>(bytes[i]) << (56 - 8 * i);
    }
    return word;
}

// Lists the changing elements of a row (every position whose bit differs from the bit before,
// the pixel before the row counting as 0) and ends the list with sentinels at the width. Whole
// 64-bit words without a change are passed over at once.
void FindChanges(const std::uint8_t* row, std::int32_t width, std::vector<std::int32_t>& changes) {
    changes.clear();
    const auto rowBytes = static_cast<std::size_t>(width + 7) / 8;
    std::uint64_t carry = 0;
    for (std::size_t offset = 0; offset < rowBytes; offset += 8) {
        const std::uint64_t word =
            LoadBigEndian(row + offset, std::min<std::size_t>(8, rowBytes - offset));
        std::uint64_t flips = word ^ ((word >> 1) | (carry << 63));
        carry = word & 1;
        const auto base = static_cast<std::int32_t>(offset * 8);
        while (flips != 0) {
            const int lead = std::countl_zero(flips);
            const std::int32_t position = base + lead;
            if (position >= width) {
                break;
            }
            changes.push_back(position);
            flips &= ~(std::uint64_t{1} << (63 - lead));
        }
    }
    changes.insert(changes.end(), kSentinels, width);
}

// Two-dimensional coding of one row (T.6 section 2.2) from the changing elements of the coding
// line (`coding`) and of the reference line (`reference`). An element at an even index turns the
// line black (1), one at an odd index turns it back to white (0).
void CodeTwoDimensional(BitWriter& bits, const std::int32_t* coding, const std::int32_t* reference,
                        std::int32_t width) {
    std::int32_t a0 = -1; // the imaginary white pixel before the row
    std::size_t ci = 0;   // first changing element of the coding line right of a0
    std::size_t ri = 0;   // first changing element of the reference line right of a0
    for (;;) {
        // colour(a0) is 1 exactly when an odd number of changes lie at or before a0.
        const std::size_t colourA0 = ci & 1;
        const std::int32_t a1 = coding[ci];
        // b1: the first change right of a0 that turns the reference line to the opposite of
        // colour(a0); changes alternate, so it is at ri or the one after.
        const std::size_t bi = ((ri & 1) == colourA0) ? ri : ri + 1;
        const std::int32_t b1 = reference[bi];
        const std::int32_t b2 = reference[bi + 1];
        if (b2 < a1) {
            bits.put(kPassMode);
            a0 = b2;
        } else if (const std::int32_t d = a1 - b1; d < -3 || d > 3) {
            const std::int32_t a2 = coding[ci + 1];
            bits.put(kHorizontalMode);
            const bool firstBlack = colourA0 == 1;
            PutRun(bits, a1 - std::max(a0, 0), firstBlack);
            PutRun(bits, a2 - a1, !firstBlack);
            a0 = a2;
        } else {
            bits.put(kVerticalMode[static_cast<std::size_t>(d + 3)]);
            a0 = a1;
        }
        if (a0 >= width) {
            return;
        }
        while (coding[ci] <= a0) {
            ++ci;
        }
        while (reference[ri] <= a0) {
            ++ri;
        }
    }
}

// One-dimensional coding of a row: alternate white and black runs, starting with white.
void CodeOneDimensional(BitWriter& bits, const std::int32_t* changes, std::int32_t width) {
    std::int32_t start = 0;
    bool black = false;
    for (std::size_t i = 0;; ++i) {
        const std::int32_t end = changes[i];
        PutRun(bits, end - start, black);
        if (end >= width) {
            return;
        }
        start = end;
        black = !black;
    }
}

// An upper bound on the bytes one call can produce: every mode consumes a changing element of
// one of the two lines and costs at most a mode code and two runs.
std::size_t CodeBufferBytes(std::int32_t width) {
    const auto w = static_cast<std::size_t>(width);
    const std::size_t modes = 2 * w + 2;
    const std::size_t bitsPerMode = 3 + 2 * (13 + 13);
    const std::size_t makeupBits = (w / 2560 + 2) * 2 * 12;
    return (modes * bitsPerMode + makeupBits + 64) / 8 + 16;
}

enum class FaxKind { Group4, Group3TwoD };

void EncodeFaxRow(FaxKind kind, const std::uint8_t* row, std::int32_t width, ByteBuffer& out,
                  bool& abort, FaxCoderState& state) {
    if (width <= 0) {
        throw CodecError("fax coding needs a row at least 1 pixel wide");
    }
    const bool firstRow = !state.hasReferenceLine;
    if (firstRow) {
        state.referenceChanges.assign(kSentinels, width); // a row of white
        state.codeBuffer.resize(CodeBufferBytes(width));
        state.hasReferenceLine = true;
    }
    BitWriter bits(state.codeBuffer.data(), state.pendingBits, state.pendingByte);
    if (row != nullptr) {
        FindChanges(row, width, state.codingChanges);
        if (kind == FaxKind::Group3TwoD) {
            bits.put(kEol);
            bits.put(Code{firstRow ? 1u : 0u, 1});
        }
        if (kind == FaxKind::Group3TwoD && firstRow) {
            CodeOneDimensional(bits, state.codingChanges.data(), width);
        } else {
            CodeTwoDimensional(bits, state.codingChanges.data(), state.referenceChanges.data(),
                               width);
        }
        std::swap(state.referenceChanges, state.codingChanges);
    } else {
        bits.put(kEol);
        if (kind == FaxKind::Group4) {
            bits.put(kEol); // end-of-facsimile-block: two EOLs
        }
        bits.putZerosToByteBoundary();
    }
    std::uint8_t* end = bits.finish(state.pendingBits, state.pendingByte);
    out.insert(out.end(), state.codeBuffer.data(), end);
    if (row == nullptr) {
        state = FaxCoderState{};
    }
    (void)abort; // appending to memory never falls short; running out of memory throws
}

} // namespace

void EncodeG4Row(const std::uint8_t* row, std::int32_t width, ByteBuffer& out, bool& abort,
                 FaxCoderState& state) {
    EncodeFaxRow(FaxKind::Group4, row, width, out, abort, state);
}

void EncodeG3TwoDRow(const std::uint8_t* row, std::int32_t width, ByteBuffer& out, bool& abort,
                     FaxCoderState& state) {
    EncodeFaxRow(FaxKind::Group3TwoD, row, width, out, abort, state);
}

} // namespace folvane
