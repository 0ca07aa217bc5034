#include "spectrum_picture.h"

#include "vornish.h"

void read_spectrum_picture(std::FILE *input, spectrum_picture &picture) {
    for (std::int16_t &word : picture.screen)
        vn_read_be16(input, &word);

    for (palette_rgb &slot : picture.palettes[0])
        slot = {0, 0, 0};

    // A short input ends the run inside vn_read_be16, so the holding word is
    // always freshly read; it starts at 0 all the same.
    std::int16_t palette_word = 0;
    for (int line = 1; line < picture_height; ++line)
        for (palette_rgb &slot : picture.palettes[line]) {
            vn_read_be16(input, &palette_word);
            slot = decode_palette_word(palette_word);
        }
}
