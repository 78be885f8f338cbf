/*
 * Codes bytes that arrive in pieces into one LZW stream of 9 to 12 bit codes. EncodeLzwRow keeps
 * the stream's state between calls and codes each piece through an LzwRun, which loads the running
 * values when it is made and stores them when it is destroyed. A byte either lengthens the current
 * string, found in a hash table, or sends that string's code through the bit accumulator and the
 * block to the output. Only one LzwRun may be live on a state at a time, because each writes its
 * own copies back.
 */
#include "LzwCoder.h"

#include <array>

namespace folvane {

namespace {
constexpr int kHashSize = 5003; // a prime above 4096 codes at about 80 % occupancy
constexpr std::uint32_t kClearCode = 256;
constexpr std::uint32_t kEndOfInformation = 257;
constexpr std::uint32_t kFirstFreeCode = 258;
// The highest code a string can get. At most 3836 strings (258 to 4093) are in the table at once,
// so the 5003 slots never fill and a probe always meets an empty one.
constexpr std::uint32_t kLastFreeCodeBeforeClear = 4093;
constexpr int kMinCodeWidth = 9;
constexpr int kMaxCodeWidth = 12;
constexpr std::int32_t kEmptySlot = -1;
constexpr std::size_t kBlockSize = 254;

constexpr std::uint32_t MaxCodeFor(int width) {
    return (1u << width) - 1u;
}
} // namespace

struct LzwSlot {
    std::int32_t key = kEmptySlot; // byte x 4096 + prefix code
    std::uint16_t code = 0;
};

// While an LzwRun is live, the scalars it copied are out of date here; the table, the block and
// hasPrefix are used in place.
struct LzwCoderState {
    std::array<LzwSlot, kHashSize> table;
    int codeWidth = kMinCodeWidth;
    std::uint32_t maxCode = MaxCodeFor(kMinCodeWidth);
    std::uint32_t nextFreeCode = kFirstFreeCode;
    std::uint32_t prefix = 0;
    // False until the stream's first byte has come; it stays true across a clear, since a string
    // is then still pending.
    bool hasPrefix = false;
    std::uint32_t bitAccumulator = 0;
    int bitCount = 0;
    std::array<std::uint8_t, kBlockSize> block;
    std::size_t blockUsed = 0;

    void clearTable() {
        table.fill(LzwSlot{});
        nextFreeCode = kFirstFreeCode;
    }
};

namespace {

// The coder's running values, kept in locals while a row is coded so that they stay in
// registers; written back to the state when the row is done.
class LzwRun {
public:
    LzwRun(LzwCoderState& state, ByteBuffer& out)
        : state_(state), out_(out), codeWidth_(state.codeWidth), maxCode_(state.maxCode),
          nextFreeCode_(state.nextFreeCode), prefix_(state.prefix),
          accumulator_(state.bitAccumulator), bitCount_(state.bitCount),
          blockUsed_(state.blockUsed) {}

    ~LzwRun() {
        state_.codeWidth = codeWidth_;
        state_.maxCode = maxCode_;
        state_.nextFreeCode = nextFreeCode_;
        state_.prefix = prefix_;
        state_.bitAccumulator = accumulator_;
        state_.bitCount = bitCount_;
        state_.blockUsed = blockUsed_;
    }
    LzwRun(const LzwRun&) = delete;
    LzwRun& operator=(const LzwRun&) = delete;

    void setPrefix(std::uint32_t prefix) { prefix_ = prefix; }
    std::uint32_t prefix() const { return prefix_; }

