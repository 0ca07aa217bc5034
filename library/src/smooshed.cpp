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
#include "kinds.h"

#include "byte_order.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>
#endif

namespace {
constexpr int repeat_bias = 3;         // x + 3 repeats
constexpr unsigned literal_bias = 127; // x - 127 bytes copied
constexpr unsigned first_literal = 128;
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
record_header smooshed_header(std::uint8_t x) {
    if (x >= first_literal) return {true, std::size_t(x - literal_bias)};
    return {false, std::size_t(x + repeat_bias)};
}
} // namespace

unpacked_extent unpack_smooshed_bitmap(const std::uint8_t *packed, std::size_t length,
                                       std::uint8_t *bitmap) {
    return unpack_records<smooshed_header>(packed, length, bitmap);
}

namespace {

// The palettes' unpacking: the plain variant, compiled for the baseline, and
// the same compiled for the AVX2 variants' extensions (a mask's bits
// counted by one instruction, shifts by a count in any register, the
// windows loaded byte-swapped).  SSE2 has nothing to add to it.
// count_bits counts a mask's bits: by the instruction where it is there;
// with spread, the AVX2 variant takes a palette's colours one after another
// and spreads them to their entries by shuffles, as the compressed kind's.
#if defined(HAVE_X86_VARIANTS)
// The bits of a byte in reverse order.
constexpr auto reversed_bits = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            table[byte] |= std::uint8_t((byte >> bit & 1) << (7 - bit));
    return table;
}();

// A palette's stored colours from the stream, their words big-endian one
// after another, then spread to the 16 entries (0 where named is not).
// Returns the bits it took.
// The palette words of palette_word_of with their bytes in memory as a
// big-endian word's.
constexpr auto big_endian_word_of = [] {
    std::array<std::uint16_t, 1u << colour_bits> table{};
    for (std::size_t rgb = 0; rgb < table.size(); ++rgb)
        table[rgb] = std::endian::native == std::endian::little
                         ? std::uint16_t(palette_word_of[rgb] >> 8 | palette_word_of[rgb] << 8)
                         : palette_word_of[rgb];
    return table;
}();

// Where up to 16 colours lie from a palette's first colour bit on, by that
// bit's place in its byte (first): colour k's two bytes (its 9 bits and up to 7
// more), the first in bits 8 to 15 of 32-bit lane k, picked by a shuffle
// from the 16 bytes at the first bit's byte (colours 0 to 7) or 8 bytes on
// (colours 8 to 15); and the right shift that leaves its 9 bits lowest.
struct colour_places {
    std::array<std::array<std::int8_t, 32>, 2> picks;
    std::array<std::array<std::int32_t, 8>, 2> shifts;
};
constexpr auto places_of_colours = [] {
    std::array<colour_places, bits_per_byte> all{};
    for (int first = 0; first < bits_per_byte; ++first)
        for (int k = 0; k < 16; ++k) {
            const int bit = first + colour_bits * k, half = k / 8, lane = k % 8;
            const int byte = bit / bits_per_byte - 8 * half;
            auto &picks = all[std::size_t(first)].picks[std::size_t(half)];
            // Within each 16-byte half of the register, from that half's copy.
            picks[std::size_t(4 * lane)] = std::int8_t(byte + 1);
            picks[std::size_t(4 * lane + 1)] = std::int8_t(byte);
            picks[std::size_t(4 * lane + 2)] = picks[std::size_t(4 * lane + 3)] = -128;
            all[std::size_t(first)].shifts[std::size_t(half)][std::size_t(lane)] =
                16 - colour_bits - bit % bits_per_byte;
        }
    return all;
}();

// The palette words of eight colours in 32-bit lanes, taken at their places.
[[gnu::target(AVX2_TARGET)]] inline __m256i
colour_words_avx2(__m128i bytes, const std::int8_t picks[32], const std::int32_t shifts[8]) {
    const __m256i colours = _mm256_and_si256(
        _mm256_srlv_epi32(
            _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(bytes),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(picks))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(shifts))),
        _mm256_set1_epi32(0x1FF));
    // Red, green and blue 3 bits each, to bits 8, 4 and 0.
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(colours, _mm256_set1_epi32(0x1C0)), 2),
                        _mm256_slli_epi32(_mm256_and_si256(colours, _mm256_set1_epi32(0x38)), 1)),
        _mm256_and_si256(colours, _mm256_set1_epi32(7)));
}

