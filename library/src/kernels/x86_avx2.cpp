// The AVX2 kernels: 32 bytes at a time, compiled for the extensions of
// AVX2_EXTENSIONS (instruction_sets.h) alone.
#include "kernels.h"
#include "line_tables.h"

#include "compressed.h"
#include "smooshed.h"

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>

namespace {

// The indices of two groups' 32 columns, one to a byte, each index c as
// weight << c's bits: as the SSE2 variant below, one group in each 16-byte
// half of the register.
[[gnu::target(AVX2_TARGET)]] inline __m256i two_groups_avx2(const std::int16_t *words, int group,
                                                            int weight) {
    const __m256i column_bit = _mm256_set_epi8(COLUMN_BITS, COLUMN_BITS);
    // Each group's four words in both quarters of its half.
    const __m256i plane_bytes =
        _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(
                                     reinterpret_cast<const __m128i *>(words + group * planes))),
                                 _MM_SHUFFLE(1, 1, 0, 0));
    const __m256i doubled = _mm256_unpacklo_epi8(plane_bytes, plane_bytes);
    const __m256i planes01 = _mm256_unpacklo_epi16(doubled, doubled);
    const __m256i planes23 = _mm256_unpackhi_epi16(doubled, doubled);
    const __m256i spread[planes] = {_mm256_shuffle_epi32(planes01, _MM_SHUFFLE(0, 0, 1, 1)),
                                    _mm256_shuffle_epi32(planes01, _MM_SHUFFLE(2, 2, 3, 3)),
                                    _mm256_shuffle_epi32(planes23, _MM_SHUFFLE(0, 0, 1, 1)),
                                    _mm256_shuffle_epi32(planes23, _MM_SHUFFLE(2, 2, 3, 3))};
    __m256i index = _mm256_setzero_si256();
    for (int p = 0; p < planes; ++p) {
        const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread[p], column_bit), column_bit);
        index = _mm256_or_si256(index, _mm256_and_si256(set, _mm256_set1_epi8(char(weight << p))));
    }
    return index;
}

[[gnu::target(AVX2_TARGET)]] void store_positions_avx2(const std::int16_t *words,
                                                       unsigned char *positions) {
    for (int group = 0; group < groups_per_line; group += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(positions + group * columns_per_group),
                            two_groups_avx2(words, group, position_weight));
}

// As the SSE2 variant, sixteen words at a time: the packing and
// interleaving work within each 16-byte half, so each half holds four words' colours and
// the halves are stored as whole colours.  Returns how many words it
// decoded, a multiple of 16.
[[gnu::target(AVX2_TARGET)]] std::size_t decode_sixteens_avx2(const std::uint16_t *words,
                                                              std::size_t count, palette_rgb *slots,
                                                              bool ste, std::uint16_t *all_bits) {
    const __m256i component = _mm256_set1_epi32(ste ? 0xF : 0x7);
    __m256i all = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i sixteen = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + i));
        all = _mm256_or_si256(all, sixteen);
        if (ste)
            sixteen = _mm256_or_si256(
                _mm256_and_si256(_mm256_slli_epi16(sixteen, 1), _mm256_set1_epi16(0x0EEE)),
                _mm256_and_si256(_mm256_srli_epi16(sixteen, 3), _mm256_set1_epi16(0x0111)));
        // Words 0-3 and 8-11, then 4-7 and 12-15.
        const __m256i quarters[] = {_mm256_unpacklo_epi16(sixteen, _mm256_setzero_si256()),
                                    _mm256_unpackhi_epi16(sixteen, _mm256_setzero_si256())};
        for (int q = 0; q < 2; ++q) {
            const __m256i red = _mm256_and_si256(_mm256_srli_epi32(quarters[q], 8), component);
            const __m256i green = _mm256_and_si256(_mm256_srli_epi32(quarters[q], 4), component);
            const __m256i blue = _mm256_and_si256(quarters[q], component);
            const __m256i next_red = _mm256_srli_si256(red, 4);
            const __m256 red_green_low = _mm256_castsi256_ps(_mm256_unpacklo_epi32(red, green));
            const __m256 red_green_high = _mm256_castsi256_ps(_mm256_unpackhi_epi32(red, green));
            const __m256 green_blue_low = _mm256_castsi256_ps(_mm256_unpacklo_epi32(green, blue));
            const __m256 green_blue_high = _mm256_castsi256_ps(_mm256_unpackhi_epi32(green, blue));
            const __m256 blue_red_low = _mm256_castsi256_ps(_mm256_unpacklo_epi32(blue, next_red));
            const __m256 blue_red_high = _mm256_castsi256_ps(_mm256_unpackhi_epi32(blue, next_red));
            const __m256 first =
                _mm256_shuffle_ps(red_green_low, blue_red_low, _MM_SHUFFLE(1, 0, 1, 0));
            const __m256 second =
                _mm256_shuffle_ps(green_blue_low, red_green_high, _MM_SHUFFLE(1, 0, 3, 2));
            const __m256 third =
                _mm256_shuffle_ps(blue_red_high, green_blue_high, _MM_SHUFFLE(3, 2, 1, 0));
            auto *low = reinterpret_cast<float *>(slots + i + std::size_t(4 * q));
            auto *high = reinterpret_cast<float *>(slots + i + std::size_t(4 * q + 8));
            _mm256_storeu_ps(low, _mm256_permute2f128_ps(first, second, 0x20));
            _mm_storeu_ps(low + 8, _mm256_castps256_ps128(third));
            _mm256_storeu_ps(high, _mm256_permute2f128_ps(first, second, 0x31));
            _mm_storeu_ps(high + 8, _mm256_extractf128_ps(third, 1));
        }
    }
    __m128i folded = _mm_or_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    folded = _mm_or_si128(folded, _mm_srli_si128(folded, 8));
    folded = _mm_or_si128(folded, _mm_srli_si128(folded, 4));
    folded = _mm_or_si128(folded, _mm_srli_si128(folded, 2));
    *all_bits = static_cast<std::uint16_t>(_mm_cvtsi128_si32(folded));
    return i;
}

