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
#include "kinds.h"

#include "byte_order.h"

#include <array>
#include <bit>

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>
#endif

namespace {
constexpr int literal_bias = 1; // x + 1 bytes copied
constexpr int repeat_bias = 2;  // -x + 2 repeats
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

namespace {

// The palettes' unpacking: each palette's 16 entries written, those its
// mask does not name black.  The plain variant takes the named entries one
// by one; the AVX2 one spreads a palette's words to their entries with two
// shuffles, swapping their bytes as it does, where 32 bytes can be loaded.
[[gnu::always_inline]] inline std::size_t
unpack_palette_plain(const std::uint8_t *packed, unsigned mask, std::uint16_t *entries) {
    for (int entry = 0; entry < palette_entries; ++entry)
        entries[entry] = 0;
    std::size_t in = 0;
    for (; mask != 0; mask &= mask - 1, in += word_size)
        entries[std::countr_zero(mask)] = load_be16(packed + in);
    return in;
}

template <bool avx2, int (*count_bits)(unsigned)>
[[gnu::always_inline]] inline unpacked_extent
unpack_palettes(const std::uint8_t *packed, std::size_t length, std::uint16_t *words) {
    // The AVX2 spread reads 32 bytes: two 16-byte loads, the second at most
    // 14 bytes on.
    [[maybe_unused]] constexpr std::size_t widest_load = 32;
    std::size_t in = 0;
    for (int palette = 0; palette < packed_palettes; ++palette) {
        if (length - in < word_size) return {packed_end::ends_early, in};
        const unsigned mask = load_be16(packed + in) & 0x7FFFu; // bit 15 names nothing
        in += word_size;
        const std::size_t stored = std::size_t(count_bits(mask)) * word_size;
        if (length - in < stored) return {packed_end::ends_early, in};
        if (words == nullptr) { // measuring: the words need not be read
            in += stored;
            continue;
        }
        std::uint16_t *entries = words + palette * palette_entries;
#if defined(HAVE_X86_VARIANTS)
        if constexpr (avx2) {
            if (length - in >= widest_load) {
                in += spread_palette_avx2(packed + in, mask, entries);
                continue;
            }
        }
#endif
        in += unpack_palette_plain(packed + in, mask, entries);
    }
    return {packed_end::complete, in};
}

unpacked_extent unpack_palettes_plain(const std::uint8_t *packed, std::size_t length,
                                      std::uint16_t *words) {
    return unpack_palettes<false, bits_set>(packed, length, words);
}

#if defined(HAVE_X86_VARIANTS)
[[gnu::target(AVX2_TARGET)]] unpacked_extent
unpack_palettes_avx2(const std::uint8_t *packed, std::size_t length, std::uint16_t *words) {
    return unpack_palettes<true, bits_set_by_instruction>(packed, length, words);
}
#endif

} // namespace

unpacked_extent unpack_compressed_palettes(const std::uint8_t *packed, std::size_t length,
                                           std::uint16_t *words, instruction_set set) {
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2) return unpack_palettes_avx2(packed, length, words);
#else
    (void)set;
#endif
    return unpack_palettes_plain(packed, length, words);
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
