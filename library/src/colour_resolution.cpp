// A line's colours, from its plane words and its 48 decoded colours: first
// every column's index (store_positions, whose plain, SSE2 and AVX2
// variants stand side by side), then every column's colour from a table.
#include "colour_resolution.h"

#include <array>
#include <cstring>

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>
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

// Stores every column's index times 16, its entry's place in the table, one
// to a byte.
void store_positions_plain(const spectrum_picture &picture, int y, unsigned char *positions) {
    for (int x = 0; x < picture_width; ++x)
        positions[x] =
            static_cast<unsigned char>(table_entry_size * colour_index_at(picture, y, x));
}

#if defined(HAVE_X86_VARIANTS)
// The bit of its plane's byte that each column of a group tests: lane j
// holds the byte that has column j (the high one for j < 8).
#define COLUMN_BITS 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128

// As the SSE2 variant, two groups at once, one in each 16-byte half of the
// registers.
[[gnu::target(AVX2_TARGET)]] void store_positions_avx2(const std::int16_t *words,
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
#if defined(HAVE_X86_VARIANTS)
    const std::int16_t *words = &picture.screen[y * words_per_line];
    if (set == instruction_set::avx2) return store_positions_avx2(words, positions);
    if (set == instruction_set::sse2) return store_positions_sse2(words, positions);
#else
    (void)set;
#endif
    store_positions_plain(picture, y, positions);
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
static_assert(rgb_pixels::copied <= table_entry_size && byte_pixels::copied <= table_entry_size);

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

} // namespace

void resolve_line(const spectrum_picture &picture, int y, palette_rgb *row, instruction_set set) {
    resolve(picture, y, reinterpret_cast<unsigned char *>(row), rgb_pixels{}, set);
}

void resolve_line_bytes(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                        std::uint8_t *row, instruction_set set) {
    resolve(picture, y, row, byte_pixels{sample_of}, set);
}
