// Reading an uncompressed picture (the layout: picture.h) from memory.
#include "picture.h"

#include "kernels/kernels.h"

// Puts the big-endian screen words straight into the picture, then decodes the palettes line by
// line, and settles them last, when the bits of all lines have been gathered.
void read_spectrum_picture(const std::uint8_t *data, spectrum_picture &picture,
                           palette_reading reading, const kernel_table &kernels) {
    static_assert(sizeof(std::int16_t) == sizeof(std::uint16_t));
    copy_big_endian_words(data, screen_words, reinterpret_cast<std::uint16_t *>(picture.screen),
                          kernels);
    // A line's palette words, then its colours.
    const std::uint8_t *palettes = data + 2 * screen_words;
    // Any reading other than st is decoded as STE in the loop; settle_palettes still gets the
    // reading itself.
    const bool ste = reading != palette_reading::st;
    std::uint16_t all_bits = 0;
    for (int line = 1; line < picture_height; ++line) {
        std::uint16_t words[slots_per_line];
        copy_big_endian_words(palettes + std::size_t(line - 1) * slots_per_line * 2, slots_per_line,
                              words, kernels);
        all_bits |=
            decode_palette_words(words, slots_per_line, picture.palettes[line], ste, kernels);
    }
    settle_palettes(picture, reading, all_bits);
}
