#include "colour_resolution.h"

void resolve_line(const spectrum_picture &picture, int y, vn_pixel *row) {
    const palette_rgb *palette = picture.palettes[y];
    for (int x = 0; x < picture_width; ++x) {
        const palette_rgb &colour = palette[spectrum_slot(x, colour_index_at(picture, y, x))];
        row[x] = {colour.red, colour.green, colour.blue};
    }
}
