// The compressed kind (.SPC), within the container of packed_picture.h.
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
#include "packed.h"

#include "byte_order.h"

namespace {
constexpr int literal_bias = 1; // x + 1 bytes copied
constexpr int repeat_bias = 2;  // -x + 2 repeats
constexpr int entries_with_a_mask_bit = 15;
constexpr std::size_t word_size = 2;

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

unpacked_extent unpack_compressed_palettes(const std::uint8_t *packed, std::size_t length,
                                           std::uint16_t *words) {
    std::size_t in = 0;
    for (int palette = 0; palette < packed_palettes; ++palette) {
        if (length - in < word_size) return {packed_end::ends_early, in};
        const std::uint16_t mask = load_be16(packed + in);
        in += word_size;
        if (words == nullptr) { // measuring: the words need not be read
            const std::size_t stored = std::size_t(bits_set(mask & 0x7FFFu));
            if (length - in < stored * word_size) return {packed_end::ends_early, in};
            in += stored * word_size;
            continue;
        }
        for (int entry = 0; entry < entries_with_a_mask_bit; ++entry) {
            if ((mask >> entry & 1) == 0) continue;
            if (length - in < word_size) return {packed_end::ends_early, in};
            words[palette * palette_entries + entry] = load_be16(packed + in);
            in += word_size;
        }
    }
    return {packed_end::complete, in};
}
