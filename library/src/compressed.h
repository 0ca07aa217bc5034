// The compressed kind's palettes read (their layout: compressed.cpp), for
// the plain code there and for the kernels: one template, whose Spread
// spreads a palette's stored words to its entries at once where a kernel
// can (Spread::widest_load bytes readable from them), and whose count_bits
// counts a mask's bits.
#pragma once

#include "byte_order.h"
#include "packed.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace compressed_palettes {

constexpr std::size_t word_size = 2;

// No spreading: every palette entry by entry.
struct entry_by_entry {
    static constexpr bool spreads = false;
    static constexpr std::size_t widest_load = 0;
    static std::size_t spread(const std::uint8_t *, unsigned, std::uint16_t *) { return 0; }
};

// Each palette's 16 entries written, those its mask does not name black:
// the named entries one by one, or all at once where Spread can.
[[gnu::always_inline]] inline std::size_t
unpack_palette_plain(const std::uint8_t *packed, unsigned mask, std::uint16_t *entries) {
    for (int entry = 0; entry < palette_entries; ++entry)
        entries[entry] = 0;
    std::size_t in = 0;
    for (; mask != 0; mask &= mask - 1, in += word_size)
        entries[std::countr_zero(mask)] = load_be16(packed + in);
    return in;
}

template <typename Spread, int (*count_bits)(unsigned)>
[[gnu::always_inline]] inline unpacked_extent
unpack_palettes(const std::uint8_t *packed, std::size_t length, std::uint16_t *words) {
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
        if constexpr (Spread::spreads) {
            if (length - in >= Spread::widest_load) {
                in += Spread::spread(packed + in, mask, entries);
                continue;
            }
        }
        in += unpack_palette_plain(packed + in, mask, entries);
    }
    return {packed_end::complete, in};
}

} // namespace compressed_palettes

// The plain reading: the kernels' tables' where a set does not better it.
unpacked_extent unpack_compressed_palettes_plain(const std::uint8_t *packed, std::size_t length,
                                                 std::uint16_t *words);
