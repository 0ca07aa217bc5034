// Which of a scan line's 48 palette slots a pixel shows.
//
// Every line has three palettes of 16 colours.  Colour index c shows slot c
// left of column `left`, slot c + 16 over the 160 columns from `left`, and
// slot c + 32 from left + 160 to the right edge, where
//
//   left = 10c + 1   for even c   (1, 21, 41, ... 141)
//   left = 10c - 5   for odd c    (5, 25, 45, ... 145)
#pragma once

#include "picture.h"

constexpr int palette_span = 160;
constexpr int colours_per_palette = 16;

// The colour index, 0 to 15, of column x of line y.
constexpr int colour_index_at(const spectrum_picture &picture, int y, int x) {
    const auto mask = static_cast<std::uint16_t>(0x8000u >> (x % columns_per_group));
    const int base = y * words_per_line + (x / columns_per_group) * planes;
    int index = 0;
    for (int p = 0; p < planes; ++p)
        if ((static_cast<std::uint16_t>(picture.screen[base + p]) & mask) != 0) index |= 1 << p;
    return index;
}

// The palette slot, 0 to 47, that colour index c shows at column x.
constexpr int spectrum_slot(int x, int c) {
    const int left = c % 2 == 0 ? 10 * c + 1 : 10 * c - 5;
    const int right = left + palette_span;
    if (x < left) return c;
    if (x < right) return c + colours_per_palette;
    return c + 2 * colours_per_palette;
}

// Fills row[0 .. picture_width - 1] with the colours of line y.
void resolve_line(const spectrum_picture &picture, int y, palette_rgb *row,
                  const kernel_table &kernels);

// Fills the 3 * picture_width bytes from row on with the colours of line y,
// each component c as sample_of[c]: red, green, blue, a byte each.
void resolve_line_bytes(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                        std::uint8_t *row, const kernel_table &kernels);

// The same with a fourth byte a pixel, 255 (opaque): the 4 * picture_width
// bytes of a canvas's RGBA, as the viewer page draws them.
void resolve_line_rgba(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                       std::uint8_t *row, const kernel_table &kernels);
