#include "colour_resolution.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int groups_per_line = picture_width / columns_per_group;
constexpr int columns_per_byte = 8;
constexpr int bits_per_byte = 8;
constexpr std::size_t colour_size = sizeof(palette_rgb);
static_assert(sizeof(palette_rgb) == sizeof(vn_pixel), "a colour is copied as a pixel");

// colour_offset[g][16 j + c] is where, in a line's 48 colours, the slot
// that index c shows at column 16 g + j starts: spectrum_slot(x, c) as a
// byte offset, so the colour is a load, not a branch or a multiply.
constexpr auto colour_offset = [] {
    std::array<std::array<std::uint16_t, 256>, groups_per_line> table{};
    for (int g = 0; g < groups_per_line; ++g)
        for (int j = 0; j < columns_per_group; ++j)
            for (int c = 0; c < colours_per_palette; ++c)
                table[std::size_t(g)][std::size_t(16 * j + c)] = static_cast<std::uint16_t>(
                    spectrum_slot(g * columns_per_group + j, c) * int(colour_size));
    return table;
}();

// Copies a colour into a pixel.  Where the pixel is not the row's last, 16
// bytes at once: the 4 past the colour are within the picture (the next
// colour, or the field after the table), and the 4 past the pixel belong to
// the next pixel, which is written after it.
template <bool last> void copy_colour(vn_pixel *pixel, const unsigned char *colour) {
#if defined(__SSE2__)
    if constexpr (!last) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixel),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(colour)));
        return;
    }
#endif
    std::memcpy(pixel, colour, colour_size);
}

// Stores every column's position in its group's row of colour_offset,
// 16 j + c for column j of the group showing index c, one to a byte.
void store_positions(const spectrum_picture &picture, int y, unsigned char *positions) {
#if defined(__SSE2__)
    // A group's 16 columns at once, one to a byte lane.  Each plane word is
    // spread so that lane j holds the byte that has column j (the high one
    // for j < 8), and the lane's own bit of it is tested: 0xFF where set.
    // Summed with weights 8, 4, 2, 1 these are minus the index.
    const __m128i column_bit =
        _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i column_position =
        _mm_set_epi8(-16, -32, -48, -64, -80, -96, -112, -128, 112, 96, 80, 64, 48, 32, 16, 0);
    const std::int16_t *words = &picture.screen[y * words_per_line];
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
        __m128i minus_index = _mm_setzero_si128();
        for (int p = planes - 1; p >= 0; --p) {
            const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread[p], column_bit), column_bit);
            minus_index = _mm_add_epi8(_mm_add_epi8(minus_index, minus_index), set);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(positions + group * columns_per_group),
                         _mm_sub_epi8(column_position, minus_index));
    }
#else
    for (int x = 0; x < picture_width; ++x)
        positions[x] = static_cast<unsigned char>(16 * (x % columns_per_group) +
                                                  colour_index_at(picture, y, x));
#endif
}

} // namespace

// The same result as colour_index_at and spectrum_slot column by column,
// computed 16 columns at a time from the group's four plane words: first
// every column's position, then every column's colour.
void resolve_line(const spectrum_picture &picture, int y, vn_pixel *row) {
    const auto *palette = reinterpret_cast<const unsigned char *>(picture.palettes[y]);
    unsigned char positions[picture_width];
    store_positions(picture, y, positions);

    for (int group = 0; group < groups_per_line; ++group) {
        const std::uint16_t *offsets = colour_offset[std::size_t(group)].data();
        const unsigned char *position = positions + group * columns_per_group;
        vn_pixel *pixels = row + group * columns_per_group;
        for (int j = 0; j < columns_per_group - 1; ++j)
            copy_colour<false>(pixels + j, palette + offsets[position[j]]);
        if (group < groups_per_line - 1)
            copy_colour<false>(pixels + columns_per_group - 1,
                               palette + offsets[position[columns_per_group - 1]]);
    }
    const int last = picture_width - 1;
    copy_colour<true>(row + last, palette + colour_offset[groups_per_line - 1][positions[last]]);
}
