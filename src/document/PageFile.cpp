#include "PageFile.h"

#include "WorkerPool.h"
#include "imaging/JpegReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
// For the decoder's stable output buffer, which lets it unpack straight into the page.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace folvane {
namespace {

constexpr char kMagic[8] = {'F', 'V', 'P', 'A', 'G', 'E', '1', '\0'};
// magic, width, height, layout, codec, two spare bytes, raw size, packed size, pixel checksum
// (64 bits), header checksum.
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 1 + 1 + 2 + 8 + 8 + 8 + 4;
static_assert(kHeaderSize == kPageFileHeaderSize);

std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

void Put(ByteBuffer& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint64_t Get(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

std::uint64_t Rotl(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

// A 64-bit checksum of the packed pixels, four words at a time: a page is tens of megabytes, and
// a byte-wise CRC would take longer than unpacking it. Taken in pieces as they are read; every
// piece but the last is a whole number of 32-byte blocks.
class PixelChecksum {
public:
    void add(const std::uint8_t* bytes, std::size_t size) {
        // The lanes in locals: as members, every step would be stored, since the bytes read
        // might be them.
        std::uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
        std::size_t at = 0;
        for (; at + 32 <= size; at += 32) {
            for (int lane = 0; lane < 4; ++lane) {
                std::uint64_t word = 0;
                std::memcpy(&word, bytes + at + 8 * static_cast<std::size_t>(lane), 8);
                lanes[lane] = Rotl(lanes[lane] + word * kPrime2, 31) * kPrime1;
            }
        }
        std::memcpy(lanes_, lanes, sizeof lanes);
        size_ += size;
        tail_.assign(bytes + at, bytes + size);
    }
    std::uint64_t sum() const {
        std::uint64_t sum = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) +
                            Rotl(lanes_[3], 18) + size_;
        for (const std::uint8_t byte : tail_) {
            sum = Rotl(sum ^ (byte * kPrime1), 11) * kPrime2;
        }
        sum ^= sum >> 33;
        sum *= kPrime2;
        sum ^= sum >> 29;
        return sum;
    }
    static std::uint64_t Of(const std::uint8_t* bytes, std::size_t size) {
        PixelChecksum checksum;
        checksum.add(bytes, size);
        return checksum.sum();
    }

private:
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
    static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
    std::uint64_t lanes_[4] = {kPrime1, kPrime2, 0, ~kPrime1};
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> tail_;
};

using RowPacker = std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>;

// A packer for rows' differences. A fast match finder: the differences hold few long repeats, so
// its time goes to the entropy coder, where the gain is.
RowPacker MakeRowPacker(int level) {
    RowPacker context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx* cctx = context.get();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_strategy, ZSTD_fast);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_minMatch, 7);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 17);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_hashLog, 12);
    return context;
}

// Where the processor's extensions are known by name to the compiler, code for them is built
// beside the plain code and chosen when the program runs. FOLVANE_UNUSED_EXTENSIONS in the
// environment names extensions to leave unused, or "all": what a processor without them runs,
// whose files must read back alike on any other.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FOLVANE_X86_EXTENSIONS 1
bool HasExtension(const char* name, bool has) {
    const char* unused = std::getenv("FOLVANE_UNUSED_EXTENSIONS");
    if (!has || unused == nullptr) {
        return has;
    }
    const std::string_view list(unused);
    return list != "all" && list.find(name) == std::string_view::npos;
}
// 32-byte vectors.
bool HasWideVectors() {
    static const bool has = HasExtension("avx2", __builtin_cpu_supports("avx2"));
    return has;
}
#endif

// The checksum of a row band's packed bytes, several times cheaper than PixelChecksum, so that it
// costs little beside unpacking the band: four lanes of sums of 64-bit words and of those sums,
// in the way of Fletcher's, which any change of one word and any swap of two change. Inlined into
// a plain build of it and one for the processor's 32-byte vectors, which hold the four lanes.
[[gnu::always_inline]] inline std::uint64_t BandChecksumIn(const std::uint8_t* bytes,
                                                           std::size_t size) {
    std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    std::uint64_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    std::size_t at = 0;
#if defined(__GNUC__) || defined(__clang__)
    using Words4 = std::uint64_t __attribute__((vector_size(32)));
    Words4 a{};
    Words4 b{};
    for (; at + 32 <= size; at += 32) {
        Words4 words;
        std::memcpy(&words, bytes + at, sizeof words);
        a += words;
        b += a;
    }
    a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
#else
    // Each lane in a variable of its own: in an array the compiler keeps them in memory.
    for (; at + 32 <= size; at += 32) {
        std::uint64_t words[4];
        std::memcpy(words, bytes + at, sizeof words);
        a0 += words[0];
        a1 += words[1];
        a2 += words[2];
        a3 += words[3];
        b0 += a0;
        b1 += a1;
        b2 += a2;
        b3 += a3;
    }
#endif
    for (; at < size; ++at) {
        a0 += bytes[at];
        b0 += a0;
    }
    const std::uint64_t sums[4] = {a0, a1, a2, a3};
    const std::uint64_t sumsOfSums[4] = {b0, b1, b2, b3};
    std::uint64_t sum = size;
    for (std::size_t lane = 0; lane < 4; ++lane) {
        sum = Rotl(sum ^ sums[lane], 23) * 0x9E3779B185EBCA87ull;
        sum = Rotl(sum ^ sumsOfSums[lane], 29) * 0xC2B2AE3D27D4EB4Full;
    }
    return sum ^ (sum >> 31);
}

#ifdef FOLVANE_X86_EXTENSIONS
__attribute__((target("avx2"))) std::uint64_t BandChecksumWide(const std::uint8_t* bytes,
                                                               std::size_t size) {
    return BandChecksumIn(bytes, size);
}
#endif

std::uint64_t BandChecksum(const std::uint8_t* bytes, std::size_t size) {
#ifdef FOLVANE_X86_EXTENSIONS
    if (HasWideVectors()) {
        return BandChecksumWide(bytes, size);
    }
#endif
    return BandChecksumIn(bytes, size);
}

