// The Atari uncompressed Spectrum picture (.SPU), 51,104 bytes:
//
//   offset  size    content
//   0       32,000  screen: 16,000 words, 80 per scan line, lines 0 to 199
//   32,000  19,104  palettes: 199 blocks of 48 words; block k is line k + 1
//   51,104  any     ignored
//
// Every word is 16 bits, big-endian (first byte most significant).
//
// A scan line is 20 groups of 4 words; group g covers columns 16g to 16g+15
// and its word p is bit plane p.  Bit 15 of a word is the leftmost column of
// the group.  A pixel's colour index (0 to 15) has bit p from plane p.
//
// A palette word is one colour, 3 bits a component on the ST:
//
//   bit   15..11  10..8  7   6..4   3   2..0
//         unused  red    -   green  -   blue
//
// The STE shows 4 bits a component, its fourth bit where the ST has a gap:
// each nibble (red 11..8, green 7..4, blue 3..0) holds a value v of 0..15
//
//   nibble bit   3    2    1    0
//   value bit    v0   v3   v2   v1      v = (nibble & 7) * 2 + (nibble >> 3)
//
// so the ST's value of a component is the STE's halved.  A picture whose
// words set some of the bits 0x0888 and none of 0xF000 was made for the STE.
//
// Line 0 has no palette in the file: it is black.
#pragma once

#include "instruction_sets.h"

#include <cstddef>
#include <cstdint>

constexpr int picture_width = 320;
constexpr int picture_height = 200;
constexpr int words_per_line = 80;
constexpr int planes = 4;
constexpr int columns_per_group = 16;
constexpr int screen_words = words_per_line * picture_height;
constexpr int slots_per_line = 48;
constexpr int palette_lines = picture_height - 1; // line 0 has none in the file
constexpr int picture_words = screen_words + palette_lines * slots_per_line;
constexpr int picture_bytes = picture_words * 2;
constexpr std::uint32_t component_maxval = 7;
constexpr std::uint32_t ste_component_maxval = 15;

// How palette words are read: 3 bits a component (the ST), 4 (the STE), or
// whichever the picture's words look made for.
enum class palette_reading { st, ste, automatic };

struct palette_rgb {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
};

struct spectrum_picture {
    std::int16_t screen[screen_words];
    palette_rgb palettes[picture_height][slots_per_line];
    // A colour is copied 16 bytes at a time, 4 past its end: past the last
    // one they land here.
    std::uint32_t past_palettes;
    std::uint32_t maxval; // of the palettes' components: 7, or 15 as read for the STE
};
static_assert(sizeof(palette_rgb) == 12, "a colour is three 32-bit components, unpadded");
static_assert(offsetof(spectrum_picture, past_palettes) ==
                  offsetof(spectrum_picture, palettes) + sizeof(spectrum_picture::palettes),
              "the 4 bytes read past the last colour are within the picture");

constexpr palette_rgb decode_palette_word(std::int16_t word) {
    const auto bits = static_cast<std::uint16_t>(word);
    return {static_cast<std::uint32_t>(bits >> 8 & 7), static_cast<std::uint32_t>(bits >> 4 & 7),
            static_cast<std::uint32_t>(bits & 7)};
}

constexpr std::uint32_t ste_component(unsigned nibble) {
    return (nibble & 7) << 1 | nibble >> 3;
}

constexpr palette_rgb decode_ste_palette_word(std::int16_t word) {
    const auto bits = static_cast<std::uint16_t>(word);
    return {ste_component(bits >> 8 & 0xF), ste_component(bits >> 4 & 0xF),
            ste_component(bits & 0xF)};
}

// Whether palette words whose bits OR together to these were made for the STE.
constexpr bool looks_made_for_ste(std::uint16_t all_bits) {
    return (all_bits & 0x0888) != 0 && (all_bits & 0xF000) == 0;
}

// Decodes count palette words into slots, as the STE shows them or as the
// ST does, and returns all their bits OR-ed together.
struct kernel_table;
std::uint16_t decode_palette_words(const std::uint16_t *words, std::size_t count,
                                   palette_rgb *slots, bool ste, const kernel_table &kernels);

// Copies count big-endian words from bytes into words.
void copy_big_endian_words(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words,
                           const kernel_table &kernels);

// Fills line 0's slots with black, and after palettes read at the STE's
// precision for the automatic reading, settles the picture's maxval: the
// STE's if the words (all OR-ed into all_bits) look made for it, else the
// ST's, halving every component.
void settle_palettes(spectrum_picture &picture, palette_reading reading, std::uint16_t all_bits);

// Reads the picture from the first picture_bytes bytes of data, which must
// all be there.
void read_spectrum_picture(const std::uint8_t *data, spectrum_picture &picture,
                           palette_reading reading, const kernel_table &kernels);