// Sixteen words at a time, each one's bytes swapped by a shuffle.
[[gnu::target(AVX2_TARGET)]] std::size_t
copy_sixteens_avx2(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(words + i),
            _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 2 * i)), swap));
    return i;
}

[[gnu::target(AVX2_TARGET)]] inline __m256i both_halves(const void *sixteen_bytes) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(static_cast<const __m128i *>(sixteen_bytes)));
}

// A line's 48 colours as 8-bit samples, component by component: tables[k]
// is the red of slots 16k to 16k + 15, tables[3 + k] their green,
// tables[6 + k] their blue.
[[gnu::target(AVX2_TARGET)]] void sample_tables_avx2(const palette_rgb *palette,
                                                     const std::uint8_t sample_of[16],
                                                     std::uint8_t tables[9][16]) {
    // Eight colours' 24 components at a time, each component's 8 gathered
    // by blends of the three loads and put in order (see png_palette.cpp).
    __m256i components[3][6];
    for (int q = 0; q < 6; ++q) {
        const auto *in = reinterpret_cast<const __m256i *>(palette + 8 * q);
        const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1),
                      c = _mm256_loadu_si256(in + 2);
        components[0][q] = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0b10010010), c, 0b00100100),
            _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
        components[1][q] = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0b00100100), c, 0b01001001),
            _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
        components[2][q] = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0b01001001), c, 0b10010010),
            _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    }
    const __m256i samples = both_halves(sample_of);
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int component = 0; component < 3; ++component) {
        const __m256i *eights = components[component];
        // Packing works within each 16-byte half; the permutation puts the
        // 4-byte groups back in order.
        const __m256i first = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(eights[0], eights[1]),
                                _mm256_packus_epi32(eights[2], eights[3])),
            in_order);
        const __m256i last = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(eights[4], eights[5]), _mm256_setzero_si256()),
            in_order);
        std::uint8_t *out = tables[3 * component];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_shuffle_epi8(samples, first));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32),
                         _mm256_castsi256_si128(_mm256_shuffle_epi8(samples, last)));
    }
}