// Packs the rows as their differences from the rows above, a band at a time, so that no copy
// of the whole page is made. Returns the packed size.
std::size_t PackRows(const PageImage& image, std::uint8_t* out, std::size_t capacity, int level) {
    const PixelBuffer& pixels = image.pixels();
    const std::size_t rowBytes = pixels.size() / static_cast<std::size_t>(image.height());
    const std::size_t bandRows = std::max<std::size_t>(1, (256u << 10) / rowBytes);
    std::vector<std::uint8_t> band(bandRows * rowBytes);
    const RowPacker context = MakeRowPacker(level);
    ZSTD_CCtx* cctx = context.get();
    ZSTD_CCtx_setPledgedSrcSize(cctx, pixels.size());
    ZSTD_outBuffer to{out, capacity, 0};
    const auto rows = static_cast<std::size_t>(image.height());
    for (std::size_t first = 0; first < rows; first += bandRows) {
        const std::size_t count = std::min(bandRows, rows - first);
        for (std::size_t row = first; row < first + count; ++row) {
            const std::uint8_t* here = pixels.data() + row * rowBytes;
            std::uint8_t* delta = band.data() + (row - first) * rowBytes;
            if (row == 0) {
                std::memcpy(delta, here, rowBytes);
                continue;
            }
            const std::uint8_t* above = here - rowBytes;
            for (std::size_t i = 0; i < rowBytes; ++i) {
                delta[i] = static_cast<std::uint8_t>(here[i] - above[i]);
            }
        }
        ZSTD_inBuffer from{band.data(), count * rowBytes, 0};
        const bool last = first + count == rows;
        for (;;) {
            const std::size_t left =
                ZSTD_compressStream2(cctx, &to, &from, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) {
                throw PageFileError(std::string("cannot pack a page: ") + ZSTD_getErrorName(left));
            }
            if (last ? left == 0 : from.pos == from.size) {
                break;
            }
            if (to.pos == to.size) {
                throw PageFileError("cannot pack a page: no room left");
            }
        }
    }
    return to.pos;
}

// Adds each row back to the row above, top to bottom, in place. A piece of fixed length at a
// time, summed into a buffer of its own: the compiler then adds whole vectors, where a loop over
// the row byte by byte (two pointers into one buffer, of a length it cannot know) stays scalar.
// Rows `first` to `end` (not included); row 0 is kept as it is.
void UnpackRows(std::uint8_t* pixels, std::size_t rowBytes, std::size_t first, std::size_t end) {
    constexpr std::size_t kPiece = 64;
    for (std::size_t row = std::max<std::size_t>(first, 1); row < end; ++row) {
        std::uint8_t* here = pixels + row * rowBytes;
        const std::uint8_t* above = here - rowBytes;
        std::size_t i = 0;
        for (; i + kPiece <= rowBytes; i += kPiece) {
            std::uint8_t sum[kPiece];
            for (std::size_t k = 0; k < kPiece; ++k) {
                sum[k] = static_cast<std::uint8_t>(here[i + k] + above[i + k]);
            }
            std::memcpy(here + i, sum, kPiece);
        }
        for (; i < rowBytes; ++i) {
            here[i] = static_cast<std::uint8_t>(here[i] + above[i]);
        }
    }
}

void UnpackRows(PixelBuffer& pixels, std::int32_t height) {
    const auto rows = static_cast<std::size_t>(height);
    UnpackRows(pixels.data(), pixels.size() / rows, 0, rows);
}

// Bit-packed differences: each difference as a zigzag byte (0, -1, 1, -2, ... as 0, 1, 2, 3,
// ...), eight bytes at a time as a group that keeps only their low `w` bits, where `w` is the
// width of the largest of them, so that a group takes `w` bytes. The widths come first, two to a
// byte (the first group's in the low half), then the groups' bits, each group's starting at a
// byte. A group unpacks with one bit deposit, which is why this unpacks several times faster
// than zstd, for about a tenth more bytes on a photograph.
constexpr std::uint64_t kByteLows = 0x0101010101010101ull;
constexpr std::uint64_t kLowBitsOfBytes[9] = {
    0,
    kByteLows * 0x01,
    kByteLows * 0x03,
    kByteLows * 0x07,
    kByteLows * 0x0F,
    kByteLows * 0x1F,
    kByteLows * 0x3F,
    kByteLows * 0x7F,
    ~std::uint64_t{0},
};

std::uint64_t ZigZagBytes(std::uint64_t d) {
    return ((d << 1) & ~kByteLows) ^ (((d >> 7) & kByteLows) * 0xFF);
}

unsigned GroupWidth(std::uint64_t z) {
    z |= z >> 32;
    z |= z >> 16;
    z |= z >> 8;
    const auto largest = static_cast<unsigned>(z & 0xFF);
    return largest == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(largest));
}

// The low `w` bits of each byte of `z`, side by side, and back.
std::uint64_t GatherBits(std::uint64_t z, unsigned w) {
    if (w == 8) {
        return z;
    }
    std::uint64_t bits = 0;
    for (unsigned k = 0; k < 8; ++k) {
        bits |= ((z >> (8 * k)) & ((1u << w) - 1)) << (k * w);
    }
    return bits;
}
std::uint64_t SpreadBits(std::uint64_t bits, unsigned w) {
    if (w == 8) {
        return bits;
    }
    std::uint64_t z = 0;
    for (unsigned k = 0; k < 8; ++k) {
        z |= ((bits >> (k * w)) & ((1u << w) - 1)) << (8 * k);
    }
    return z;
}

std::uint64_t Load8(const std::uint8_t* at, std::size_t available) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, std::min<std::size_t>(available, 8));
    return value;
}

// The processor's bit deposit and extract, where it has them: one instruction for each group.
#ifdef FOLVANE_X86_EXTENSIONS
bool HasBitDeposit() {
    static const bool has = HasExtension("bmi2", __builtin_cpu_supports("bmi2"));
    return has;
}

// Gathers the groups of `count` whole groups from `from` to `to`; returns the bytes written.
__attribute__((target("bmi2"))) std::size_t GatherGroupsFast(const std::uint8_t* from,
                                                             std::size_t count,
                                                             std::uint8_t* widths,
                                                             std::uint8_t* to) {
    std::uint8_t* const start = to;
    for (std::size_t g = 0; g < count; ++g) {
        std::uint64_t d = 0;
        std::memcpy(&d, from + 8 * g, 8);
        const std::uint64_t z = ZigZagBytes(d);
        const unsigned w = GroupWidth(z);
        widths[g / 2] = static_cast<std::uint8_t>(widths[g / 2] | (w << (4 * (g % 2))));
        const std::uint64_t bits = _pext_u64(z, kLowBitsOfBytes[w]);
        std::memcpy(to, &bits, 8); // the caller leaves 8 bytes of room after the last group
        to += w;
    }
    return static_cast<std::size_t>(to - start);
}

