// A line's colours, from its plane words and its 48 decoded colours: first
// every column's index (store_positions, whose plain, SSE2 and AVX2
// variants stand side by side), then every column's colour from a table.
#include "colour_resolution.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>
#elif defined(HAVE_WASM_SIMD128_VARIANTS)
#include <wasm_simd128.h>
#endif

namespace {

constexpr int groups_per_line = picture_width / columns_per_group;

// A line is resolved through a table of the 16 colours that the indices
// show at the current column, 16 bytes an entry.  At column 0 index c shows
// slot c; the table changes only where an index moves on to its next slot
// (spectrum_slot), 32 times a line, always at the same columns.
constexpr int table_entry_size = 16;
constexpr int palette_changes = 2 * colours_per_palette;

struct palette_change {
    int column;
    int index;
    int slot;
};

// The changes in column order: each index's move to its second palette,
// then each one's move to its third, 160 columns later.
constexpr auto changes = [] {
    std::array<palette_change, palette_changes> list{};
    for (int k = 0; k < palette_changes; ++k) {
        const int c = k % colours_per_palette, palette = 1 + k / colours_per_palette;
        int column = 0;
        while (spectrum_slot(column, c) != c + palette * colours_per_palette)
            ++column;
        list[std::size_t(k)] = {column, c, c + palette * colours_per_palette};
    }
    return list;
}();

// Between changes the runs are 1 column (column 0), then 4 and 16 in
// turn, the last one 15 to the right edge; the resolution below is
// unrolled for that pattern.
constexpr bool runs_alternate_4_and_16 = [] {
    if (changes[0].column != 1) return false;
    for (int k = 1; k < palette_changes; ++k)
        if (changes[std::size_t(k)].column - changes[std::size_t(k - 1)].column !=
            (k % 2 == 1 ? 4 : 16))
            return false;
    return changes[palette_changes - 1].column == picture_width - 15;
}();
static_assert(runs_alternate_4_and_16, "the palette changes come at the columns this assumes");

// Each byte's 8 bits spread to 8 bytes of 0 or 1, its top bit's (the
// leftmost column's) first in memory.
constexpr auto bits_to_bytes = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (int k = 0; k < 8; ++k) {
            const int shift = std::endian::native == std::endian::little ? 8 * k : 8 * (7 - k);
            table[byte] |= std::uint64_t(byte >> (7 - k) & 1) << shift;
        }
    return table;
}();

// Stores every column's index times 16, its entry's place in the table, one
// to a byte: eight columns at once, each plane's byte of them spread to a
// byte a column and weighted by its plane.  (No byte carries into the next:
// an index is at most 15.)
void store_positions_plain(const std::int16_t *words, unsigned char *positions) {
    static_assert(table_entry_size * (1 << planes) <= 256, "a position fits its byte");
    for (int group = 0; group < groups_per_line; ++group) {
        const std::int16_t *plane_words = words + group * planes;
        for (int half = 0; half < 2; ++half) { // the high bytes' columns, then the low bytes'
            const int shift = half == 0 ? 8 : 0;
            std::uint64_t position = 0;
            for (int p = 0; p < planes; ++p)
                position |= bits_to_bytes[std::uint16_t(plane_words[p]) >> shift & 0xFFu] << p;
            position *= table_entry_size;
            std::memcpy(positions + group * columns_per_group + half * 8, &position,
                        sizeof position);
        }
    }
}

#if defined(HAVE_X86_VARIANTS)
// The bit of its plane's byte that each column of a group tests: lane j
// holds the byte that has column j (the high one for j < 8).
#define COLUMN_BITS 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128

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
                            two_groups_avx2(words, group, table_entry_size));
}