[[gnu::target(AVX2_TARGET)]] void resolve_bytes_avx2(const spectrum_picture &picture, int y,
                                                     const std::uint8_t sample_of[16],
                                                     std::uint8_t *row) {
    alignas(32) std::uint8_t tables[9][16];
    sample_tables_avx2(picture.palettes[y], sample_of, tables);
    __m256i component_tables[9];
    for (int t = 0; t < 9; ++t)
        component_tables[t] = both_halves(tables[t]);
    __m256i shuffles[3][3];
    for (int k = 0; k < 3; ++k)
        for (int component = 0; component < 3; ++component)
            shuffles[k][component] =
                both_halves(interleaving[std::size_t(k)][std::size_t(component)].data());
    // Column j of a group, plus 1: j >= t where j + 1 > t.
    const __m256i column_after =
        _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7,
                         8, 9, 10, 11, 12, 13, 14, 15, 16);
    const std::int16_t *words = &picture.screen[y * words_per_line];
    for (int group = 0; group < groups_per_line; group += 2) {
        const __m256i index = two_groups_avx2(words, group, 1);
        // The two groups' thresholds lie one after the other: one load each.
        const __m256i first = _mm256_loadu_si256(
            reinterpret_cast<const __m256i *>(thresholds.first[std::size_t(group)].data()));
        const __m256i second = _mm256_loadu_si256(
            reinterpret_cast<const __m256i *>(thresholds.second[std::size_t(group)].data()));
        const __m256i in_second =
            _mm256_cmpgt_epi8(column_after, _mm256_shuffle_epi8(first, index));
        const __m256i in_third =
            _mm256_cmpgt_epi8(column_after, _mm256_shuffle_epi8(second, index));
        __m256i samples[3];
        for (int component = 0; component < 3; ++component) {
            const __m256i *palettes = component_tables + 3 * component;
            samples[component] = _mm256_blendv_epi8(
                _mm256_blendv_epi8(_mm256_shuffle_epi8(palettes[0], index),
                                   _mm256_shuffle_epi8(palettes[1], index), in_second),
                _mm256_shuffle_epi8(palettes[2], index), in_third);
        }
        std::uint8_t *out = row + std::size_t(group) * columns_per_group * 3;
        for (int k = 0; k < 3; ++k) {
            const __m256i bytes =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(samples[0], shuffles[k][0]),
                                                _mm256_shuffle_epi8(samples[1], shuffles[k][1])),
                                _mm256_shuffle_epi8(samples[2], shuffles[k][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * k),
                             _mm256_castsi256_si128(bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 48 + 16 * k),
                             _mm256_extracti128_si256(bytes, 1));
        }
    }
}

// A palette's stored words spread to its 16 entries with AVX2's shuffles:
// for 8 bits of a mask, the shuffle that spreads as many big-endian words
// to the 8 entries they name, little-endian, and 0 to the others.
constexpr auto spreading = [] {
    std::array<std::array<std::int8_t, 16>, 256> shuffles{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        int word = 0;
        for (int entry = 0; entry < 8; ++entry) {
            const bool named = (mask >> entry & 1) != 0;
            shuffles[mask][std::size_t(2 * entry)] = named ? std::int8_t(2 * word + 1) : -128;
            shuffles[mask][std::size_t(2 * entry + 1)] = named ? std::int8_t(2 * word) : -128;
            word += named ? 1 : 0;
        }
    }
    return shuffles;
}();

// Writes the 16 entries that mask names (bit k entry k) from the big-endian
// words at packed, one for each bit set, in order; 32 bytes must be
// readable there.  Returns the bytes of words it took.
[[gnu::target(AVX2_TARGET)]] inline std::size_t
spread_palette_avx2(const std::uint8_t *packed, unsigned mask, std::uint16_t *entries) {
    const unsigned low = mask & 0xFF, high = mask >> 8;
    const std::size_t low_words = std::size_t(bits_set_by_instruction(low));
    const __m128i first =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(packed)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(spreading[low].data())));
    const __m128i second = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(packed + 2 * low_words)),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(spreading[high].data())));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(entries), first);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(entries + 8), second);
    return 2 * (low_words + std::size_t(bits_set_by_instruction(high)));
}

// The compressed kind's palettes, each spread by two shuffles where 32
// bytes can be loaded: two 16-byte loads, the second at most 14 bytes on.
struct spread_by_shuffles {
    static constexpr bool spreads = true;
    static constexpr std::size_t widest_load = 32;
    [[gnu::target(AVX2_TARGET)]] static std::size_t spread(const std::uint8_t *packed,
                                                           unsigned mask, std::uint16_t *entries) {
        return spread_palette_avx2(packed, mask, entries);
    }
};

[[gnu::target(AVX2_TARGET)]] unpacked_extent
unpack_compressed_palettes_avx2(const std::uint8_t *packed, std::size_t length,
                                std::uint16_t *words) {
    return compressed_palettes::unpack_palettes<spread_by_shuffles, bits_set_by_instruction>(
        packed, length, words);
}

