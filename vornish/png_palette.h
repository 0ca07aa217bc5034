// The colours of an image bound for PNG, counted row by row before its
// header is written, so that an image of at most 256 colours can be
// written indexed: shared by the PNG writers of every system.
#pragma once

#include "instruction_sets.h"
#include "vornish.h"

#include <cstdint>

constexpr int png_largest_palette = 256;

// The colours counted so far, in the order the rows first show them, 8
// bits a sample.
struct png_colours {
    std::uint16_t *slot = nullptr; // by colour key: palette index + 1, 0 while unseen
    std::uint8_t palette[png_largest_palette][3];
    int size = 0;
    bool too_many = false; // more than 256, or a maxval above 15
};

// Counts the colours of a row of samples of 0..maxval.
void png_count_colours(png_colours &colours, const vn_pixel *row, int columns, std::uint32_t maxval,
                       instruction_set set);

// Counts the colours of pixels first to last, in order, a pixel at a time:
// what the kernels leave.
void png_count_colours_of(png_colours &colours, const vn_pixel *pixels, int first, int last,
                          std::uint32_t maxval);

// The size of the palette the counted rows need: 0 when they need more
// than 256 colours, or their maxval is above 15.
int png_palette_size(const png_colours &colours);

// The palette index of each of a counted row's pixels, one to a byte.
void png_palette_indices(const png_colours &colours, const vn_pixel *row, int columns,
                         std::uint8_t *indices, instruction_set set);

// Forgets the counted colours, giving back their memory.
void png_forget_colours(png_colours &colours);

// As few bits as an index of a palette of that size needs: 1, 2, 4 or 8.
int png_index_bits(int palette_size);

// The bits of maxval 2^n - 1, for the sBIT chunk; 0 for any other maxval.
int png_significant_bits(std::uint32_t maxval);

// A sample of 0..maxval scaled to 0..255: round(255 v / maxval).
constexpr std::uint8_t png_8_bits(std::uint32_t sample, std::uint32_t maxval) {
    return static_cast<std::uint8_t>((255 * sample + maxval / 2) / maxval);
}