// A group's 16 columns at once, one to a byte lane.  Each plane word is
// spread so that lane j holds the byte that has column j (the high one
// for j < 8), and the lane's own bit of it is tested: 0xFF where set,
// which keeps the plane's weight, 16 for plane 0 to 128 for plane 3.
void store_positions_sse2(const std::int16_t *words, unsigned char *positions) {
    const __m128i column_bit = _mm_set_epi8(COLUMN_BITS);
    for (int group = 0; group < groups_per_line; ++group) {
        // Little-endian words: plane p's low byte, then its high byte.
        const __m128i plane_bytes =
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(words + group * planes));
        const __m128i doubled = _mm_unpacklo_epi8(plane_bytes, plane_bytes);
        const __m128i planes01 = _mm_unpacklo_epi16(doubled, doubled);
        const __m128i planes23 = _mm_unpackhi_epi16(doubled, doubled);
        const __m128i spread[planes] = {_mm_shuffle_epi32(planes01, _MM_SHUFFLE(0, 0, 1, 1)),
                                        _mm_shuffle_epi32(planes01, _MM_SHUFFLE(2, 2, 3, 3)),
                                        _mm_shuffle_epi32(planes23, _MM_SHUFFLE(0, 0, 1, 1)),
                                        _mm_shuffle_epi32(planes23, _MM_SHUFFLE(2, 2, 3, 3))};
        __m128i position = _mm_setzero_si128();
        for (int p = 0; p < planes; ++p) {
            const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread[p], column_bit), column_bit);
            position = _mm_or_si128(position, _mm_and_si128(set, _mm_set1_epi8(char(16 << p))));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(positions + group * columns_per_group),
                         position);
    }
}
#endif

void store_positions(const spectrum_picture &picture, int y, unsigned char *positions,
                     instruction_set set) {
    const std::int16_t *words = &picture.screen[y * words_per_line];
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2) return store_positions_avx2(words, positions);
    if (set == instruction_set::sse2) return store_positions_sse2(words, positions);
#else
    (void)set;
#endif
    store_positions_plain(words, positions);
}

// The two kinds of row a line resolves into.  A pixel is copied from its
// table entry a few bytes wider than it (fewer instructions than its exact
// size), over the start of the next pixel, which is written after it; the
// last pixel of the line exactly.
struct rgb_pixels { // palette_rgb: the entry is the colour, and 4 bytes more
    static constexpr std::size_t size = sizeof(palette_rgb);
    static constexpr std::size_t copied = table_entry_size;
    void fill(unsigned char *entry, const palette_rgb *colour) const {
        std::memcpy(entry, colour, table_entry_size); // within the picture: past_palettes
    }
};
struct byte_pixels { // a byte a sample: the entry's first 3 bytes, and 1 more
    const std::uint8_t *sample_of;
    static constexpr std::size_t size = 3;
    static constexpr std::size_t copied = 4;
    void fill(unsigned char *entry, const palette_rgb *colour) const {
        entry[0] = sample_of[colour->red];
        entry[1] = sample_of[colour->green];
        entry[2] = sample_of[colour->blue];
    }
};
struct rgba_pixels { // a byte a sample and an opaque alpha: the entry's first 4 bytes
    const std::uint8_t *sample_of;
    static constexpr std::size_t size = 4;
    static constexpr std::size_t copied = 4;
    void fill(unsigned char *entry, const palette_rgb *colour) const {
        entry[0] = sample_of[colour->red];
        entry[1] = sample_of[colour->green];
        entry[2] = sample_of[colour->blue];
        entry[3] = 255;
    }
};
static_assert(rgb_pixels::copied <= table_entry_size && byte_pixels::copied <= table_entry_size &&
              rgba_pixels::copied <= table_entry_size);

template <int first, int columns, typename Pixels>
void copy_run(unsigned char *row, const unsigned char *positions, const unsigned char *table) {
    for (int x = first; x < first + columns; ++x)
        std::memcpy(row + std::size_t(x) * Pixels::size, table + positions[x], Pixels::copied);
}

