// A line's colours, from its plane words and its 48 decoded colours: first
// every column's index (the kernels' store_positions), then every column's
// colour from a table, or the whole line by a kernel that has it.
#include "colour_resolution.h"

#include "kernels/kernels.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// A line is resolved through a table of the 16 colours that the indices
// show at the current column, 16 bytes an entry.  At column 0 index c shows
// slot c; the table changes only where an index moves on to its next slot
// (spectrum_slot), 32 times a line, always at the same columns.
constexpr int table_entry_size = position_weight;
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
             const kernel_table &kernels) {
    const palette_rgb *palette = picture.palettes[y];
    unsigned char positions[picture_width];
    kernels.store_positions(&picture.screen[y * words_per_line], positions);

    alignas(16) unsigned char table[colours_per_palette * table_entry_size];
    for (int c = 0; c < colours_per_palette; ++c)
        pixels.fill(table + c * table_entry_size, palette + c);
    copy_run<0, 1, Pixels>(row, positions, table);
    resolve_from<0>(palette, row, positions, table, pixels);
}

} // namespace

void resolve_line(const spectrum_picture &picture, int y, palette_rgb *row,
                  const kernel_table &kernels) {
    resolve(picture, y, reinterpret_cast<unsigned char *>(row), rgb_pixels{}, kernels);
}

void resolve_line_bytes(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                        std::uint8_t *row, const kernel_table &kernels) {
    if (kernels.resolve_bytes != nullptr) return kernels.resolve_bytes(picture, y, sample_of, row);
    resolve(picture, y, row, byte_pixels{sample_of}, kernels);
}

void resolve_line_rgba(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                       std::uint8_t *row, const kernel_table &kernels) {
    if (kernels.resolve_rgba != nullptr) return kernels.resolve_rgba(picture, y, sample_of, row);
    resolve(picture, y, row, rgba_pixels{sample_of}, kernels);
}