// The smooshed kind's palettes: compiled for the AVX2 extensions (a mask's
// bits counted by one instruction, shifts by a count in any register, the
// windows loaded byte-swapped), a palette's colours taken one after
// another and spread to their entries by shuffles, as the compressed
// kind's.
using namespace smooshed_palettes;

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

struct colours_by_shuffles {
    static constexpr bool spreads = true;
    [[gnu::target(AVX2_TARGET)]] static std::size_t spread(const bit_reader &bits, unsigned named,
                                                           int stored, std::uint16_t *entries) {
        return spread_palette(bits, named, stored, entries);
    }
};

[[gnu::target(AVX2_TARGET)]] unpacked_extent
unpack_smooshed_palettes_avx2(const std::uint8_t *packed, std::size_t length,
                              std::uint16_t *words) {
    return smooshed_palettes::unpack_palettes<bits_set_by_instruction, colours_by_shuffles>(
        packed, length, words);
}

[[gnu::target(AVX2_TARGET)]] void distances_avx2(const colour_squares &squares, int count,
                                                 std::uint32_t *out) {
    distances_loop(squares, count, out);
}

[[gnu::target(AVX2_TARGET)]] std::uint32_t nearer_total_avx2(const colour_squares &squares,
                                                             const std::uint32_t *kept, int count) {
    return nearer_total_loop(squares, kept, count);
}

// The change kernels' columns eight at a time, the last eight ending at the
// last column, their lanes counted before masked off: no loop of single
// columns after the vector one, which the short runs of a line's slots
// made most of the work.  Fewer than eight columns go the plain way.
[[gnu::target(AVX2_TARGET)]] inline __m256i load_lanes(const void *from) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(from));
}

// Eight columns' costs without the slot, from column x.
[[gnu::target(AVX2_TARGET)]] inline __m256i cost_without_lanes(const column_best &columns, int x,
                                                               __m256i slot) {
    return _mm256_blendv_epi8(load_lanes(columns.best + x), load_lanes(columns.second + x),
                              _mm256_cmpeq_epi32(load_lanes(columns.best_slot + x), slot));
}

// The eight columns' squared distances to the colour, from column x.
[[gnu::target(AVX2_TARGET)]] inline __m256i distance_lanes(const colour_squares &squares, int x) {
    return _mm256_add_epi32(
        _mm256_add_epi32(load_lanes(squares.red + x), load_lanes(squares.green + x)),
        load_lanes(squares.blue + x));
}

// The change of eight columns from x were they to cost the lesser of their
// cost without the slot and lesser.
[[gnu::target(AVX2_TARGET)]] inline __m256i change_lanes(const column_best &columns, int x,
                                                         __m256i slot, __m256i lesser) {
    return _mm256_sub_epi32(_mm256_min_epu32(cost_without_lanes(columns, x, slot), lesser),
                            load_lanes(columns.best + x));
}

// The sum of eight lanes.
[[gnu::target(AVX2_TARGET)]] inline std::uint32_t sum_of_lanes(__m256i v) {
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
    return std::uint32_t(_mm_cvtsi128_si32(half));
}

// The lanes of the last eight columns, ending at count, not counted by the
// blocks of eight before them (count not a multiple of eight).
[[gnu::target(AVX2_TARGET)]] inline __m256i uncounted_lanes(int count) {
    const int counted = 8 - count % 8;
    return _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                              _mm256_set1_epi32(counted - 1));
}

[[gnu::target(AVX2_TARGET)]] std::uint32_t
nearer_change_avx2(const colour_squares &squares, const column_best &columns, int slot, int count) {
    if (count < 8) return nearer_change_loop(squares, columns, slot, count);
    const __m256i slot_lanes = _mm256_set1_epi32(slot);
    __m256i total = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= count; x += 8)
        total = _mm256_add_epi32(total,
                                 change_lanes(columns, x, slot_lanes, distance_lanes(squares, x)));
    if (x < count) {
        x = count - 8;
        total = _mm256_add_epi32(total, _mm256_and_si256(uncounted_lanes(count),
                                                         change_lanes(columns, x, slot_lanes,
                                                                      distance_lanes(squares, x))));
    }
    return sum_of_lanes(total);
}

