// The faster code, apart from the format: for each instruction set a
// table of its kernels (plain.cpp, x86_sse2.cpp, x86_avx2.cpp,
// wasm_simd128.cpp), chosen once for a call by kernels_for.  The format's
// files call the table they are given and read as the format; a kernel
// that a set does not better is the plain one, or the one of the set
// below it, and one that does part of a job leaves the rest to the
// format's plain code.  Tests run every set against the same expectations.
#pragma once

#include "encoder_loops.h"
#include "packed.h"
#include "picture.h"

#include <cstddef>
#include <cstdint>

// The x86 kernels' store_positions: the bit of its plane's byte that each
// column of a group tests, lane j holding the byte that has column j (the
// high one for j < 8).
#define COLUMN_BITS 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128

// store_positions stores each column's colour index times this: the place
// of its entry in a table of 16-byte entries.
constexpr int position_weight = 16;

struct kernel_table {
    // Palette words (palette_words.cpp): big-endian words copied to native
    // ones, palette words decoded into colours (the STE's reading or the
    // ST's), their bits OR-ed into all_bits; as many of count as the
    // kernel's width takes, returning how many.
    std::size_t (*copy_words)(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words);
    std::size_t (*decode_words)(const std::uint16_t *words, std::size_t count, palette_rgb *slots,
                                bool ste, std::uint16_t *all_bits);
    // A line (colour_resolution.cpp): each column's index times
    // position_weight, a byte each, from the line's 80 plane words.
    void (*store_positions)(const std::int16_t *words, unsigned char *positions);
    // A line's colours straight to bytes, a sample each as sample_of says
    // (RGB, or RGBA with an opaque alpha); null: through the table.
    void (*resolve_bytes)(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                          std::uint8_t *row);
    void (*resolve_rgba)(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                         std::uint8_t *row);
    // An unpacked bitmap placed in the screen (packed.cpp), in column or in
    // plane order, from line 1: returns the first line left for the plain
    // placing (1: none placed; 200: all).
    int (*place_column_order)(spectrum_picture &picture, const std::uint8_t *bitmap);
    int (*place_plane_order)(spectrum_picture &picture, const std::uint8_t *bitmap);
    // The packed kinds' palettes read (compressed.h, smooshed.h), or with
    // words null measured.
    unpacked_extent (*unpack_compressed_palettes)(const std::uint8_t *packed, std::size_t length,
                                                  std::uint16_t *words);
    unpacked_extent (*unpack_smooshed_palettes)(const std::uint8_t *packed, std::size_t length,
                                                std::uint16_t *words);
    // The encoder's loops (encoder_loops.h).
    void (*distances)(const colour_squares &squares, int count, std::uint32_t *out);
    std::uint32_t (*nearer_total)(const colour_squares &squares, const std::uint32_t *kept,
                                  int count);
    std::uint32_t (*nearer_change)(const colour_squares &squares, const column_best &columns,
                                   int slot, int count);
    std::uint32_t (*lesser_change)(const column_best &columns, int slot, const std::uint32_t *shown,
                                   int count);
    std::uint32_t (*served_sums)(const column_samples &samples, const colour_squares &squares,
                                 const std::uint32_t *kept, int count, std::uint32_t *sums);
    // Of a column's 16 costs, that of index changed taken as cost: the
    // least's index and the next's, packed.  Of a column's 16 colours, the
    // nearest to its samples.
    int (*best_two)(const std::uint32_t *costs, int changed, std::uint32_t cost);
    int (*nearest_of)(const std::int32_t (*values)[column_costs], colour_value samples);
};

extern const kernel_table plain_kernels;
#if defined(HAVE_X86_VARIANTS)
extern const kernel_table sse2_kernels, avx2_kernels;
#elif defined(HAVE_WASM_SIMD128_VARIANTS)
extern const kernel_table simd128_kernels;
#endif

// The table of a set: the one place that asks which sets this build has.
inline const kernel_table &kernels_for(instruction_set set) {
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2) return avx2_kernels;
    if (set == instruction_set::sse2) return sse2_kernels;
#elif defined(HAVE_WASM_SIMD128_VARIANTS)
    if (set == instruction_set::simd128) return simd128_kernels;
#endif
    (void)set;
    return plain_kernels;
}

// The plain kernels, which the others' tables share where they do not
// better them.
void store_positions_plain(const std::int16_t *words, unsigned char *positions);
std::size_t copy_no_words(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words);
std::size_t decode_no_words(const std::uint16_t *words, std::size_t count, palette_rgb *slots,
                            bool ste, std::uint16_t *all_bits);
int place_no_lines(spectrum_picture &picture, const std::uint8_t *bitmap);
void distances_plain(const colour_squares &squares, int count, std::uint32_t *out);
std::uint32_t nearer_total_plain(const colour_squares &squares, const std::uint32_t *kept,
                                 int count);
std::uint32_t nearer_change_plain(const colour_squares &squares, const column_best &columns,
                                  int slot, int count);
std::uint32_t lesser_change_plain(const column_best &columns, int slot, const std::uint32_t *shown,
                                  int count);
std::uint32_t served_sums_plain(const column_samples &samples, const colour_squares &squares,
                                const std::uint32_t *kept, int count, std::uint32_t *sums);
int best_two_plain(const std::uint32_t *costs, int changed, std::uint32_t cost);
int nearest_of_plain(const std::int32_t (*values)[column_costs], colour_value samples);

// The SSE2 kernels that the AVX2 table shares.
std::size_t copy_words_sse2(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words);
int place_column_order_sse2(spectrum_picture &picture, const std::uint8_t *bitmap);
int place_plane_order_sse2(spectrum_picture &picture, const std::uint8_t *bitmap);