// From change k to the right edge, each run's columns known when compiled.
template <int k, typename Pixels>
void resolve_from(const palette_rgb *palette, unsigned char *row, const unsigned char *positions,
                  unsigned char *table, Pixels pixels) {
    constexpr palette_change first = changes[k], second = changes[k + 1];
    pixels.fill(table + first.index * table_entry_size, palette + first.slot);
    copy_run<first.column, 4, Pixels>(row, positions, table);
    pixels.fill(table + second.index * table_entry_size, palette + second.slot);
    if constexpr (k + 2 < palette_changes) {
        copy_run<second.column, 16, Pixels>(row, positions, table);
        resolve_from<k + 2>(palette, row, positions, table, pixels);
    } else {
        copy_run<second.column, 14, Pixels>(row, positions, table);
        constexpr int last = picture_width - 1;
        std::memcpy(row + std::size_t(last) * Pixels::size, table + positions[last], Pixels::size);
    }
}

// The same result as colour_index_at and spectrum_slot column by column:
// first every column's index, then every column's colour from the table.
template <typename Pixels>
void resolve(const spectrum_picture &picture, int y, unsigned char *row, Pixels pixels,
             instruction_set set) {
    const palette_rgb *palette = picture.palettes[y];
    unsigned char positions[picture_width];
    store_positions(picture, y, positions, set);

    alignas(16) unsigned char table[colours_per_palette * table_entry_size];
    for (int c = 0; c < colours_per_palette; ++c)
        pixels.fill(table + c * table_entry_size, palette + c);
    copy_run<0, 1, Pixels>(row, positions, table);
    resolve_from<0>(palette, row, positions, table, pixels);
}

#if defined(HAVE_X86_VARIANTS) || defined(HAVE_WASM_SIMD128_VARIANTS)
// Rows of bytes with vectors: 16 or 32 columns at a time, each column's
// colour looked up by its index in 16-entry tables of bytes.
//
// Within group g (columns 16g to 16g + 15), index c shows its first
// palette before column first[g][c] of the group, its second from there,
// and its third from second[g][c] on (16: not within the group).
struct group_thresholds {
    std::array<std::array<std::int8_t, columns_per_group>, groups_per_line> first, second;
};
static_assert(sizeof(group_thresholds::first) == groups_per_line * columns_per_group,
              "each group's thresholds follow the one before's: two groups load as one");
constexpr auto thresholds = [] {
    group_thresholds t{};
    const auto clamp = [](int column) {
        return std::int8_t(column < 0 ? 0 : column > 16 ? 16 : column);
    };
    for (int g = 0; g < groups_per_line; ++g)
        for (int c = 0; c < colours_per_palette; ++c) {
            int middle = 0;
            while (spectrum_slot(middle, c) == c)
                ++middle;
            t.first[std::size_t(g)][std::size_t(c)] = clamp(middle - g * columns_per_group);
            t.second[std::size_t(g)][std::size_t(c)] =
                clamp(middle + palette_span - g * columns_per_group);
        }
    return t;
}();
static_assert(groups_per_line % 2 == 0, "lines are resolved two groups at a time");

// Where each byte of 16 pixels' red, green and blue goes among the 48
// bytes they make: shuffles[k][component] picks bytes 16k to 16k + 15 from
// that component's 16 samples (-128: none).
constexpr auto interleaving = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> shuffles{};
    for (int k = 0; k < 3; ++k)
        for (int component = 0; component < 3; ++component)
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * k + i;
                shuffles[std::size_t(k)][std::size_t(component)][std::size_t(i)] =
                    at % 3 == component ? std::int8_t(at / 3) : std::int8_t(-128);
            }
    return shuffles;
}();
#endif

#if defined(HAVE_WASM_SIMD128_VARIANTS)
// The interleaving undone: deinterleaving[component][k] picks, from bytes
// 16k to 16k + 15 of 16 pixels' 48, that component's samples (-128: none).
constexpr auto deinterleaving = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> picks{};
    for (int component = 0; component < 3; ++component)
        for (int k = 0; k < 3; ++k)
            for (int sample = 0; sample < 16; ++sample) {
                const int at = 3 * sample + component;
                picks[std::size_t(component)][std::size_t(k)][std::size_t(sample)] =
                    at / 16 == k ? std::int8_t(at % 16) : std::int8_t(-128);
            }
    return picks;
}();
#endif