[[gnu::target(AVX2_TARGET)]] std::uint32_t
lesser_change_avx2(const column_best &columns, int slot, const std::uint32_t *shown, int count) {
    if (count < 8) return lesser_change_loop(columns, slot, shown, count);
    const __m256i slot_lanes = _mm256_set1_epi32(slot);
    __m256i total = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= count; x += 8)
        total =
            _mm256_add_epi32(total, change_lanes(columns, x, slot_lanes, load_lanes(shown + x)));
    if (x < count) {
        x = count - 8;
        total = _mm256_add_epi32(
            total, _mm256_and_si256(uncounted_lanes(count),
                                    change_lanes(columns, x, slot_lanes, load_lanes(shown + x))));
    }
    return sum_of_lanes(total);
}

[[gnu::target(AVX2_TARGET)]] std::uint32_t served_sums_avx2(const column_samples &samples,
                                                            const colour_squares &squares,
                                                            const std::uint32_t *kept, int count,
                                                            std::uint32_t *sums) {
    return served_sums_loop(samples, squares, kept, count, sums);
}

// The least of eight lanes, in every lane.
[[gnu::target(AVX2_TARGET)]] __m256i least_of_lanes(__m256i v) {
    v = _mm256_min_epu32(v, _mm256_permute2x128_si256(v, v, 1));
    v = _mm256_min_epu32(v, _mm256_shuffle_epi32(v, 0x4E));
    return _mm256_min_epu32(v, _mm256_shuffle_epi32(v, 0xB1));
}

// The first of the 16 lanes of low and high equal to least.
[[gnu::target(AVX2_TARGET)]] int first_equal(__m256i low, __m256i high, __m256i least) {
    const unsigned mask =
        unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(low, least)))) |
        unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(high, least)))) << 8;
    return __builtin_ctz(mask);
}

// The least, then the least of the others with the first's lane made the
// largest a lane holds.
static_assert(column_costs == 16, "two vectors of eight lanes");
[[gnu::target(AVX2_TARGET)]] int best_two_avx2(const std::uint32_t *costs, int changed,
                                               std::uint32_t cost) {
    const __m256i low_lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i high_lanes = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i changed_lane = _mm256_set1_epi32(changed);
    const __m256i changed_cost = _mm256_set1_epi32(int(cost));
    const __m256i low =
        _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(costs)),
                           changed_cost, _mm256_cmpeq_epi32(low_lanes, changed_lane));
    const __m256i high =
        _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(costs + 8)),
                           changed_cost, _mm256_cmpeq_epi32(high_lanes, changed_lane));
    const int best = first_equal(low, high, least_of_lanes(_mm256_min_epu32(low, high)));
    const __m256i at = _mm256_set1_epi32(best);
    const __m256i low_others = _mm256_or_si256(low, _mm256_cmpeq_epi32(low_lanes, at));
    const __m256i high_others = _mm256_or_si256(high, _mm256_cmpeq_epi32(high_lanes, at));
    const int second = first_equal(low_others, high_others,
                                   least_of_lanes(_mm256_min_epu32(low_others, high_others)));
    return best | second << 4;
}

// Eight colours' squared distances to the samples.
[[gnu::target(AVX2_TARGET)]] __m256i distances_of_eight(const std::int32_t *red,
                                                        const std::int32_t *green,
                                                        const std::int32_t *blue,
                                                        colour_value samples) {
    const __m256i r = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(red)),
                                       _mm256_set1_epi32(samples.red));
    const __m256i g = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(green)),
                                       _mm256_set1_epi32(samples.green));
    const __m256i b = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(blue)),
                                       _mm256_set1_epi32(samples.blue));
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, r), _mm256_mullo_epi32(g, g)),
                            _mm256_mullo_epi32(b, b));
}

[[gnu::target(AVX2_TARGET)]] int nearest_of_avx2(const std::int32_t (*values)[column_costs],
                                                 colour_value samples) {
    const __m256i low = distances_of_eight(values[0], values[1], values[2], samples);
    const __m256i high = distances_of_eight(values[0] + 8, values[1] + 8, values[2] + 8, samples);
    return first_equal(low, high, least_of_lanes(_mm256_min_epu32(low, high)));
}

} // namespace

extern const kernel_table avx2_kernels = {
    copy_sixteens_avx2,
    decode_sixteens_avx2,
    store_positions_avx2,
    resolve_bytes_avx2,
    nullptr,
    place_column_order_sse2,
    place_plane_order_sse2,
    unpack_compressed_palettes_avx2,
    unpack_smooshed_palettes_avx2,
    distances_avx2,
    nearer_total_avx2,
    nearer_change_avx2,
    lesser_change_avx2,
    served_sums_avx2,
    best_two_avx2,
    nearest_of_avx2,
};
#endif
