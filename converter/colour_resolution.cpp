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

// spread_bits[b] holds the 8 bits of b one to a byte, leftmost column
// first: bit 7 - j of b becomes bit 0 of byte j.  OR-ing the spread bytes
// of the four planes, shifted by plane number, gives 8 colour indices at
// once, one to a byte.
constexpr auto spread_bits = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned j = 0; j < columns_per_byte; ++j)
            table[byte] |= std::uint64_t(byte >> (7 - j) & 1u) << (bits_per_byte * j);
    return table;
}();

// Adding these puts column j of the group (0 to 15) into the high nibble of
// byte j: each byte becomes 16 j + c, a position in the group's row of
// colour_offset.
constexpr std::uint64_t left_half_columns = 0x7060504030201000;
constexpr std::uint64_t right_half_columns = 0xF0E0D0C0B0A09080;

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

// The colour indices of 8 columns, one to a byte, from the same byte of the
// four planes.
std::uint64_t eight_indices(unsigned plane0, unsigned plane1, unsigned plane2, unsigned plane3) {
    return spread_bits[plane0] | spread_bits[plane1] << 1 | spread_bits[plane2] << 2 |
           spread_bits[plane3] << 3;
}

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

template <bool last_group>
void resolve_group(const unsigned char *palette, const std::int16_t *words, int group,
                   vn_pixel *pixels) {
    unsigned plane[planes];
    for (int p = 0; p < planes; ++p)
        plane[p] = static_cast<std::uint16_t>(words[p]);
    const std::uint64_t left =
        eight_indices(plane[0] >> 8, plane[1] >> 8, plane[2] >> 8, plane[3] >> 8) +
        left_half_columns;
    const std::uint64_t right =
        eight_indices(plane[0] & 0xFF, plane[1] & 0xFF, plane[2] & 0xFF, plane[3] & 0xFF) +
        right_half_columns;
    // The 16 positions one to a byte, in column order: byte j of each word
    // (its bits 8 j to 8 j + 7), which is where a little-endian machine
    // keeps it, so the bytes are loads rather than shifts.
    alignas(16) unsigned char position[columns_per_group];
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__SSE2__)
        _mm_store_si128(
            reinterpret_cast<__m128i *>(position),
            _mm_set_epi64x(static_cast<long long>(right), static_cast<long long>(left)));
#else
        std::memcpy(position, &left, sizeof left);
        std::memcpy(position + columns_per_byte, &right, sizeof right);
#endif
    } else {
        for (int j = 0; j < columns_per_byte; ++j) {
            position[j] = static_cast<unsigned char>(left >> (bits_per_byte * j));
            position[columns_per_byte + j] =
                static_cast<unsigned char>(right >> (bits_per_byte * j));
        }
    }
    const std::uint16_t *offsets = colour_offset[std::size_t(group)].data();
    for (int j = 0; j < columns_per_group - 1; ++j)
        copy_colour<false>(pixels + j, palette + offsets[position[j]]);
    copy_colour<last_group>(pixels + columns_per_group - 1,
                            palette + offsets[position[columns_per_group - 1]]);
}

} // namespace

// The same result as colour_index_at and spectrum_slot column by column,
// computed 16 columns at a time from the group's four plane words.
void resolve_line(const spectrum_picture &picture, int y, vn_pixel *row) {
    const auto *palette = reinterpret_cast<const unsigned char *>(picture.palettes[y]);
    const std::int16_t *words = &picture.screen[y * words_per_line];
    int group = 0;
    for (; group < groups_per_line - 1; ++group)
        resolve_group<false>(palette, words + group * planes, group,
                             row + group * columns_per_group);
    resolve_group<true>(palette, words + group * planes, group, row + group * columns_per_group);
}
