// The smooshed kind (.SPS), within the container of packed.h.
//
// Its bitmap is packed as records of a header byte x, read as unsigned:
//
//   x            record
//   0 to 127     the next byte, repeated x + 3 times (3 to 130)
//   128 to 255   the next x - 127 bytes, copied as they are (1 to 128)
//
// and lies in column order, or in plane order when the type bit is 1: bit 0
// of the last palette byte, at offset 12 + L1 + L2 - 1.
//
// The palettes are one stream of bits, the most significant bit of each
// byte first, not realigned between palettes.  Each palette is 14 bits
// that name entries 1 to 14 in that order, then for every named entry, in
// increasing order, 9 bits: red, green and blue, 3 bits each, most
// significant first.  Entries 0 and 15 are black.
#include "smooshed.h"
#include "kernels/kernels.h"
#include "kinds.h"

#include "byte_order.h"

#include <cstring>

namespace {
constexpr int repeat_bias = 3;         // x + 3 repeats
constexpr unsigned literal_bias = 127; // x - 127 bytes copied
constexpr unsigned first_literal = 128;
using namespace smooshed_palettes;

record_header smooshed_header(std::uint8_t x) {
    if (x >= first_literal) return {true, std::size_t(x - literal_bias)};
    return {false, std::size_t(x + repeat_bias)};
}
} // namespace

unpacked_extent unpack_smooshed_bitmap(const std::uint8_t *packed, std::size_t length,
                                       std::uint8_t *bitmap) {
    return unpack_records<smooshed_header>(packed, length, bitmap);
}

unpacked_extent unpack_smooshed_palettes_plain(const std::uint8_t *packed, std::size_t length,
                                               std::uint16_t *words) {
    return smooshed_palettes::unpack_palettes<bits_set, smooshed_palettes::colour_by_colour>(
        packed, length, words);
}

unpacked_extent unpack_smooshed_palettes(const std::uint8_t *packed, std::size_t length,
                                         std::uint16_t *words, instruction_set set) {
    return kernels_for(set).unpack_smooshed_palettes(packed, length, words);
}

namespace {

std::uint8_t smooshed_record_header(bool repeat, std::size_t count) {
    return repeat ? std::uint8_t(count - repeat_bias) : std::uint8_t(count + literal_bias);
}

// Bits into bytes, most significant first.
struct bit_writer {
    std::uint8_t *out;
    std::size_t bits = 0;
    void put(unsigned value, int count) {
        for (int k = count - 1; k >= 0; --k, ++bits) {
            const std::uint8_t bit = std::uint8_t(1u << (7 - bits % bits_per_byte));
            if (value >> k & 1)
                out[bits / bits_per_byte] |= bit;
            else
                out[bits / bits_per_byte] &= std::uint8_t(~bit);
        }
    }
};

// The stream of bits, then 0 up to bit 0 of the last byte, which is left
// for the type bit: with a byte more where the stream fills it.
std::size_t pack_smooshed_palettes(const std::uint16_t *words, std::uint8_t *out) {
    bit_writer bits{out};
    for (int p = 0; p < packed_palettes; ++p) {
        const std::uint16_t *entries = words + p * palette_entries;
        for (int e = 1; e <= named_entries; ++e)
            bits.put(entries[e] != 0 ? 1 : 0, 1);
        for (int e = 1; e <= named_entries; ++e)
            if (entries[e] != 0)
                bits.put(unsigned(entries[e] >> 8 & 7) << 2 * component_bits |
                             unsigned(entries[e] >> 4 & 7) << component_bits |
                             unsigned(entries[e] & 7),
                         colour_bits);
    }
    if (bits.bits % bits_per_byte == 0) bits.put(0, bits_per_byte);
    const std::size_t length = (bits.bits + bits_per_byte - 1) / bits_per_byte;
    bits.put(0, int(length * bits_per_byte - bits.bits));
    return length;
}

constexpr std::uint8_t type_bit = 1; // of the last palette byte: 1 for plane order

bool smooshed_in_column_order(const std::uint8_t *palettes, std::size_t length) {
    return (palettes[length - 1] & type_bit) == 0;
}

void mark_smooshed_order(std::uint8_t *palettes, std::size_t length, bool column_order) {
    palettes[length - 1] =
        std::uint8_t((palettes[length - 1] & ~type_bit) | (column_order ? 0 : type_bit));
}

} // namespace

// Either order of the bitmap; the palettes' bit stream ends in the last
// byte or, where it filled it, in the one before.
const packed_codes smooshed_codes = {
    unpack_smooshed_bitmap,
    unpack_smooshed_palettes,
    smooshed_record_header,
    pack_smooshed_palettes,
    smooshed_in_column_order,
    mark_smooshed_order,
    false,
    1,
};
