// Counting an image's colours and indexing its pixels for PNG: as far as
// the kernels go, then a pixel at a time.
#include "png_palette.h"

#include "kernels/kernels.h"
#include "vornish_internal.h"

#include <cstring>

namespace {

constexpr std::uint32_t largest_counted_maxval = 15; // 4 bits a component
constexpr int colour_keys = 16 * 16 * 16;

// slot[key] is the palette index + 1 of the colour with that key, 0 while
// it is unseen.  (One entry more: a gather of the last reads 4 bytes.)  In
// scratch memory from the first row counted until the colours are forgotten.
constexpr std::size_t slots_size = (colour_keys + 1) * sizeof(std::uint16_t);

int colour_key(const vn_pixel &pixel) {
    return int(pixel.red << 8 | pixel.green << 4 | pixel.blue);
}

} // namespace

void png_count_colours_of(png_colours &colours, const vn_pixel *pixels, int first, int last,
                          std::uint32_t maxval) {
    int previous_key = -1; // a row shows runs of one colour: look each run up once
    for (int x = first; x < last; ++x) {
        const int key = colour_key(pixels[x]);
        if (key == previous_key) continue;
        previous_key = key;
        std::uint16_t &index = colours.slot[key];
        if (index != 0) continue;
        if (colours.size == png_largest_palette) {
            colours.too_many = true;
            return;
        }
        colours.palette[colours.size][0] = png_8_bits(pixels[x].red, maxval);
        colours.palette[colours.size][1] = png_8_bits(pixels[x].green, maxval);
        colours.palette[colours.size][2] = png_8_bits(pixels[x].blue, maxval);
        index = static_cast<std::uint16_t>(++colours.size);
    }
}

void png_count_colours(png_colours &colours, const vn_pixel *row, int columns, std::uint32_t maxval,
                       instruction_set set) {
    if (colours.too_many) return;
    if (maxval > largest_counted_maxval) {
        colours.too_many = true;
        return;
    }
    if (colours.slot == nullptr) {
        colours.slot = static_cast<std::uint16_t *>(vn_scratch(slots_size));
        if (colours.slot == nullptr) vn_fail("out of memory");
        std::memset(colours.slot, 0, slots_size);
    }
    const int x = vn_kernels_for(set).count_colours(colours, row, columns, maxval);
    if (!colours.too_many) png_count_colours_of(colours, row, x, columns, maxval);
}

int png_palette_size(const png_colours &colours) {
    return colours.too_many ? 0 : colours.size;
}

void png_palette_indices(const png_colours &colours, const vn_pixel *row, int columns,
                         std::uint8_t *indices, instruction_set set) {
    int x = vn_kernels_for(set).palette_indices(colours.slot, row, columns, indices);
    for (; x < columns; ++x)
        indices[x] = static_cast<std::uint8_t>(colours.slot[colour_key(row[x])] - 1);
}

void png_forget_colours(png_colours &colours) {
    if (colours.slot != nullptr) vn_free_scratch(colours.slot);
    colours.slot = nullptr;
    colours.size = 0;
    colours.too_many = false;
}

int png_index_bits(int size) {
    return size <= 2 ? 1 : size <= 4 ? 2 : size <= 16 ? 4 : 8;
}

int png_significant_bits(std::uint32_t maxval) {
    for (int bits = 1; bits <= 8; ++bits)
        if ((1u << bits) - 1 == maxval) return bits;
    return 0;
}
