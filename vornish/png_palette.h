// The colours of an image bound for PNG, counted row by row before its
// header is written, so that an image of at most 256 colours can be
// written indexed: shared by the PNG writers of every system.
#pragma once

#include "vornish.h"

#include <cstdint>

constexpr int png_largest_palette = 256;

// The palette the counted rows need, in the order they first show its
// colours, 8 bits a sample; 0 colours when they need more than 256, or
// their maxval is above 15.
int png_palette_size();
const std::uint8_t (*png_palette())[3];

// The palette index of each of a counted row's pixels, one to a byte.
void png_palette_indices(const vn_pixel *row, int columns, std::uint8_t *indices);

// Forgets the counted colours, for the next image.
void png_forget_colours();

// As few bits as an index of a palette of that size needs: 1, 2, 4 or 8.
int png_index_bits(int palette_size);

// The bits of maxval 2^n - 1, for the sBIT chunk; 0 for any other maxval.
int png_significant_bits(std::uint32_t maxval);

// A sample of 0..maxval scaled to 0..255: round(255 v / maxval).
constexpr std::uint8_t png_8_bits(std::uint32_t sample, std::uint32_t maxval) {
    return static_cast<std::uint8_t>((255 * sample + maxval / 2) / maxval);
}