[[gnu::target(AVX2_TARGET)]] inline std::size_t
spread_palette(const bit_reader &bits, unsigned named, int stored, std::uint16_t *entries) {
    alignas(32) std::uint8_t stored_words[32];
    const std::size_t byte = bits.position / bits_per_byte;
    if (byte + 24 <= bits.length) {
        // Sixteen colours' places at once; those past the palette's are
        // not spread.
        const colour_places &places = places_of_colours[bits.position % bits_per_byte];
        const __m256i first_eight =
            colour_words_avx2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bits.bytes + byte)),
                              places.picks[0].data(), places.shifts[0].data());
        const __m256i last_eight = colour_words_avx2(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bits.bytes + byte + 8)),
            places.picks[1].data(), places.shifts[1].data());
        // Packed to 16 bits in order, then big-endian.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first_eight, last_eight),
                                                       _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                              1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
        _mm256_store_si256(reinterpret_cast<__m256i *>(stored_words),
                           _mm256_shuffle_epi8(words, swap));
    } else {
        std::memset(stored_words, 0, sizeof stored_words);
        constexpr int colours_a_window = 6; // of 57 bits or more
        std::size_t position = bits.position;
        for (int c = 0; c < stored; c += colours_a_window) {
            std::uint64_t window = bit_reader{bits.bytes, bits.length, position}.bits_within();
            const int in_window = stored - c < colours_a_window ? stored - c : colours_a_window;
            for (int k = 0; k < in_window; ++k, window <<= colour_bits)
                std::memcpy(stored_words + 2 * (c + k),
                            &big_endian_word_of[window >> (64 - colour_bits)], 2);
            position += colours_a_window * colour_bits;
        }
    }
    // Bit 13 of named names entry 1, bit 0 entry 14: reversed in 16 bits,
    // bit k names entry k + 1.
    const unsigned reversed =
        unsigned(reversed_bits[named & 0xFF]) << 8 | reversed_bits[named >> 8];
    spread_palette_avx2(stored_words, reversed >> 1, entries);
    return std::size_t(stored * colour_bits);
}
#endif

template <int (*count_bits)(unsigned), bool spread>
[[gnu::always_inline]] inline unpacked_extent
unpack_palettes(const std::uint8_t *packed, std::size_t length, std::uint16_t *words) {
    bit_reader bits{packed, length};
    for (int palette = 0; palette < packed_palettes; ++palette) {
#if defined(HAVE_X86_VARIANTS)
        if constexpr (spread) {
            // Far enough from the end for the longest palette (14 + 14 x 9
            // bits) and the loads that take it: no check of each step.
            constexpr std::size_t longest_palette_bytes =
                (bits_per_byte - 1 + named_entries * (1 + colour_bits) + bits_per_byte - 1) /
                bits_per_byte;
            static_assert(longest_palette_bytes <= 24 + 2);
            if (words != nullptr && bits.position / bits_per_byte + 24 + 2 <= length) {
                const unsigned named = unsigned(bits.bits_within() >> (64 - named_entries));
                bits.position += named_entries;
                bits.position += spread_palette(bits, named, count_bits(named),
                                                words + palette * palette_entries);
                continue;
            }
        }
#endif
        if (!bits.has(named_entries)) return {packed_end::ends_early, length};
        const unsigned named = bits.take(named_entries);
        const int stored = count_bits(named);
        if (!bits.has(stored * colour_bits)) return {packed_end::ends_early, length};
        if (words == nullptr) { // measuring: the colours need not be read
            bits.position += std::size_t(stored * colour_bits);
            continue;
        }
#if defined(HAVE_X86_VARIANTS)
        if constexpr (spread) {
            if (bits.has_windows(stored * colour_bits)) {
                bits.position +=
                    spread_palette(bits, named, stored, words + palette * palette_entries);
                continue;
            }
        }
#endif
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

unpacked_extent unpack_palettes_plain(const std::uint8_t *packed, std::size_t length,
                                      std::uint16_t *words) {
    return unpack_palettes<bits_set, false>(packed, length, words);
}

#if defined(HAVE_X86_VARIANTS)
[[gnu::target(AVX2_TARGET)]] unpacked_extent
unpack_palettes_avx2(const std::uint8_t *packed, std::size_t length, std::uint16_t *words) {
    return unpack_palettes<bits_set_by_instruction, true>(packed, length, words);
}
#endif

} // namespace

unpacked_extent unpack_smooshed_palettes(const std::uint8_t *packed, std::size_t length,
                                         std::uint16_t *words, instruction_set set) {
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2) return unpack_palettes_avx2(packed, length, words);
#else
    (void)set;
#endif
    return unpack_palettes_plain(packed, length, words);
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
