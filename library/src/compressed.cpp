// The compressed kind (.SPC), within the container of packed.h.
//
// Its bitmap is in plane order, packed as records of a header byte x, read
// as signed:
//
//   x            record
//   0 to 127     the next x + 1 bytes, copied as they are (1 to 128)
//   -128 to -1   the next byte, repeated -x + 2 times (3 to 130)
//
// Each palette is a 16-bit mask, then one 16-bit palette word for every
// entry it names, in increasing entry order: bit k (bit 0 the least
// significant) names entry k, for k = 0 to 14.  Bit 15 names nothing (files
// made on the Atari set it; masks of FFFE are common): no word follows for
// it, and entry 15 is black.  The words are those of the uncompressed file.
#include "compressed.h"
#include "kernels/kernels.h"
#include "kinds.h"

#include "byte_order.h"

namespace {
constexpr int literal_bias = 1; // x + 1 bytes copied
constexpr int repeat_bias = 2;  // -x + 2 repeats
using compressed_palettes::word_size;

record_header compressed_header(std::uint8_t byte) {
    const auto x = static_cast<std::int8_t>(byte);
    if (x >= 0) return {true, std::size_t(x + literal_bias)};
    return {false, std::size_t(-x + repeat_bias)};
}
} // namespace

unpacked_extent unpack_compressed_bitmap(const std::uint8_t *packed, std::size_t length,
                                         std::uint8_t *bitmap) {
    return unpack_records<compressed_header>(packed, length, bitmap);
}

unpacked_extent unpack_compressed_palettes_plain(const std::uint8_t *packed, std::size_t length,
                                                 std::uint16_t *words) {
    return compressed_palettes::unpack_palettes<compressed_palettes::entry_by_entry, bits_set>(
        packed, length, words);
}

unpacked_extent unpack_compressed_palettes(const std::uint8_t *packed, std::size_t length,
                                           std::uint16_t *words, instruction_set set) {
    return kernels_for(set).unpack_compressed_palettes(packed, length, words);
}

namespace {

std::uint8_t compressed_record_header(bool repeat, std::size_t count) {
    return repeat ? std::uint8_t(repeat_bias - int(count)) : std::uint8_t(count - literal_bias);
}

// Each palette's mask names its entries that are not black, with bit 15
// set as on the Atari; its words follow.
std::size_t pack_compressed_palettes(const std::uint16_t *words, std::uint8_t *out) {
    constexpr std::uint16_t mask_bit_15 = 0x8000;
    std::size_t length = 0;
    for (int p = 0; p < packed_palettes; ++p) {
        const std::uint16_t *entries = words + p * palette_entries;
        std::uint16_t mask = mask_bit_15;
        for (int e = 0; e < 15; ++e)
            if (entries[e] != 0) mask = std::uint16_t(mask | 1u << e);
        store_be16(out + length, mask);
        length += word_size;
        for (int e = 0; e < 15; ++e)
            if (entries[e] != 0) {
                store_be16(out + length, entries[e]);
                length += word_size;
            }
    }
    return length;
}

} // namespace

// The bitmap in plane order alone, its length padded to even (the
// palettes are read as words, which the 68000 reads only at even
// addresses), the palettes ending at L2.
const packed_codes compressed_codes = {
    unpack_compressed_bitmap,
    unpack_compressed_palettes,
    compressed_record_header,
    pack_compressed_palettes,
    nullptr,
    nullptr,
    true,
    0,
};
