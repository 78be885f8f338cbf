/*
 * Converts format identifiers and the transfer's data header to and from their fixed byte layout.
 * Integers go through two helpers that shift byte by byte, so the result does not depend on the
 * machine's own byte order.
 */
#include "WiaLayer.h"

#include <algorithm>

namespace folvane {
namespace {

// Lowest byte first: 0x11D2 in 2 bytes becomes D2 11.
void PutLittleEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetLittleEndian(const std::uint8_t* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    }
    return value;
}

} // namespace

// The first three fields are turned round, the last eight bytes are copied as they stand. The BMP
// format thus starts AB 3C 6B B9 28 07 D3 11.
void WiaGuid::writeTo(std::uint8_t* bytes) const {
    PutLittleEndian(bytes, data1, 4);
    PutLittleEndian(bytes + 4, data2, 2);
    PutLittleEndian(bytes + 6, data3, 2);
    std::copy(data4.begin(), data4.end(), bytes + 8);
}

WiaGuid WiaGuid::ReadFrom(const std::uint8_t* bytes) {
    WiaGuid guid;
    guid.data1 = GetLittleEndian(bytes, 4);
    guid.data2 = static_cast<std::uint16_t>(GetLittleEndian(bytes + 4, 2));
    guid.data3 = static_cast<std::uint16_t>(GetLittleEndian(bytes + 6, 2));
    std::copy(bytes + 8, bytes + 16, guid.data4.begin());
    return guid;
}

// Size at 0, format at 4, buffer size at 20 and page count at 24, which fills the 28 bytes.
std::array<std::uint8_t, kWiaDataHeaderSize> WiaDataHeader::bytes() const {
    std::array<std::uint8_t, kWiaDataHeaderSize> out{};
    PutLittleEndian(out.data(), static_cast<std::uint32_t>(size), 4);
    format.writeTo(out.data() + 4);
    PutLittleEndian(out.data() + 20, static_cast<std::uint32_t>(bufferSize), 4);
    PutLittleEndian(out.data() + 24, static_cast<std::uint32_t>(pageCount), 4);
    return out;
}

// Reads 28 bytes, so the caller must supply at least that many. The stored size is taken over
// without comparing it.
WiaDataHeader WiaDataHeader::FromBytes(const std::uint8_t* bytes) {
    WiaDataHeader header;
    header.size = static_cast<std::int32_t>(GetLittleEndian(bytes, 4));
    header.format = WiaGuid::ReadFrom(bytes + 4);
    header.bufferSize = static_cast<std::int32_t>(GetLittleEndian(bytes + 20, 4));
    header.pageCount = static_cast<std::int32_t>(GetLittleEndian(bytes + 24, 4));
    return header;
}

} // namespace folvane