// Spreads groups, 8 bytes each, while at least 8 bytes of bits are left to load; returns the
// groups done and moves `bits` past them.
__attribute__((target("bmi2"))) std::size_t SpreadGroupsFast(const std::uint8_t* widths,
                                                             const std::uint8_t*& bits,
                                                             const std::uint8_t* bitsEnd,
                                                             std::size_t count, std::uint8_t* to) {
    // Two groups to a width byte; `at` is kept apart from `bits`, which the stores might alias.
    const std::uint8_t* at = bits;
    std::size_t g = 0;
    // Four groups from two width bytes: the four loads do not wait for each other.
    for (; g + 4 <= count && bitsEnd - at >= 32; g += 4) {
        std::uint16_t quad = 0;
        std::memcpy(&quad, widths + g / 2, 2);
        const unsigned w0 = quad & 0xFu;
        const unsigned w1 = (quad >> 4) & 0xFu;
        const unsigned w2 = (quad >> 8) & 0xFu;
        const unsigned w3 = quad >> 12;
        const std::uint8_t* const at1 = at + w0;
        const std::uint8_t* const at2 = at1 + w1;
        const std::uint8_t* const at3 = at2 + w2;
        std::uint64_t packed[4];
        std::memcpy(&packed[0], at, 8);
        std::memcpy(&packed[1], at1, 8);
        std::memcpy(&packed[2], at2, 8);
        std::memcpy(&packed[3], at3, 8);
        const std::uint64_t z[4] = {
            _pdep_u64(packed[0], kLowBitsOfBytes[w0]), _pdep_u64(packed[1], kLowBitsOfBytes[w1]),
            _pdep_u64(packed[2], kLowBitsOfBytes[w2]), _pdep_u64(packed[3], kLowBitsOfBytes[w3])};
        std::memcpy(to + 8 * g, z, sizeof z);
        at = at3 + w3;
    }
    for (; g + 2 <= count && bitsEnd - at >= 16; g += 2) {
        const unsigned pair = widths[g / 2];
        const unsigned first = pair & 0xF;
        const unsigned second = pair >> 4;
        std::uint64_t packed = 0;
        std::memcpy(&packed, at, 8);
        const std::uint64_t z0 = _pdep_u64(packed, kLowBitsOfBytes[first]);
        std::memcpy(&packed, at + first, 8);
        const std::uint64_t z1 = _pdep_u64(packed, kLowBitsOfBytes[second]);
        std::memcpy(to + 8 * g, &z0, 8);
        std::memcpy(to + 8 * g + 8, &z1, 8);
        at += first + second;
    }
    bits = at;
    return g;
}

// 64-byte vectors with byte permutes and shifts by bytes, and bit deposit.
bool HasVectorBitSpread() {
    static const bool has = HasExtension("avx512vbmi", __builtin_cpu_supports("avx512bw") &&
                                                           __builtin_cpu_supports("avx512vbmi") &&
                                                           __builtin_cpu_supports("bmi2"));
    return has;
}

// Spreads eight groups at a time while 64 bytes of bits are left to load, as SpreadGroupsFast
// does: the eight groups' bits lie within the 64 bytes from the first, each group's 8 bytes are
// moved into a lane of their own, and each byte is shifted out of its lane at `k * w` bits.
__attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2"))) std::size_t
SpreadGroupsWide(const std::uint8_t* widths, const std::uint8_t*& bits, const std::uint8_t* bitsEnd,
                 std::size_t count, std::uint8_t* to) {
    // For byte 8j + k of a vector (lane j): j, which picks byte j of a word broadcast to every
    // lane (each 16 bytes, within which a byte shuffle picks, hold the word twice), and k.
    alignas(64) static constexpr std::uint8_t kLaneOfByte[64] = {
        0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
        2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5,
        5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
    const __m512i laneOfByte = _mm512_load_si512(kLaneOfByte);
    const __m512i byteInLane = _mm512_set1_epi64(0x0706050403020100);
    // The low `w` bits of a byte, for w from 0 to 8.
    const __m512i lowBits = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_setr_epi8(0, 1, 3, 7, 15, 31, 63, 127, -1, 0, 0, 0, 0, 0, 0, 0));
    // k * w, at index 8w + k, for w from 0 to 8: where byte k of a group of width w begins.
    alignas(64) static const std::array<std::uint8_t, 128> kBitAt = [] {
        std::array<std::uint8_t, 128> at{};
        for (unsigned w = 0; w <= 8; ++w) {
            for (unsigned k = 0; k < 8; ++k) {
                at[8 * w + k] = static_cast<std::uint8_t>(k * w);
            }
        }
        return at;
    }();
    const __m512i bitAtLow = _mm512_load_si512(kBitAt.data());
    const __m512i bitAtHigh = _mm512_load_si512(kBitAt.data() + 64);
    const std::uint8_t* at = bits;
    std::size_t g = 0;
    for (; g + 8 <= count && bitsEnd - at >= 64; g += 8) {
        std::uint32_t four = 0;
        std::memcpy(&four, widths + g / 2, 4);
        const std::uint64_t eight = _pdep_u64(four, kByteLows * 0x0F); // a width in each byte
        const std::uint64_t through = eight * kByteLows; // byte j: the widths up to j, j's too
        const std::uint64_t before = through << 8;       // byte j: the widths before j
        const __m512i widthOfLane =
            _mm512_shuffle_epi8(_mm512_set1_epi64(static_cast<long long>(eight)), laneOfByte);
        const __m512i start = _mm512_add_epi8(
            _mm512_shuffle_epi8(_mm512_set1_epi64(static_cast<long long>(before)), laneOfByte),
            byteInLane);
        const __m512i groups = _mm512_maskz_permutexvar_epi8(~0ull, start, _mm512_loadu_si512(at));
        const __m512i bitAt = _mm512_permutex2var_epi8(
            bitAtLow, _mm512_add_epi8(_mm512_slli_epi16(widthOfLane, 3), byteInLane), bitAtHigh);
        const __m512i spread =
            _mm512_and_si512(_mm512_maskz_multishift_epi64_epi8(~0ull, bitAt, groups),
                             _mm512_shuffle_epi8(lowBits, widthOfLane));
        _mm512_storeu_si512(to + 8 * g, spread);
        at += through >> 56;
    }
    bits = at;
    return g + SpreadGroupsFast(widths + g / 2, bits, bitsEnd, count - g, to + 8 * g);
}
#endif

