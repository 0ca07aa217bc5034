#include "png_palette.h"

namespace {

constexpr std::uint32_t largest_counted_maxval = 15; // 4 bits a component
constexpr int colour_keys = 16 * 16 * 16;

// slot[key] is the palette index + 1 of the colour with that key, 0 while
// it is unseen.
std::uint16_t slot[colour_keys];
std::uint8_t palette[png_largest_palette][3];
int palette_size = 0;
bool too_many_colours = false;

int colour_key(const vn_pixel &pixel) {
    return int(pixel.red << 8 | pixel.green << 4 | pixel.blue);
}

} // namespace

void vn_count_png_colours(const vn_pixel *row, int columns, std::uint32_t maxval) {
    if (too_many_colours) return;
    if (maxval > largest_counted_maxval) {
        too_many_colours = true;
        return;
    }
    int previous_key = -1; // a row shows runs of one colour: look each run up once
    for (int x = 0; x < columns; ++x) {
        const int key = colour_key(row[x]);
        if (key == previous_key) continue;
        previous_key = key;
        std::uint16_t &index = slot[key];
        if (index != 0) continue;
        if (palette_size == png_largest_palette) {
            too_many_colours = true;
            return;
        }
        palette[palette_size][0] = png_8_bits(row[x].red, maxval);
        palette[palette_size][1] = png_8_bits(row[x].green, maxval);
        palette[palette_size][2] = png_8_bits(row[x].blue, maxval);
        index = static_cast<std::uint16_t>(++palette_size);
    }
}

int png_palette_size() {
    return too_many_colours ? 0 : palette_size;
}

const std::uint8_t (*png_palette())[3] {
    return palette;
}

std::uint8_t png_palette_index(const vn_pixel &pixel) {
    return static_cast<std::uint8_t>(slot[colour_key(pixel)] - 1);
}

int png_index_bits(int size) {
    return size <= 2 ? 1 : size <= 4 ? 2 : size <= 16 ? 4 : 8;
}

int png_significant_bits(std::uint32_t maxval) {
    for (int bits = 1; bits <= 8; ++bits)
        if ((1u << bits) - 1 == maxval) return bits;
    return 0;
}
