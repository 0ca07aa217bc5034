// Big-endian integers, as the picture formats and PNG store them: the
// first byte the most significant.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline std::uint16_t load_be16(const std::uint8_t *bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline std::uint32_t load_be32(const std::uint8_t *bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// The 8 bytes from bytes on as one number, the first the most significant.
inline std::uint64_t load_be64(const std::uint8_t *bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
        value = __builtin_bswap64(value);
#else
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i, value >>= 8)
            swapped = swapped << 8 | (value & 0xFF);
        value = swapped;
#endif
    }
    return value;
}

inline void store_be16(std::uint8_t *bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
}

inline void store_be32(std::uint8_t *bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}
