#include "spectrum_picture.h"

#include "vornish.h"

void settle_palettes(spectrum_picture &picture, palette_reading reading, std::uint16_t all_bits) {
    for (palette_rgb &slot : picture.palettes[0])
        slot = {0, 0, 0};
    if (reading == palette_reading::st) {
        picture.maxval = component_maxval;
        return;
    }
    picture.maxval = ste_component_maxval;
    if (reading == palette_reading::automatic && !looks_made_for_ste(all_bits)) {
        picture.maxval = component_maxval;
        for (int line = 1; line < picture_height; ++line)
            for (palette_rgb &slot : picture.palettes[line])
                slot = {slot.red >> 1, slot.green >> 1, slot.blue >> 1};
    }
}

void read_spectrum_picture(std::FILE *input, spectrum_picture &picture, palette_reading reading) {
    // The whole picture at once, or what there is of it: the word reads
    // then take it from memory, and a short input still ends at the word
    // that is missing.
    std::size_t available = 0;
    vn_peek(input, picture_bytes, &available);
    for (std::int16_t &word : picture.screen)
        vn_read_be16(input, &word);

    // A short input ends the run inside vn_read_be16, so the holding word is
    // always freshly read; it starts at 0 all the same.
    std::int16_t palette_word = 0;
    std::uint16_t all_bits = 0;
    if (reading == palette_reading::st) {
        for (int line = 1; line < picture_height; ++line)
            for (palette_rgb &slot : picture.palettes[line]) {
                vn_read_be16(input, &palette_word);
                slot = decode_palette_word(palette_word);
            }
    } else {
        for (int line = 1; line < picture_height; ++line)
            for (palette_rgb &slot : picture.palettes[line]) {
                vn_read_be16(input, &palette_word);
                slot = decode_ste_palette_word(palette_word);
                all_bits = static_cast<std::uint16_t>(all_bits | palette_word);
            }
    }
    settle_palettes(picture, reading, all_bits);
}
