#include "LzwCoder.h"

#include <array>

namespace folvane {

namespace {
constexpr int kHashSize = 5003; // a prime above 4096 codes at about 80 % occupancy
constexpr std::uint32_t kClearCode = 256;
constexpr std::uint32_t kEndOfInformation = 257;
constexpr std::uint32_t kFirstFreeCode = 258;
constexpr std::uint32_t kLastFreeCodeBeforeClear = 4093;
constexpr int kMinCodeWidth = 9;
constexpr int kMaxCodeWidth = 12;
constexpr std::int32_t kEmptySlot = -1;
constexpr std::size_t kBlockSize = 254;

constexpr std::uint32_t MaxCodeFor(int width) {
    return (1u << width) - 1u;
}
} // namespace

struct LzwCoderState {
    std::array<std::int32_t, kHashSize> keys;
    std::array<std::uint16_t, kHashSize> codes;
    int codeWidth = kMinCodeWidth;
    std::uint32_t maxCode = MaxCodeFor(kMinCodeWidth);
    std::uint32_t nextFreeCode = kFirstFreeCode;
    std::uint32_t prefix = 0;
    bool hasPrefix = false;
    std::uint32_t bitAccumulator = 0;
    int bitCount = 0;
    std::array<std::uint8_t, kBlockSize> block;
    std::size_t blockUsed = 0;

    LzwCoderState() { keys.fill(kEmptySlot); }

    void flushBlock(ByteBuffer& out) {
        out.insert(out.end(), block.data(), block.data() + blockUsed);
        blockUsed = 0;
    }

    void putByte(std::uint8_t byte, ByteBuffer& out) {
        block[blockUsed++] = byte;
        if (blockUsed == kBlockSize) {
            flushBlock(out);
        }
    }

    // Writes a code most significant bit first, then widens the codes once the next free code
    // reaches the largest code of the current width.
    void putCode(std::uint32_t code, ByteBuffer& out) {
        bitAccumulator = (bitAccumulator << codeWidth) | code;
        bitCount += codeWidth;
        while (bitCount >= 8) {
            bitCount -= 8;
            putByte(static_cast<std::uint8_t>(bitAccumulator >> bitCount), out);
        }
        if (code == kClearCode) {
            codeWidth = kMinCodeWidth;
            maxCode = MaxCodeFor(kMinCodeWidth);
        } else if (nextFreeCode >= maxCode && codeWidth < kMaxCodeWidth) {
            ++codeWidth;
            maxCode = MaxCodeFor(codeWidth);
        }
    }

    void clearTable() {
        keys.fill(kEmptySlot);
        nextFreeCode = kFirstFreeCode;
    }

    void code(std::uint8_t k, ByteBuffer& out) {
        const auto key = static_cast<std::int32_t>((std::uint32_t{k} << 12) + prefix);
        int index = static_cast<int>((std::uint32_t{k} << 4) ^ prefix);
        if (keys[static_cast<std::size_t>(index)] != kEmptySlot) {
            // Secondary probe: step backwards by (size - index), wrapping around.
            const int step = index == 0 ? 1 : kHashSize - index;
            while (keys[static_cast<std::size_t>(index)] != kEmptySlot) {
                if (keys[static_cast<std::size_t>(index)] == key) {
                    prefix = codes[static_cast<std::size_t>(index)];
                    return;
                }
                index -= step;
                if (index < 0) {
                    index += kHashSize;
                }
            }
        }
        putCode(prefix, out);
        prefix = k;
        if (nextFreeCode > kLastFreeCodeBeforeClear) {
            clearTable();
            putCode(kClearCode, out);
        } else {
            keys[static_cast<std::size_t>(index)] = key;
            codes[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(nextFreeCode++);
        }
    }
};

void LzwCoderStateDeleter::operator()(LzwCoderState* state) const {
    delete state;
}

void EncodeLzwRow(const std::uint8_t* bytes, std::size_t count, ByteBuffer& out,
                  LzwCoderStatePtr& state) {
    if (!state) {
        state.reset(new LzwCoderState());
        state->putCode(kClearCode, out);
    }
    LzwCoderState& s = *state;
    if (bytes == nullptr) {
        if (s.hasPrefix) {
            s.putCode(s.prefix, out);
        }
        s.putCode(kEndOfInformation, out);
        if (s.bitCount > 0) {
            s.putByte(static_cast<std::uint8_t>(s.bitAccumulator << (8 - s.bitCount)), out);
        }
        s.flushBlock(out);
        state.reset();
        return;
    }
    std::size_t i = 0;
    if (!s.hasPrefix && count > 0) {
        s.prefix = bytes[0];
        s.hasPrefix = true;
        i = 1;
    }
    for (; i < count; ++i) {
        s.code(bytes[i], out);
    }
}

} // namespace folvane
