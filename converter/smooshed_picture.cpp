// The smooshed kind (.SPS), within the container of packed_picture.h.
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
#include "packed_picture.h"

#include <cstring>

namespace {
constexpr int repeat_bias = 3;         // x + 3 repeats
constexpr unsigned literal_bias = 127; // x - 127 bytes copied
constexpr unsigned first_literal = 128;
constexpr int named_entries = 14; // entries 1 to 14
constexpr int colour_bits = 9;
constexpr int component_bits = 3;
constexpr int bits_per_byte = 8;

// Reads the bits of the palette stream, most significant first, up to 14 at
// a time from a window of the three bytes that hold them.
struct bit_reader {
    const std::uint8_t *bytes;
    std::size_t length;
    std::size_t position = 0; // in bits

    bool has(int count) const { return length * bits_per_byte - position >= std::size_t(count); }
    unsigned take(int count) {
        const std::size_t at = position / bits_per_byte;
        const unsigned window =
            at + 2 < length
                ? unsigned(bytes[at]) << 16 | unsigned(bytes[at + 1]) << 8 | bytes[at + 2]
                : unsigned(bytes[at]) << 16 | (at + 1 < length ? unsigned(bytes[at + 1]) << 8 : 0u);
        constexpr int window_bits = 24;
        const int shift = window_bits - int(position % bits_per_byte) - count;
        position += std::size_t(count);
        return window >> shift & ((1u << count) - 1);
    }
};
} // namespace

namespace {
record_header smooshed_header(std::uint8_t x) {
    if (x >= first_literal) return {true, std::size_t(x - literal_bias)};
    return {false, std::size_t(x + repeat_bias)};
}
} // namespace

unpacked_extent unpack_smooshed_bitmap(const std::uint8_t *packed, std::size_t length,
                                       std::uint8_t *bitmap) {
    return unpack_records<smooshed_header>(packed, length, bitmap);
}

unpacked_extent unpack_smooshed_palettes(const std::uint8_t *packed, std::size_t length,
                                         std::uint16_t *words) {
    bit_reader bits{packed, length};
    for (int palette = 0; palette < packed_palettes; ++palette) {
        if (!bits.has(named_entries)) return {packed_end::ends_early, length};
        const unsigned named = bits.take(named_entries);
        const int stored = bits_set(named);
        if (!bits.has(stored * colour_bits)) return {packed_end::ends_early, length};
        if (words == nullptr) { // measuring: the colours need not be read
            bits.position += std::size_t(stored * colour_bits);
            continue;
        }
        for (int entry = 1; entry <= named_entries; ++entry) {
            if ((named >> (named_entries - entry) & 1) == 0) continue;
            const unsigned rgb = bits.take(colour_bits);
            const unsigned red = rgb >> (2 * component_bits), green = rgb >> component_bits & 7,
                           blue = rgb & 7;
            words[palette * palette_entries + entry] =
                static_cast<std::uint16_t>(red << 8 | green << 4 | blue);
        }
    }
    return {packed_end::complete, (bits.position + bits_per_byte - 1) / bits_per_byte};
}