#if defined(HAVE_X86_VARIANTS)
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
#endif

#if defined(HAVE_WASM_SIMD128_VARIANTS)
// Rows of bytes with WebAssembly's 128-bit SIMD, as the AVX2 variant above
// does them, a group of 16 columns at a time: each column's sample looked
// up by its index in a 16-byte table of each palette, and the three
// palettes' picked by the column's place against the index's thresholds.
// With alpha, each pixel gets a fourth byte, 255: the samples interleave by
// unpacking (red with green, blue with alpha, then the pairs), which needs
// no table.
template <bool with_alpha>
void resolve_bytes_simd128(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                           std::uint8_t *row) {
    // component_tables[3 * component + k]: that component of slots 16k to
    // 16k + 15, as samples.  Sixteen colours' 48 components narrowed to
    // bytes in their order (red, green, blue, red, ...), then each
    // component's 16 picked out (the interleaving below, undone) and
    // looked up in the samples.
    static_assert(sizeof(palette_rgb) == 12 && colours_per_palette == 16);
    const v128_t samples_of = wasm_v128_load(sample_of);
    const auto *palette = reinterpret_cast<const std::uint8_t *>(picture.palettes[y]);
    v128_t component_tables[9];
    for (int k = 0; k < 3; ++k) {
        v128_t bytes[3];
        for (int q = 0; q < 3; ++q) {
            const std::uint8_t *in = palette + 192 * k + 64 * q;
            bytes[q] = wasm_u8x16_narrow_i16x8(
                wasm_u16x8_narrow_i32x4(wasm_v128_load(in), wasm_v128_load(in + 16)),
                wasm_u16x8_narrow_i32x4(wasm_v128_load(in + 32), wasm_v128_load(in + 48)));
        }
        for (int component = 0; component < 3; ++component) {
            v128_t samples = wasm_i8x16_splat(0);
            for (int q = 0; q < 3; ++q)
                samples = wasm_v128_or(
                    samples,
                    wasm_i8x16_swizzle(
                        bytes[q],
                        wasm_v128_load(
                            deinterleaving[std::size_t(component)][std::size_t(q)].data())));
            component_tables[3 * component + k] = wasm_i8x16_swizzle(samples_of, samples);
        }
    }
    v128_t shuffles[3][3];
    for (int k = 0; k < 3; ++k)
        for (int component = 0; component < 3; ++component)
            shuffles[k][component] =
                wasm_v128_load(interleaving[std::size_t(k)][std::size_t(component)].data());
    // Column j of a group, plus 1: j >= t where j + 1 > t.
    const v128_t column_after =
        wasm_i8x16_make(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // Lane j of a group tests its column's bit of its plane's byte (the
    // high byte's for j < 8), as the SSE2 variant does.
    const v128_t column_bit =
        wasm_u8x16_make(128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1);
    const std::int16_t *words = &picture.screen[y * words_per_line];
    for (int group = 0; group < groups_per_line; ++group) {
        // Little-endian words: plane p's low byte, then its high byte.
        const v128_t plane_bytes = wasm_v128_load64_zero(words + group * planes);
        v128_t index = wasm_i8x16_splat(0);
        for (int p = 0; p < planes; ++p) {
            const auto high = std::int8_t(2 * p + 1), low = std::int8_t(2 * p);
            const v128_t spread = wasm_i8x16_swizzle(
                plane_bytes, wasm_i8x16_make(high, high, high, high, high, high, high, high, low,
                                             low, low, low, low, low, low, low));
            const v128_t set = wasm_i8x16_eq(wasm_v128_and(spread, column_bit), column_bit);
            index = wasm_v128_or(index, wasm_v128_and(set, wasm_i8x16_splat(std::int8_t(1 << p))));
        }
        const v128_t in_second = wasm_i8x16_gt(
            column_after,
            wasm_i8x16_swizzle(wasm_v128_load(thresholds.first[std::size_t(group)].data()), index));
        const v128_t in_third = wasm_i8x16_gt(
            column_after, wasm_i8x16_swizzle(
                              wasm_v128_load(thresholds.second[std::size_t(group)].data()), index));
        v128_t samples[3];
        for (int component = 0; component < 3; ++component) {
            const v128_t *palettes = component_tables + 3 * component;
            samples[component] = wasm_v128_bitselect(
                wasm_i8x16_swizzle(palettes[2], index),
                wasm_v128_bitselect(wasm_i8x16_swizzle(palettes[1], index),
                                    wasm_i8x16_swizzle(palettes[0], index), in_second),
                in_third);
        }
        if constexpr (with_alpha) {
            std::uint8_t *out = row + std::size_t(group) * columns_per_group * 4;
            const v128_t opaque = wasm_i8x16_splat(-1);
            const v128_t red_green[2] = {wasm_i8x16_shuffle(samples[0], samples[1], 0, 16, 1, 17, 2,
                                                            18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
                                         wasm_i8x16_shuffle(samples[0], samples[1], 8, 24, 9, 25,
                                                            10, 26, 11, 27, 12, 28, 13, 29, 14, 30,
                                                            15, 31)};
            const v128_t blue_alpha[2] = {wasm_i8x16_shuffle(samples[2], opaque, 0, 16, 1, 17, 2,
                                                             18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
                                          wasm_i8x16_shuffle(samples[2], opaque, 8, 24, 9, 25, 10,
                                                             26, 11, 27, 12, 28, 13, 29, 14, 30, 15,
                                                             31)};
            for (int half = 0; half < 2; ++half) {
                wasm_v128_store(out + 32 * half,
                                wasm_i16x8_shuffle(red_green[half], blue_alpha[half], 0, 8, 1, 9, 2,
                                                   10, 3, 11));
                wasm_v128_store(out + 32 * half + 16,
                                wasm_i16x8_shuffle(red_green[half], blue_alpha[half], 4, 12, 5, 13,
                                                   6, 14, 7, 15));
            }
        } else {
            // (A swizzle's index out of 0-15, as -128, gives 0.)
            std::uint8_t *out = row + std::size_t(group) * columns_per_group * 3;
            for (int k = 0; k < 3; ++k)
                wasm_v128_store(
                    out + 16 * k,
                    wasm_v128_or(wasm_v128_or(wasm_i8x16_swizzle(samples[0], shuffles[k][0]),
                                              wasm_i8x16_swizzle(samples[1], shuffles[k][1])),
                                 wasm_i8x16_swizzle(samples[2], shuffles[k][2])));
        }
    }
}
#endif

} // namespace

void resolve_line(const spectrum_picture &picture, int y, palette_rgb *row, instruction_set set) {
    resolve(picture, y, reinterpret_cast<unsigned char *>(row), rgb_pixels{}, set);
}

void resolve_line_bytes(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                        std::uint8_t *row, instruction_set set) {
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2) return resolve_bytes_avx2(picture, y, sample_of, row);
#elif defined(HAVE_WASM_SIMD128_VARIANTS)
    if (set == instruction_set::simd128)
        return resolve_bytes_simd128<false>(picture, y, sample_of, row);
#endif
    resolve(picture, y, row, byte_pixels{sample_of}, set);
}

void resolve_line_rgba(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                       std::uint8_t *row, instruction_set set) {
#if defined(HAVE_WASM_SIMD128_VARIANTS)
    if (set == instruction_set::simd128)
        return resolve_bytes_simd128<true>(picture, y, sample_of, row);
#endif
    resolve(picture, y, row, rgba_pixels{sample_of}, set);
}