// Packs `size` difference bytes onto the end of `out`.
void GatherBand(const std::uint8_t* from, std::size_t size, ByteBuffer& out) {
    const std::size_t groups = (size + 7) / 8;
    const std::size_t widthsAt = out.size();
    out.resize(widthsAt + (groups + 1) / 2 + size + 8, 0);
    std::uint8_t* widths = out.data() + widthsAt;
    std::uint8_t* to = widths + (groups + 1) / 2;
    std::size_t g = 0;
#ifdef FOLVANE_X86_EXTENSIONS
    if (HasBitDeposit()) {
        g = size / 8;
        to += GatherGroupsFast(from, g, widths, to);
    }
#endif
    for (; g < groups; ++g) {
        const std::uint64_t z = ZigZagBytes(Load8(from + 8 * g, size - 8 * g));
        const unsigned w = GroupWidth(z);
        widths[g / 2] = static_cast<std::uint8_t>(widths[g / 2] | (w << (4 * (g % 2))));
        const std::uint64_t bits = GatherBits(z, w);
        std::memcpy(to, &bits, 8);
        to += w;
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
}

// Checks that a band's widths are widths and account for every packed byte; returns the bytes
// the widths take.
std::size_t CheckBandWidths(const std::uint8_t* bytes, std::size_t packed, std::size_t size) {
    const std::size_t groups = (size + 7) / 8;
    const std::size_t widthBytes = (groups + 1) / 2;
    if (packed < widthBytes) {
        throw PageFileError("has pixels that cannot be unpacked");
    }
    // The widths eight bytes at a time: a half byte above 8 carries into the 0x10 bit when 7 is
    // added, and the sixteen halves of a word sum to at most 240, which fits a byte.
    std::uint64_t bitBytes = 0;
    std::uint64_t beyond = groups % 2 == 0 ? 0 : bytes[widthBytes - 1] >> 4; // no group there
    for (std::size_t i = 0; i < widthBytes; i += 8) {
        const std::uint64_t word = Load8(bytes + i, widthBytes - i);
        const std::uint64_t low = word & (kByteLows * 0x0F);
        const std::uint64_t high = (word >> 4) & (kByteLows * 0x0F);
        beyond |= ((low + kByteLows * 7) | (high + kByteLows * 7)) & (kByteLows * 0x10);
        bitBytes += ((low + high) * kByteLows) >> 56;
    }
    if (beyond != 0 || bitBytes != packed - widthBytes) {
        throw PageFileError("has pixels that cannot be unpacked");
    }
    return widthBytes;
}

// Adds each zigzag byte, turned back into a difference, to the byte above it, or only turns it
// back where the segment is in the band's first row (`above` null), 32 bytes at a time. Inlined
// into a plain build of it and one for the processor's 32-byte vectors.
[[gnu::always_inline]] inline void UndoDifferencesIn(const std::uint8_t* zigzag,
                                                     const std::uint8_t* above, std::uint8_t* out,
                                                     std::size_t count) {
    const auto back = [](std::uint8_t z) {
        return static_cast<std::uint8_t>((z >> 1) ^ (0u - (z & 1u)));
    };
    std::size_t i = 0;
#if defined(__GNUC__) || defined(__clang__)
    using Bytes32 = std::uint8_t __attribute__((vector_size(32)));
    for (; i + 32 <= count; i += 32) {
        Bytes32 z;
        std::memcpy(&z, zigzag + i, 32);
        Bytes32 d = (z >> 1) ^ (Bytes32{} - (z & 1));
        if (above != nullptr) {
            Bytes32 up;
            std::memcpy(&up, above + i, 32);
            d += up;
        }
        std::memcpy(out + i, &d, 32);
    }
#endif
    for (; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(back(zigzag[i]) + (above == nullptr ? 0 : above[i]));
    }
}

#ifdef FOLVANE_X86_EXTENSIONS
__attribute__((target("avx2"))) void UndoDifferencesWide(const std::uint8_t* zigzag,
                                                         const std::uint8_t* above,
                                                         std::uint8_t* out, std::size_t count) {
    UndoDifferencesIn(zigzag, above, out, count);
}
#endif

void UndoDifferences(const std::uint8_t* zigzag, const std::uint8_t* above, std::uint8_t* out,
                     std::size_t count) {
#ifdef FOLVANE_X86_EXTENSIONS
    if (HasWideVectors()) {
        UndoDifferencesWide(zigzag, above, out, count);
        return;
    }
#endif
    UndoDifferencesIn(zigzag, above, out, count);
}

// Unpacks a band of `rows` rows of bit-packed row differences into `pixels`. The groups are spread
// a few kilobytes at a time into a buffer that stays in the processor's nearest cache, and each
// piece is added to the rows above from there, so that the band's rows are written once.
void UnpackRowBitsBand(const std::uint8_t* bytes, std::size_t packed, std::uint8_t* pixels,
                       std::size_t rowBytes, std::size_t rows) {
    const std::size_t size = rowBytes * rows;
    const std::size_t widthBytes = CheckBandWidths(bytes, packed, size);
    const std::uint8_t* widths = bytes;
    const std::uint8_t* bits = bytes + widthBytes;
    const std::uint8_t* const bitsEnd = bytes + packed;
    const std::size_t groups = (size + 7) / 8;
    constexpr std::size_t kPieceGroups = 512; // even: a piece starts at a width byte
    alignas(64) std::uint8_t zigzag[kPieceGroups * 8];
    for (std::size_t first = 0; first < groups; first += kPieceGroups) {
        const std::size_t count = std::min(kPieceGroups, groups - first);
        std::size_t k = 0;
#ifdef FOLVANE_X86_EXTENSIONS
        if (HasVectorBitSpread()) {
            k = SpreadGroupsWide(widths + first / 2, bits, bitsEnd, count, zigzag);
        } else if (HasBitDeposit()) {
            k = SpreadGroupsFast(widths + first / 2, bits, bitsEnd, count, zigzag);
        }
#endif
        for (; k < count; ++k) {
            const std::size_t g = first + k;
            const unsigned w = (widths[g / 2] >> (4 * (g % 2))) & 0xF;
            const std::uint64_t z =
                SpreadBits(Load8(bits, static_cast<std::size_t>(bitsEnd - bits)), w);
            std::memcpy(zigzag + 8 * k, &z, 8);
            bits += w;
        }
        // The piece's bytes, row by row: a row's bytes above are whole by now.
        const std::size_t pieceEnd = std::min(size, 8 * (first + count));
        for (std::size_t at = 8 * first; at < pieceEnd;) {
            const std::size_t row = at / rowBytes;
            const std::size_t segmentEnd = std::min(pieceEnd, (row + 1) * rowBytes);
            UndoDifferences(zigzag + (at - 8 * first), row == 0 ? nullptr : pixels + at - rowBytes,
                            pixels + at, segmentEnd - at);
            at = segmentEnd;
        }
    }
}

// Row bands: the packed bytes are a table, then each band's packed bytes in turn. The table holds
// the rows of a band (the last one may have fewer) and the band count, 4 bytes each, then for
// each band its packed size and the BandChecksum of its packed bytes, 8 bytes each; the checksum in
// the file's header is that of the table.
constexpr std::size_t kBandPixelBytes = 512u << 10;
constexpr std::size_t kBandTableHead = 8;
constexpr std::size_t kBandEntrySize = 16;

struct RowBand {
    std::uint64_t offset = 0; // of its packed bytes, from the start of the file
    std::uint64_t size = 0;
    std::uint64_t checksum = 0;
    std::size_t firstRow = 0;
    std::size_t rows = 0;
};

std::size_t BandRowsFor(std::size_t rowBytes) {
    return std::max<std::size_t>(1, kBandPixelBytes / rowBytes);
}

// Packs the page's bands one after another into `out`, after its header, with zstd or as bits.
void PackRowBands(const PageImage& image, ByteBuffer& out, int level, PageCodec codec) {
    const PixelBuffer& pixels = image.pixels();
    const auto rows = static_cast<std::size_t>(image.height());
    const std::size_t rowBytes = image.rowBytes();
    const std::size_t bandRows = BandRowsFor(rowBytes);
    const std::size_t bands = (rows + bandRows - 1) / bandRows;
    const std::size_t tableAt = out.size();
    Put(out, bandRows, 4);
    Put(out, bands, 4);
    out.resize(out.size() + bands * kBandEntrySize);
    std::vector<std::uint8_t> band(bandRows * rowBytes);
    const RowPacker context =
        codec == PageCodec::RowBits ? RowPacker(nullptr, ZSTD_freeCCtx) : MakeRowPacker(level);
    for (std::size_t b = 0; b < bands; ++b) {
        const std::size_t first = b * bandRows;
        const std::size_t count = std::min(bandRows, rows - first);
        const std::uint8_t* from = pixels.data() + first * rowBytes;
        std::memcpy(band.data(), from, rowBytes);
        for (std::size_t row = 1; row < count; ++row) {
            const std::uint8_t* here = from + row * rowBytes;
            const std::uint8_t* above = here - rowBytes;
            std::uint8_t* delta = band.data() + row * rowBytes;
            for (std::size_t i = 0; i < rowBytes; ++i) {
                delta[i] = static_cast<std::uint8_t>(here[i] - above[i]);
            }
        }
        const std::size_t at = out.size();
        if (codec == PageCodec::RowBits) {
            GatherBand(band.data(), count * rowBytes, out);
        } else {
            out.resize(at + ZSTD_compressBound(count * rowBytes));
            const std::size_t packed = ZSTD_compress2(
                context.get(), out.data() + at, out.size() - at, band.data(), count * rowBytes);
            if (ZSTD_isError(packed)) {
                throw PageFileError(std::string("cannot pack a page: ") +
                                    ZSTD_getErrorName(packed));
            }
            out.resize(at + packed);
        }
        const std::size_t packed = out.size() - at;
        ByteBuffer entry;
        Put(entry, packed, 8);
        Put(entry, BandChecksum(out.data() + at, packed), 8);
        std::memcpy(out.data() + tableAt + kBandTableHead + b * kBandEntrySize, entry.data(),
                    entry.size());
    }
}

// The size of the table whose first bytes are `head`, checked against the page's rows and the
// packed bytes it stands at the start of.
std::size_t BandTableSize(const std::uint8_t* head, std::uint64_t rows, std::uint64_t packed) {
    const std::uint64_t bandRows = Get(head, 4);
    const std::uint64_t bands = Get(head + 4, 4);
    if (bandRows == 0 || bands != (rows + bandRows - 1) / bandRows ||
        kBandTableHead + bands * kBandEntrySize > packed) {
        throw PageFileError("holds more or fewer pixels than its page has");
    }
    return static_cast<std::size_t>(kBandTableHead + bands * kBandEntrySize);
}

// The bands of a whole table, which must match `checksum` and account for every packed byte.
std::vector<RowBand> ReadBandTable(const std::uint8_t* table, std::size_t tableSize,
                                   std::uint64_t checksum, std::uint64_t rows,
                                   std::uint64_t packed) {
    if (PixelChecksum::Of(table, tableSize) != checksum) {
        throw PageFileError("has pixels that fail their check");
    }
    const std::uint64_t bandRows = Get(table, 4);
    const std::size_t bands = (tableSize - kBandTableHead) / kBandEntrySize;
    std::vector<RowBand> read(bands);
    std::uint64_t offset = kPageFileHeaderSize + tableSize;
    std::uint64_t left = packed - tableSize;
    for (std::size_t b = 0; b < bands; ++b) {
        const std::uint8_t* entry = table + kBandTableHead + b * kBandEntrySize;
        RowBand& band = read[b];
        band.size = Get(entry, 8);
        band.checksum = Get(entry + 8, 8);
        if (band.size > left) {
            throw PageFileError("is cut short");
        }
        band.offset = offset;
        offset += band.size;
        left -= band.size;
        band.firstRow = static_cast<std::size_t>(b * bandRows);
        band.rows = static_cast<std::size_t>(std::min(bandRows, rows - b * bandRows));
    }
    if (left != 0) {
        throw PageFileError("is too long for its pixels");
    }
    return read;
}

// What one thread needs to unpack bands.
struct BandUnpacker {
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context{nullptr, ZSTD_freeDCtx};
    ByteBuffer packed; // a band read from a file
};

// Checks one band's packed bytes and unpacks them into its rows of `image`.
void UnpackBand(const std::uint8_t* bytes, const RowBand& band, PageCodec codec, PageImage& image,
                BandUnpacker& unpacker) {
    if (BandChecksum(bytes, static_cast<std::size_t>(band.size)) != band.checksum) {
        throw PageFileError("has pixels that fail their check");
    }
    if (codec == PageCodec::RowBits) {
        const std::size_t rowBytes = image.rowBytes();
        std::uint8_t* rows = image.pixels().data() + band.firstRow * rowBytes;
        UnpackRowBitsBand(bytes, static_cast<std::size_t>(band.size), rows, rowBytes, band.rows);
        return;
    }
    if (!unpacker.context) {
        unpacker.context.reset(ZSTD_createDCtx());
        if (!unpacker.context) {
            throw std::bad_alloc();
        }
    }
    const std::size_t rowBytes = image.rowBytes();
    std::uint8_t* rows = image.pixels().data() + band.firstRow * rowBytes;
    const std::size_t size = band.rows * rowBytes;
    const std::size_t unpacked = ZSTD_decompressDCtx(unpacker.context.get(), rows, size, bytes,
                                                     static_cast<std::size_t>(band.size));
    if (ZSTD_isError(unpacked) || unpacked != size) {
        throw PageFileError("has pixels that cannot be unpacked");
    }
    UnpackRows(rows, rowBytes, 0, band.rows);
}

// The threads that help to unpack the bands of pages, shared by every reader in the process.
WorkerPool& BandPool() {
    static WorkerPool pool;
    return pool;
}

// The bands of one page being unpacked, shared by the threads that take part; each takes the
// next band left until none is.
struct BandShare {
    std::size_t count = 0;
    std::function<void(std::size_t band, BandUnpacker&)> unpack;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::exception_ptr failure;

    void takePart() {
        BandUnpacker unpacker;
        for (std::size_t band = next++; band < count; band = next++) {
            std::exception_ptr failed;
            bool skip = false;
            {
                const std::lock_guard lock(mutex);
                skip = static_cast<bool>(failure);
            }
            if (!skip) {
                try {
                    unpack(band, unpacker);
                } catch (...) {
                    failed = std::current_exception();
                }
            }
            const std::lock_guard lock(mutex);
            if (failed && !failure) {
                failure = failed;
            }
            if (++done == count) {
                finished.notify_all();
            }
        }
    }
};

// Unpacks every band, on this thread and on those of the band pool that are free, and returns
// once all are done; the first failure is thrown again here.
void UnpackBands(std::size_t count, std::function<void(std::size_t band, BandUnpacker&)> unpack) {
    if (count == 0) {
        return;
    }
    const auto share = std::make_shared<BandShare>();
    share->count = count;
    share->unpack = std::move(unpack);
    const std::size_t helpers =
        std::min(count, static_cast<std::size_t>(BandPool().threadCount())) - 1;
    for (std::size_t i = 0; i < helpers; ++i) {
        // A helper that comes too late finds no band left and touches nothing but the share.
        BandPool().submit([share] { share->takePart(); });
    }
    share->takePart();
    std::unique_lock lock(share->mutex);
    share->finished.wait(lock, [&] { return share->done == share->count; });
    if (share->failure) {
        std::rethrow_exception(share->failure);
    }
}

} // namespace

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < count; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}

