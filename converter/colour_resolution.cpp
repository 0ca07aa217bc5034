#include "colour_resolution.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(vn_have_avx2)
#include <immintrin.h>
#endif

namespace {

constexpr int groups_per_line = picture_width / columns_per_group;
constexpr std::size_t colour_size = sizeof(palette_rgb);
static_assert(sizeof(palette_rgb) == sizeof(vn_pixel), "a colour is copied as a pixel");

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

// Copies 16 bytes, or the 12 of a colour where they may be all there is.
// The 4 bytes past a colour in the picture are within it (the next colour,
// or the field after the palettes); the 4 past a pixel belong to the next
// one, written after it.
template <bool colour_only> void copy_colour(void *to, const void *from) {
#if defined(__SSE2__)
    if constexpr (!colour_only) {
        _mm_storeu_si128(static_cast<__m128i *>(to),
                         _mm_loadu_si128(static_cast<const __m128i *>(from)));
        return;
    }
#endif
    std::memcpy(to, from, colour_size);
}

#if defined(__SSE2__)
// The bit of its plane's byte that each column of a group tests: lane j
// holds the byte that has column j (the high one for j < 8).
#define COLUMN_BITS 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128
#endif

#if defined(vn_have_avx2)
// As below, two groups at once, one in each 16-byte half of the registers.
[[gnu::target("avx2")]] void store_positions_avx2(const std::int16_t *words,
                                                  unsigned char *positions) {
    const __m256i column_bit = _mm256_set_epi8(COLUMN_BITS, COLUMN_BITS);
    for (int group = 0; group < groups_per_line; group += 2) {
        // Each group's four words in both quarters of its half.
        const __m256i plane_bytes = _mm256_permute4x64_epi64(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + group * planes))),
            _MM_SHUFFLE(1, 1, 0, 0));
        const __m256i doubled = _mm256_unpacklo_epi8(plane_bytes, plane_bytes);
        const __m256i planes01 = _mm256_unpacklo_epi16(doubled, doubled);
        const __m256i planes23 = _mm256_unpackhi_epi16(doubled, doubled);
        const __m256i spread[planes] = {_mm256_shuffle_epi32(planes01, _MM_SHUFFLE(0, 0, 1, 1)),
                                        _mm256_shuffle_epi32(planes01, _MM_SHUFFLE(2, 2, 3, 3)),
                                        _mm256_shuffle_epi32(planes23, _MM_SHUFFLE(0, 0, 1, 1)),
                                        _mm256_shuffle_epi32(planes23, _MM_SHUFFLE(2, 2, 3, 3))};
        __m256i position = _mm256_setzero_si256();
        for (int p = 0; p < planes; ++p) {
            const __m256i set =
                _mm256_cmpeq_epi8(_mm256_and_si256(spread[p], column_bit), column_bit);
            position =
                _mm256_or_si256(position, _mm256_and_si256(set, _mm256_set1_epi8(char(16 << p))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(positions + group * columns_per_group),
                            position);
    }
}
#endif

// Stores every column's index times 16, its entry's place in the table, one
// to a byte.
void store_positions(const spectrum_picture &picture, int y, unsigned char *positions) {
#if defined(__SSE2__)
    const std::int16_t *words = &picture.screen[y * words_per_line];
#if defined(vn_have_avx2)
    if (vn_use_avx2) {
        store_positions_avx2(words, positions);
        return;
    }
#endif
    // A group's 16 columns at once, one to a byte lane.  Each plane word is
    // spread so that lane j holds the byte that has column j (the high one
    // for j < 8), and the lane's own bit of it is tested: 0xFF where set,
    // which keeps the plane's weight, 16 for plane 0 to 128 for plane 3.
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
#else
    for (int x = 0; x < picture_width; ++x)
        positions[x] =
            static_cast<unsigned char>(table_entry_size * colour_index_at(picture, y, x));
#endif
}

template <int first, int columns>
void copy_run(vn_pixel *row, const unsigned char *positions, const unsigned char *table) {
    for (int x = first; x < first + columns; ++x)
        copy_colour<false>(row + x, table + positions[x]);
}

// From change k to the right edge, each run's columns known when compiled.
template <int k>
void resolve_from(const palette_rgb *palette, vn_pixel *row, const unsigned char *positions,
                  unsigned char *table) {
    constexpr palette_change first = changes[k], second = changes[k + 1];
    copy_colour<false>(table + first.index * table_entry_size, palette + first.slot);
    copy_run<first.column, 4>(row, positions, table);
    copy_colour<false>(table + second.index * table_entry_size, palette + second.slot);
    if constexpr (k + 2 < palette_changes) {
        copy_run<second.column, 16>(row, positions, table);
        resolve_from<k + 2>(palette, row, positions, table);
    } else {
        copy_run<second.column, 14>(row, positions, table);
        copy_colour<true>(row + picture_width - 1, table + positions[picture_width - 1]);
    }
}

} // namespace

// The same result as colour_index_at and spectrum_slot column by column:
// first every column's index, then every column's colour from the table.
void resolve_line(const spectrum_picture &picture, int y, vn_pixel *row) {
    const palette_rgb *palette = picture.palettes[y];
    unsigned char positions[picture_width];
    store_positions(picture, y, positions);

    alignas(16) unsigned char table[colours_per_palette * table_entry_size];
    for (int c = 0; c < colours_per_palette; ++c)
        copy_colour<false>(table + c * table_entry_size, palette + c);
    copy_run<0, 1>(row, positions, table);
    resolve_from<0>(palette, row, positions, table);
}
