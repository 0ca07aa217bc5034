// The support layer's faster code: for each instruction set a table of
// its kernels (plain.cpp, x86_sse2.cpp, x86_avx2.cpp), chosen once for a
// call by vn_kernels_for.  Each does what its width takes of a row and
// returns how many pixels it dealt with; the writers do the rest a pixel
// at a time.  Tests run every set against the same expectations.
#pragma once

#include "instruction_sets.h"
#include "png_palette.h"
#include "vornish.h"

#include <cstdint>

struct vn_kernel_table {
    // A PPM row's samples, each below 256, packed to a byte each
    // (ppm.cpp).
    int (*pack_samples)(const vn_pixel *pixels, int count, unsigned char *bytes);
    // A PNG row's colours counted, and its pixels' palette indices
    // (png_palette.cpp).
    int (*count_colours)(png_colours &colours, const vn_pixel *pixels, int columns,
                         std::uint32_t maxval);
    int (*palette_indices)(const std::uint16_t *slot, const vn_pixel *pixels, int columns,
                           std::uint8_t *indices);
};

extern const vn_kernel_table vn_plain_kernels;
#if defined(HAVE_X86_VARIANTS)
extern const vn_kernel_table vn_sse2_kernels, vn_avx2_kernels;
#endif

// The table of a set: the one place that asks which sets this build has.
inline const vn_kernel_table &vn_kernels_for(instruction_set set) {
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2) return vn_avx2_kernels;
    if (set == instruction_set::sse2) return vn_sse2_kernels;
#endif
    (void)set;
    return vn_plain_kernels;
}

// Kernels that other sets' tables share.
int vn_none_of_the_row(const vn_pixel *pixels, int count, unsigned char *bytes);
int vn_no_colours_counted(png_colours &colours, const vn_pixel *pixels, int columns,
                          std::uint32_t maxval);
int vn_no_indices(const std::uint16_t *slot, const vn_pixel *pixels, int columns,
                  std::uint8_t *indices);
int vn_pack_samples_sse2(const vn_pixel *pixels, int count, unsigned char *bytes);
