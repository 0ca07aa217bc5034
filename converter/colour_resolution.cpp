#include "colour_resolution.h"

#include <array>

namespace {

constexpr int groups_per_line = picture_width / columns_per_group;
constexpr int columns_per_byte = 8;
constexpr int bits_per_index = 4;

// spread_bits[b] holds the 8 bits of b one to a nibble, leftmost column
// first: bit 7 - j of b becomes bit 4j.  OR-ing the spread bytes of the four
// planes, shifted by plane number, gives 8 colour indices at once.
constexpr auto spread_bits = [] {
    std::array<std::uint32_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned j = 0; j < columns_per_byte; ++j)
            table[byte] |= (byte >> (7 - j) & 1u) << (bits_per_index * j);
    return table;
}();

// slot_at[x][c] == spectrum_slot(x, c): the slot is a load, not a branch.
constexpr auto slot_at = [] {
    std::array<std::array<std::uint8_t, colours_per_palette>, picture_width> table{};
    for (int x = 0; x < picture_width; ++x)
        for (int c = 0; c < colours_per_palette; ++c)
            table[std::size_t(x)][std::size_t(c)] = static_cast<std::uint8_t>(spectrum_slot(x, c));
    return table;
}();

// The colour indices of 8 columns, one to a nibble, from the same byte of
// the four planes.
std::uint32_t eight_indices(unsigned plane0, unsigned plane1, unsigned plane2, unsigned plane3) {
    return spread_bits[plane0] | spread_bits[plane1] << 1 | spread_bits[plane2] << 2 |
           spread_bits[plane3] << 3;
}

} // namespace

// The same result as colour_index_at and spectrum_slot column by column,
// computed 16 columns at a time from the group's four plane words.
void resolve_line(const spectrum_picture &picture, int y, vn_pixel *row) {
    const palette_rgb *palette = picture.palettes[y];
    const std::int16_t *words = &picture.screen[y * words_per_line];
    for (int group = 0; group < groups_per_line; ++group, words += planes) {
        unsigned plane[planes];
        for (int p = 0; p < planes; ++p)
            plane[p] = static_cast<std::uint16_t>(words[p]);
        const std::uint32_t halves[2] = {
            eight_indices(plane[0] >> 8, plane[1] >> 8, plane[2] >> 8, plane[3] >> 8),
            eight_indices(plane[0] & 0xFF, plane[1] & 0xFF, plane[2] & 0xFF, plane[3] & 0xFF),
        };
        const int first_column = group * columns_per_group;
        for (int half = 0; half < 2; ++half)
            for (int j = 0; j < columns_per_byte; ++j) {
                const int x = first_column + half * columns_per_byte + j;
                const unsigned c = halves[half] >> (bits_per_index * j) & 0xF;
                const palette_rgb &colour = palette[slot_at[std::size_t(x)][c]];
                row[x] = {colour.red, colour.green, colour.blue};
            }
    }
}