ByteBuffer EncodePageFile(const PageImage& image) {
    return EncodePageFile(image, StoreCodec(image.layout()));
}

namespace {

// The header of a page file of `page` packed with `codec`, with room for `packedCapacity` bytes
// after it; SealPageFile fills in what depends on the packed bytes.
ByteBuffer StartPageFile(const PageFileHeader& page, PageCodec codec, std::size_t packedCapacity) {
    ByteBuffer header(std::begin(kMagic), std::end(kMagic));
    Put(header, static_cast<std::uint32_t>(page.width), 4);
    Put(header, static_cast<std::uint32_t>(page.height), 4);
    Put(header, static_cast<std::uint8_t>(page.layout), 1);
    Put(header, static_cast<std::uint8_t>(codec), 1);
    Put(header, 0, 2);
    Put(header, RowBytesFor(page.layout, page.width) * static_cast<std::size_t>(page.height), 8);
    header.resize(kHeaderSize); // packed size and the checksums, filled in by SealPageFile
    ByteBuffer out;
    out.reserve(kHeaderSize + packedCapacity);
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

// Fills in the packed size and the checksums of a page file whose packed bytes follow its header,
// in it or, when given, in `packed`. The checksum is of the first `checked` packed bytes (the
// table of row bands) or of them all.
void SealPageFile(ByteBuffer& out, const ByteBuffer* packedApart = nullptr,
                  std::optional<std::size_t> checked = std::nullopt) {
    constexpr std::size_t kPackedSizeAt = 28;
    const std::uint8_t* packedBytes =
        packedApart != nullptr ? packedApart->data() : out.data() + kHeaderSize;
    const std::size_t packed =
        packedApart != nullptr ? packedApart->size() : out.size() - kHeaderSize;
    ByteBuffer fields;
    Put(fields, packed, 8);
    Put(fields, PixelChecksum::Of(packedBytes, checked.value_or(packed)), 8);
    std::memcpy(out.data() + kPackedSizeAt, fields.data(), fields.size());
    const std::uint32_t headerCrc = Crc32(out.data(), kHeaderSize - 4);
    fields.clear();
    Put(fields, headerCrc, 4);
    std::memcpy(out.data() + kHeaderSize - 4, fields.data(), 4);
}

// The pixels of a page file that keeps a JPEG file, which must decode to the page its header
// describes.
PageImage DecodeJpegPixels(const std::uint8_t* jpeg, std::size_t size, std::int32_t width,
                           std::int32_t height, PixelLayout layout) {
    PageImage image;
    try {
        image = std::move(ReadJpeg(jpeg, size, 300).image);
    } catch (const ImagingError&) {
        throw PageFileError("has pixels that cannot be unpacked");
    }
    if (image.width() != width || image.height() != height || image.layout() != layout) {
        throw PageFileError("holds more or fewer pixels than its page has");
    }
    return image;
}

} // namespace

ByteBuffer JpegPageFileHeader(const PageFileHeader& page, const ByteBuffer& jpeg) {
    ByteBuffer header = StartPageFile(page, PageCodec::Jpeg, 0);
    SealPageFile(header, &jpeg);
    return header;
}

ByteBuffer EncodeJpegPageFile(const PageFileHeader& page, const ByteBuffer& jpeg) {
    ByteBuffer out = JpegPageFileHeader(page, jpeg);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

ByteBuffer EncodePageFile(const PageImage& image, PageCodec codec, int level) {
    const PixelBuffer& pixels = image.pixels();
    if (codec == PageCodec::Jpeg) {
        throw PageFileError("a page is kept as JPEG only in the file it was decoded from");
    }
    ByteBuffer out =
        StartPageFile({image.width(), image.height(), image.layout()}, codec,
                      codec == PageCodec::Raw ? pixels.size() : ZSTD_compressBound(pixels.size()));
    if (codec == PageCodec::Raw || pixels.empty()) {
        codec = PageCodec::Raw;
        out[17] = static_cast<std::uint8_t>(codec);
        out.insert(out.end(), pixels.begin(), pixels.end());
    } else if (codec == PageCodec::RowBands || codec == PageCodec::RowBits) {
        PackRowBands(image, out, level, codec);
        SealPageFile(out, nullptr,
                     BandTableSize(out.data() + kHeaderSize,
                                   static_cast<std::uint64_t>(image.height()),
                                   out.size() - kHeaderSize));
        return out;
    } else if (codec == PageCodec::RowsZstd) {
        out.resize(kHeaderSize + ZSTD_compressBound(pixels.size()));
        out.resize(kHeaderSize +
                   PackRows(image, out.data() + kHeaderSize, out.size() - kHeaderSize, level));
    } else {
        out.resize(kHeaderSize + ZSTD_compressBound(pixels.size()));
        const std::size_t packed = ZSTD_compress(out.data() + kHeaderSize, out.size() - kHeaderSize,
                                                 pixels.data(), pixels.size(), level);
        if (ZSTD_isError(packed)) {
            throw PageFileError(std::string("cannot pack a page: ") + ZSTD_getErrorName(packed));
        }
        out.resize(kHeaderSize + packed);
    }
    SealPageFile(out);
    return out;
}

void CheckPageFileHeader(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize) {
    ReadPageFileHeader(bytes, size, fileSize);
}

PageFileHeader ReadPageFileHeader(const std::uint8_t* bytes, std::size_t size,
                                  std::uint64_t fileSize) {
    if (size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        throw PageFileError("is not a stored page, or is cut short in its header");
    }
    if (Crc32(bytes, kHeaderSize - 4) != Get(bytes + kHeaderSize - 4, 4)) {
        throw PageFileError("has a header that fails its check");
    }
    if (Get(bytes + 28, 8) != fileSize - kHeaderSize) {
        throw PageFileError("is cut short or too long");
    }
    PageFileHeader header;
    const std::uint64_t width = Get(bytes + 8, 4);
    const std::uint64_t height = Get(bytes + 12, 4);
    const std::uint8_t layout = bytes[16];
    if (layout != static_cast<std::uint8_t>(PixelLayout::OneBit) &&
        layout != static_cast<std::uint8_t>(PixelLayout::Bgr24)) {
        throw PageFileError("has an unknown pixel layout");
    }
    header.layout = static_cast<PixelLayout>(layout);
    if (width != 0 && height != 0) {
        try {
            PageImage::CheckSize(static_cast<std::int64_t>(width),
                                 static_cast<std::int64_t>(height), header.layout);
        } catch (const ImagingError& error) {
            throw PageFileError(std::string("gives a size beyond any page (") + error.what() + ")");
        }
        header.width = static_cast<std::int32_t>(width);
        header.height = static_cast<std::int32_t>(height);
    }
    return header;
}

StoredFile::StoredFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw PageFileError(errno == ENOENT ? "is missing"
                            : errno == ELOOP
                                ? "is a link, not a stored file"
                                : std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw PageFileError("is not a regular file");
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
}

StoredFile::~StoredFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::size_t StoredFile::read(std::uint8_t* into, std::size_t count) {
    const std::size_t got = readAt(position_, into, count);
    position_ += got;
    return got;
}

std::size_t StoredFile::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd_, into + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw PageFileError(std::string("cannot be read: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

ByteBuffer StoredFile::readAll(std::uint64_t largest) {
    if (size_ > largest) {
        throw PageFileError("is too large for a stored file");
    }
    ByteBuffer bytes(static_cast<std::size_t>(size_));
    bytes.resize(read(bytes.data(), bytes.size()));
    return bytes;
}

PageImage DecodePageFile(const std::uint8_t* bytes, std::size_t size) {
    if (size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        throw PageFileError("is not a stored page, or is cut short in its header");
    }
    if (Crc32(bytes, kHeaderSize - 4) != Get(bytes + kHeaderSize - 4, 4)) {
        throw PageFileError("has a header that fails its check");
    }
    const auto width = static_cast<std::int64_t>(Get(bytes + 8, 4));
    const auto height = static_cast<std::int64_t>(Get(bytes + 12, 4));
    const std::uint8_t layoutByte = bytes[16];
    const std::uint8_t codecByte = bytes[17];
    const std::uint64_t rawSize = Get(bytes + 20, 8);
    const std::uint64_t packed = Get(bytes + 28, 8);
    if (layoutByte != static_cast<std::uint8_t>(PixelLayout::OneBit) &&
        layoutByte != static_cast<std::uint8_t>(PixelLayout::Bgr24)) {
        throw PageFileError("has an unknown pixel layout");
    }
    const auto layout = static_cast<PixelLayout>(layoutByte);
    if (packed != size - kHeaderSize) {
        throw PageFileError("is cut short or too long");
    }
    if (width == 0 || height == 0) {
        if (rawSize != 0) {
            throw PageFileError("holds an empty page with pixels");
        }
        return PageImage();
    }
    try {
        PageImage::CheckSize(width, height, layout);
    } catch (const ImagingError& error) {
        throw PageFileError(std::string("gives a size beyond any page (") + error.what() + ")");
    }
    const std::uint8_t* data = bytes + kHeaderSize;
    if (codecByte == static_cast<std::uint8_t>(PageCodec::RowBands) ||
        codecByte == static_cast<std::uint8_t>(PageCodec::RowBits)) {
        PageImage image = PageImage::ForOverwrite(static_cast<std::int32_t>(width),
                                                  static_cast<std::int32_t>(height), layout);
        if (rawSize != image.pixels().size() || packed < kBandTableHead) {
            throw PageFileError("holds more or fewer pixels than its page has");
        }
        const auto rows = static_cast<std::uint64_t>(height);
        const std::size_t tableSize = BandTableSize(data, rows, packed);
        const std::vector<RowBand> bands =
            ReadBandTable(data, tableSize, Get(bytes + 36, 8), rows, packed);
        UnpackBands(bands.size(), [&](std::size_t b, BandUnpacker& unpacker) {
            UnpackBand(bytes + bands[b].offset, bands[b], static_cast<PageCodec>(codecByte), image,
                       unpacker);
        });
        return image;
    }
    if (PixelChecksum::Of(data, packed) != Get(bytes + 36, 8)) {
        throw PageFileError("has pixels that fail their check");
    }
    if (codecByte == static_cast<std::uint8_t>(PageCodec::Jpeg)) {
        PageImage image = DecodeJpegPixels(data, packed, static_cast<std::int32_t>(width),
                                           static_cast<std::int32_t>(height), layout);
        if (rawSize != image.pixels().size()) {
            throw PageFileError("holds more or fewer pixels than its page has");
        }
        return image;
    }
    PageImage image(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), layout);
    PixelBuffer& pixels = image.pixels();
    if (rawSize != pixels.size()) {
        throw PageFileError("holds more or fewer pixels than its page has");
    }
    if (codecByte == static_cast<std::uint8_t>(PageCodec::Raw)) {
        if (packed != rawSize) {
            throw PageFileError("holds more or fewer pixels than its page has");
        }
        std::memcpy(pixels.data(), data, pixels.size());
    } else if (codecByte == static_cast<std::uint8_t>(PageCodec::Zstd) ||
               codecByte == static_cast<std::uint8_t>(PageCodec::RowsZstd)) {
        const std::size_t unpacked = ZSTD_decompress(pixels.data(), pixels.size(), data, packed);
        if (ZSTD_isError(unpacked) || unpacked != pixels.size()) {
            throw PageFileError("has pixels that cannot be unpacked");
        }
        if (codecByte == static_cast<std::uint8_t>(PageCodec::RowsZstd)) {
            UnpackRows(pixels, image.height());
        }
    } else {
        throw PageFileError("is packed with an unknown codec");
    }
    return image;
}

PageImage ReadPageFile(StoredFile& file, std::optional<CoverBox> cover) {
    std::uint8_t header[kHeaderSize] = {};
    const PageFileHeader page =
        ReadPageFileHeader(header, file.read(header, sizeof header), file.size());
    const std::uint8_t codec = header[17];
    const std::uint64_t rawSize = Get(header + 20, 8);
    const std::uint64_t packed = Get(header + 28, 8);
    if (page.width == 0 || page.height == 0) {
        if (rawSize != 0) {
            throw PageFileError("holds an empty page with pixels");
        }
        return PageImage();
    }
    if (codec == static_cast<std::uint8_t>(PageCodec::Jpeg)) {
        // A JPEG file, read whole (its size is the file's), checked, then decoded. It is most
        // often a fraction of its pixels, but of a small page it may be larger than they are.
        if (rawSize != PixelBytesOf(page.layout, page.width, page.height)) {
            throw PageFileError("holds more or fewer pixels than its page has");
        }
        ByteBuffer jpeg(static_cast<std::size_t>(packed));
        if (file.read(jpeg.data(), jpeg.size()) != jpeg.size()) {
            throw PageFileError("is cut short");
        }
        if (PixelChecksum::Of(jpeg.data(), jpeg.size()) != Get(header + 36, 8)) {
            throw PageFileError("has pixels that fail their check");
        }
        if (cover) {
            try {
                return ReadJpegToCover(jpeg.data(), jpeg.size(), cover->width, cover->height);
            } catch (const ImagingError&) {
                throw PageFileError("has pixels that cannot be unpacked");
            }
        }
        return DecodeJpegPixels(jpeg.data(), jpeg.size(), page.width, page.height, page.layout);
    }
    PageImage image = PageImage::ForOverwrite(page.width, page.height, page.layout);
    PixelBuffer& pixels = image.pixels();
    if (rawSize != pixels.size() || (codec == 0 && packed != rawSize)) {
        throw PageFileError("holds more or fewer pixels than its page has");
    }
    if (codec == static_cast<std::uint8_t>(PageCodec::RowBands) ||
        codec == static_cast<std::uint8_t>(PageCodec::RowBits)) {
        // The table is read here; each band is read where it is, by the thread that unpacks it.
        const auto rows = static_cast<std::uint64_t>(page.height);
        ByteBuffer table(kBandTableHead);
        if (packed < kBandTableHead || file.read(table.data(), table.size()) != table.size()) {
            throw PageFileError("is cut short");
        }
        table.resize(BandTableSize(table.data(), rows, packed));
        const std::size_t rest = table.size() - kBandTableHead;
        if (file.read(table.data() + kBandTableHead, rest) != rest) {
            throw PageFileError("is cut short");
        }
        const std::vector<RowBand> bands =
            ReadBandTable(table.data(), table.size(), Get(header + 36, 8), rows, packed);
        UnpackBands(bands.size(), [&](std::size_t b, BandUnpacker& unpacker) {
            const RowBand& band = bands[b];
            unpacker.packed.resize(static_cast<std::size_t>(band.size));
            if (file.readAt(band.offset, unpacker.packed.data(), unpacker.packed.size()) !=
                unpacker.packed.size()) {
                throw PageFileError("is cut short");
            }
            UnpackBand(unpacker.packed.data(), band, static_cast<PageCodec>(codec), image,
                       unpacker);
        });
        return image;
    }
    if (codec > static_cast<std::uint8_t>(PageCodec::RowsZstd)) {
        throw PageFileError("is packed with an unknown codec");
    }
    PixelChecksum checksum;
    if (codec == static_cast<std::uint8_t>(PageCodec::Raw)) {
        if (file.read(pixels.data(), pixels.size()) != pixels.size()) {
            throw PageFileError("is cut short");
        }
        checksum.add(pixels.data(), pixels.size());
    } else {
        // Unpacked as it is read, a piece at a time, so that the packed file is never held whole,
        // straight into the page (the output buffer stays put, so the decoder needs no window of
        // its own to copy out of). The rows are summed right behind the decoder, while they are
        // still in the cache, but only once they are out of the frame's window: later matches
        // copy the differences from there.
        const auto stream = std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)>(
            ZSTD_createDStream(), ZSTD_freeDStream);
        ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_stableOutBuffer, 1);
        const bool rowsPacked = codec == static_cast<std::uint8_t>(PageCodec::RowsZstd);
        const std::size_t rowBytes = image.rowBytes();
        std::size_t rowsSummed = 0;
        std::optional<std::uint64_t> window;
        std::vector<std::uint8_t> piece(1u << 20);
        ZSTD_outBuffer to{pixels.data(), pixels.size(), 0};
        std::uint64_t left = packed;
        std::size_t ended = 1;
        while (left > 0) {
            const std::size_t got =
                file.read(piece.data(),
                          static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size())));
            if (got == 0) {
                throw PageFileError("is cut short");
            }
            left -= got;
            checksum.add(piece.data(), got);
            ZSTD_inBuffer from{piece.data(), got, 0};
            while (from.pos < from.size) {
                const std::size_t in = from.pos;
                const std::size_t out = to.pos;
                ended = ZSTD_decompressStream(stream.get(), &to, &from);
                if (ZSTD_isError(ended) || (from.pos == in && to.pos == out)) {
                    throw PageFileError("has pixels that cannot be unpacked");
                }
            }
            if (rowsPacked && !window) {
                // The frame's header is at the start of the first piece; without one, the rows
                // are summed once the whole page is unpacked.
                ZSTD_frameHeader frame{};
                window = ZSTD_getFrameHeader(&frame, piece.data(), got) == 0 &&
                                 frame.frameType == ZSTD_frame
                             ? frame.windowSize
                             : pixels.size();
            }
            if (rowsPacked && window && to.pos > *window) {
                const std::size_t outOfWindow = (to.pos - *window) / rowBytes;
                UnpackRows(pixels.data(), rowBytes, rowsSummed, outOfWindow);
                rowsSummed = std::max(rowsSummed, outOfWindow);
            }
        }
        if (ended != 0 || to.pos != pixels.size()) {
            throw PageFileError("has pixels that cannot be unpacked");
        }
        if (checksum.sum() != Get(header + 36, 8)) {
            throw PageFileError("has pixels that fail their check");
        }
        if (rowsPacked) {
            UnpackRows(pixels.data(), rowBytes, rowsSummed, static_cast<std::size_t>(page.height));
        }
        return image;
    }
    if (checksum.sum() != Get(header + 36, 8)) {
        throw PageFileError("has pixels that fail their check");
    }
    return image;
}

} // namespace folvane
