// Palette words decoded into colours, and big-endian words into native
// ones: as far as the kernels go, then a word at a time.
#include "picture.h"

#include "byte_order.h"
#include "kernels/kernels.h"

namespace {

// The bits are gathered from the raw words, not the decoded colours: decoding for the ST masks
// away the bits that looks_made_for_ste tests. A count of 0 returns 0, which adds nothing to what
// a kernel gathered.
std::uint16_t decode_words_plain(const std::uint16_t *words, std::size_t count, palette_rgb *slots,
                                 bool ste) {
    std::uint16_t all_bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto word = static_cast<std::int16_t>(words[i]);
        slots[i] = ste ? decode_ste_palette_word(word) : decode_palette_word(word);
        all_bits = static_cast<std::uint16_t>(all_bits | words[i]);
    }
    return all_bits;
}

void copy_words_plain(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words) {
    for (std::size_t i = 0; i < count; ++i)
        words[i] = load_be16(bytes + 2 * i);
}

} // namespace

void copy_big_endian_words(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words,
                           const kernel_table &kernels) {
    // The kernel returns how many words it copied, and the plain loop goes on from there. Counts
    // are in words, so the byte pointer moves by twice as much.
    const std::size_t done = kernels.copy_words(bytes, count, words);
    copy_words_plain(bytes + 2 * done, count - done, words + done);
}

std::uint16_t decode_palette_words(const std::uint16_t *words, std::size_t count,
                                   palette_rgb *slots, bool ste, const kernel_table &kernels) {
    std::uint16_t all_bits = 0;
    const std::size_t done = kernels.decode_words(words, count, slots, ste, &all_bits);
    return static_cast<std::uint16_t>(
        all_bits | decode_words_plain(words + done, count - done, slots + done, ste));
}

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
