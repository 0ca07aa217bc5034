// The smooshed kind's palettes read (their layout: smooshed.cpp), for the
// plain code there and for the kernels: one template, whose Spread takes a
// palette's stored colours at once where a kernel can, and whose
// count_bits counts a palette's named entries.
#pragma once

#include "byte_order.h"
#include "packed.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace smooshed_palettes {

constexpr int named_entries = 14; // entries 1 to 14
constexpr int colour_bits = 9;
constexpr int component_bits = 3;
constexpr int bits_per_byte = 8;

// Reads the bits of the palette stream, most significant first, up to 56
// at a time.
struct bit_reader {
    const std::uint8_t *bytes;
    std::size_t length;
    std::size_t position = 0; // in bits

    static constexpr std::size_t window_bytes = 8;

    bool has(int count) const { return length * bits_per_byte - position >= std::size_t(count); }
    // Whether bits_within may be asked for at any position up to count bits
    // on: every 8-byte window from there lies within the stream.
    bool has_windows(int count) const {
        return (position + std::size_t(count)) / bits_per_byte + window_bytes <= length;
    }
    // The bits from position on, the first the most significant: at least
    // 57 of them, where has_windows says so.
    std::uint64_t bits_within() const {
        return load_be64(bytes + position / bits_per_byte) << (position % bits_per_byte);
    }
    unsigned take(int count) {
        std::uint64_t window = 0;
        if (has_windows(0)) {
            window = bits_within();
        } else {
            // The 8 bytes from the one that holds the first bit, 0 past the end.
            const std::size_t at = position / bits_per_byte;
            for (std::size_t i = at; i < at + window_bytes; ++i)
                window = window << bits_per_byte | (i < length ? bytes[i] : 0u);
            window <<= position % bits_per_byte;
        }
        position += std::size_t(count);
        return unsigned(window >> (64 - count));
    }
};

// The palette word of a stored colour: its 3-bit components, red, green,
// blue from the most significant, spread to bits 8, 4 and 0.
constexpr auto palette_word_of = [] {
    std::array<std::uint16_t, 1u << colour_bits> table{};
    for (unsigned rgb = 0; rgb < table.size(); ++rgb)
        table[rgb] = static_cast<std::uint16_t>((rgb >> (2 * component_bits)) << 8 |
                                                (rgb >> component_bits & 7) << 4 | (rgb & 7));
    return table;
}();

// No spreading: every stored colour one after another.
struct colour_by_colour {
    static constexpr bool spreads = false;
    static std::size_t spread(const bit_reader &, unsigned, int, std::uint16_t *) { return 0; }
};

template <int (*count_bits)(unsigned), typename Spread>
[[gnu::always_inline]] inline unpacked_extent
unpack_palettes(const std::uint8_t *packed, std::size_t length, std::uint16_t *words) {
    bit_reader bits{packed, length};
    for (int palette = 0; palette < packed_palettes; ++palette) {
        if constexpr (Spread::spreads) {
            // Far enough from the end for the longest palette (14 + 14 x 9
            // bits) and the loads that take it: no check of each step.
            constexpr std::size_t longest_palette_bytes =
                (bits_per_byte - 1 + named_entries * (1 + colour_bits) + bits_per_byte - 1) /
                bits_per_byte;
            static_assert(longest_palette_bytes <= 24 + 2);
            if (words != nullptr && bits.position / bits_per_byte + 24 + 2 <= length) {
                const unsigned named = unsigned(bits.bits_within() >> (64 - named_entries));
                bits.position += named_entries;
                bits.position += Spread::spread(bits, named, count_bits(named),
                                                words + palette * palette_entries);
                continue;
            }
        }
        if (!bits.has(named_entries)) return {packed_end::ends_early, length};
        const unsigned named = bits.take(named_entries);
        const int stored = count_bits(named);
        if (!bits.has(stored * colour_bits)) return {packed_end::ends_early, length};
        if (words == nullptr) { // measuring: the colours need not be read
            bits.position += std::size_t(stored * colour_bits);
            continue;
        }
        if constexpr (Spread::spreads) {
            if (bits.has_windows(stored * colour_bits)) {
                bits.position +=
                    Spread::spread(bits, named, stored, words + palette * palette_entries);
                continue;
            }
        }
        // The entries not named are black; entry 1's bit moved to the top,
        // the loop ends after the last named entry.
        std::memset(words + palette * palette_entries, 0, palette_entries * sizeof *words);
        std::uint16_t *entry = words + palette * palette_entries + 1;
        constexpr unsigned top_bit = 0x80000000u;
        const std::uint32_t first = named << (32 - named_entries);
        if (bits.has_windows(stored * colour_bits)) {
            // Six colours from each window of 57 bits or more.
            constexpr int colours_a_window = 6;
            std::uint64_t window = 0;
            int in_window = 0;
            for (std::uint32_t left = first; left != 0; left <<= 1, ++entry) {
                if ((left & top_bit) == 0) continue;
                if (in_window == 0) {
                    window = bits.bits_within();
                    in_window = colours_a_window;
                }
                *entry = palette_word_of[window >> (64 - colour_bits)];
                window <<= colour_bits;
                bits.position += colour_bits;
                --in_window;
            }
        } else {
            for (std::uint32_t left = first; left != 0; left <<= 1, ++entry)
                if ((left & top_bit) != 0) *entry = palette_word_of[bits.take(colour_bits)];
        }
    }
    return {packed_end::complete, (bits.position + bits_per_byte - 1) / bits_per_byte};
}

} // namespace smooshed_palettes

// The plain reading: the kernels' tables' where a set does not better it.
unpacked_extent unpack_smooshed_palettes_plain(const std::uint8_t *packed, std::size_t length,
                                               std::uint16_t *words);
