// Making pictures: an image of 320 x 200 RGB pixels chosen into bit planes
// and palette words (encoder.cpp), and those written as one of the three
// kinds (writer.cpp).
#pragma once

#include "packed.h"

#include <cstddef>
#include <cstdint>

// A picture as its files hold it: the screen's words, 80 a line with line
// 0's zero, and the palette words of lines 1 to 199, 48 a line.
struct stored_picture {
    std::uint16_t screen[screen_words];
    std::uint16_t palettes[palette_word_count];
};

// What the encoder may use.
struct encode_settings {
    bool ste = false;         // 4 bits a component, else the ST's 3
    bool dither = true;       // Floyd-Steinberg error diffusion, else the nearest colours
    bool all_entries = false; // all 48 slots, else entries 0 and 15 black in each palette
    int effort = 5;           // 1 (fastest) to 9 (best)
};

// Chooses the picture nearest to pixels (320 x 200, RGB, 8 bits a sample,
// row by row; line 0 is not looked at: it is black).  False where its
// memory cannot be had.
struct kernel_table;
bool encode_picture(const std::uint8_t *pixels, const encode_settings &settings,
                    const kernel_table &kernels, stored_picture &picture);

// The largest file a picture makes, of any kind: an uncompressed one is
// 51,104 bytes, a compressed one at most the header, a bitmap of literals
// alone padded to even, and 597 palettes of 15 words.
constexpr std::size_t literal_records = (unpacked_bitmap_size + 127) / 128;
constexpr std::size_t largest_packed_bitmap = unpacked_bitmap_size + literal_records + 1;
constexpr std::size_t largest_compressed_palettes = std::size_t(packed_palettes) * (2 + 15 * 2);
constexpr std::size_t largest_picture_file =
    packed_header_size + largest_packed_bitmap + largest_compressed_palettes;
static_assert(largest_picture_file == 51206 && largest_picture_file > std::size_t(picture_bytes));

// Writes the picture as that kind into out, returning 0 or an S512_E_ code
// (S512_E_UNFIT where the kind cannot hold its words exactly;
// S512_E_ARGUMENT where capacity is too small).
struct kind_row;
int write_picture(const stored_picture &picture, const kind_row &kind, std::uint8_t *out,
                  std::size_t capacity, std::size_t *size);