    // Takes one byte. For 65, 65, 65 the first is only the prefix; the second misses, so 65 is
    // written and the pair becomes 258; the third finds the pair and the prefix becomes 258, which
    // the final call writes.
    void code(std::uint8_t k) {
        const auto key = static_cast<std::int32_t>((std::uint32_t{k} << 12) + prefix_);
        // Both operands are below 4096, so the index is too and needs no modulo. Byte 65 after
        // prefix 66 gives 1040 ^ 66 = 1106, with key 266306.
        int index = static_cast<int>((std::uint32_t{k} << 4) ^ prefix_);
        LzwSlot* slot = &state_.table[static_cast<std::size_t>(index)];
        if (slot->key == key) {
            prefix_ = slot->code;
            return;
        }
        if (slot->key != kEmptySlot) {
            // Secondary probe: step backwards by (size - index), wrapping around.
            const int step = index == 0 ? 1 : kHashSize - index;
            // The table size is prime, so the steps reach every slot before repeating. From 1106
            // the step is 3897: 1106 - 3897 + 5003 = 2212.
            do {
                index -= step;
                if (index < 0) {
                    index += kHashSize;
                }
                slot = &state_.table[static_cast<std::size_t>(index)];
                if (slot->key == key) {
                    prefix_ = slot->code;
                    return;
                }
            } while (slot->key != kEmptySlot);
        }
        // The string with k is unknown, so the string without it goes out and k starts the next
        // one. The slot now points at the empty place where the new pair belongs.
        putCode(prefix_);
        prefix_ = k;
        if (nextFreeCode_ > kLastFreeCodeBeforeClear) {
            state_.clearTable();
            // clearTable resets only the state's counter; without this line the destructor would
            // put the old value back.
            nextFreeCode_ = kFirstFreeCode;
            // Written while the width is still that of the codes before it; putCode drops to 9
            // bits afterwards. The pair that found the table full gets no code.
            putCode(kClearCode);
        } else {
            slot->key = key;
            slot->code = static_cast<std::uint16_t>(nextFreeCode_++);
        }
    }

    // Writes a code most significant bit first, then widens the codes once the next free code
    // reaches the largest code of the current width.
    void putCode(std::uint32_t code) {
        // At most 7 bits are left over from before, so the pending bits number 19 at most; older
        // bits above them are cut off by the cast to a byte.
        accumulator_ = (accumulator_ << codeWidth_) | code;
        bitCount_ += codeWidth_;
        while (bitCount_ >= 8) {
            bitCount_ -= 8;
            putByte(static_cast<std::uint8_t>(accumulator_ >> bitCount_));
        }
        if (code == kClearCode) {
            codeWidth_ = kMinCodeWidth;
            maxCode_ = MaxCodeFor(kMinCodeWidth);
        } else if (nextFreeCode_ >= maxCode_ && codeWidth_ < kMaxCodeWidth) {
            // The caller adds its new string after this call: with 511 as the next free code, this
            // code still went out in 9 bits and the following one takes 10.
            ++codeWidth_;
            maxCode_ = MaxCodeFor(codeWidth_);
        }
    }

    // Pads the last byte with zero bits on the right, 3 pending bits being shifted up by 5, and
    // empties the partly filled block.
    void finish() {
        if (bitCount_ > 0) {
            putByte(static_cast<std::uint8_t>(accumulator_ << (8 - bitCount_)));
            bitCount_ = 0;
        }
        flushBlock();
    }

private:
    void putByte(std::uint8_t byte) {
        state_.block[blockUsed_++] = byte;
        if (blockUsed_ == kBlockSize) {
            flushBlock();
        }
    }
    void flushBlock() {
        out_.insert(out_.end(), state_.block.data(), state_.block.data() + blockUsed_);
        blockUsed_ = 0;
    }

    LzwCoderState& state_;
    ByteBuffer& out_;
    int codeWidth_;
    std::uint32_t maxCode_;
    std::uint32_t nextFreeCode_;
    std::uint32_t prefix_;
    std::uint32_t accumulator_;
    int bitCount_;
    std::size_t blockUsed_;
};

} // namespace

void LzwCoderStateDeleter::operator()(LzwCoderState* state) const {
    delete state;
}

void EncodeLzwRow(const std::uint8_t* bytes, std::size_t count, ByteBuffer& out,
                  LzwCoderStatePtr& state) {
    if (!state) {
        state.reset(new LzwCoderState());
        // The temporary is destroyed at the end of this statement, so its values are in the state
        // before the next run loads them.
        LzwRun(*state, out).putCode(kClearCode);
    }
    if (bytes == nullptr) {
        {
            // The inner scope ends the run before the state is freed, as its destructor writes to
            // the state. A stream without bytes holds just the clear and end codes.
            LzwRun run(*state, out);
            if (state->hasPrefix) {
                run.putCode(run.prefix());
            }
            run.putCode(kEndOfInformation);
            run.finish();
        }
        state.reset();
        return;
    }
    LzwRun run(*state, out);
    std::size_t i = 0;
    // The first byte of the stream has no string to extend; later rows carry on with the prefix
    // left by the row before.
    if (!state->hasPrefix && count > 0) {
        run.setPrefix(bytes[0]);
        state->hasPrefix = true;
        i = 1;
    }
    for (; i < count; ++i) {
        run.code(bytes[i]);
    }
}

} // namespace folvane
