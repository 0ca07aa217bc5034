// The kernels of WebAssembly's 128-bit SIMD: 16 bytes at a time.
#include "kernels.h"

#include "compressed.h"
#include "line_tables.h"
#include "smooshed.h"

#if defined(HAVE_WASM_SIMD128_VARIANTS)
#include <wasm_simd128.h>

namespace {

// The interleaving undone: deinterleaving[component][k] picks, from bytes
// 16k to 16k + 15 of 16 pixels' 48, that component's samples (-128: none).
constexpr auto deinterleaving = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> picks{};
    for (int component = 0; component < 3; ++component)
        for (int k = 0; k < 3; ++k)
            for (int sample = 0; sample < 16; ++sample) {
                const int at = 3 * sample + component;
                picks[std::size_t(component)][std::size_t(k)][std::size_t(sample)] =
                    at / 16 == k ? std::int8_t(at % 16) : std::int8_t(-128);
            }
    return picks;
}();

// As the SSE2 variant, with WebAssembly's 128-bit SIMD: eight words at a
// time, each half's four words spread to 32-bit lanes and interleaved as
// four palette_rgb.  Returns how many words it decoded, a multiple of 8.
std::size_t decode_eights_simd128(const std::uint16_t *words, std::size_t count, palette_rgb *slots,
                                  bool ste, std::uint16_t *all_bits) {
    static_assert(sizeof(palette_rgb) == 12, "four colours are three vectors");
    const v128_t component = wasm_i32x4_splat(ste ? 0xF : 0x7);
    v128_t all = wasm_i16x8_splat(0);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        v128_t eight = wasm_v128_load(words + i);
        all = wasm_v128_or(all, eight);
        if (ste)
            eight = wasm_v128_or(wasm_v128_and(wasm_i16x8_shl(eight, 1), wasm_i16x8_splat(0x0EEE)),
                                 wasm_v128_and(wasm_u16x8_shr(eight, 3), wasm_i16x8_splat(0x0111)));
        const v128_t halves[] = {wasm_u32x4_extend_low_u16x8(eight),
                                 wasm_u32x4_extend_high_u16x8(eight)};
        for (int h = 0; h < 2; ++h) {
            // r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
            const v128_t red = wasm_v128_and(wasm_u32x4_shr(halves[h], 8), component);
            const v128_t green = wasm_v128_and(wasm_u32x4_shr(halves[h], 4), component);
            const v128_t blue = wasm_v128_and(halves[h], component);
            const v128_t red_green = wasm_i32x4_shuffle(red, green, 0, 4, 1, 5);
            const v128_t green_blue = wasm_i32x4_shuffle(green, blue, 1, 5, 2, 6);
            const v128_t last_red_green = wasm_i32x4_shuffle(red, green, 3, 7, 3, 7);
            auto *out = reinterpret_cast<std::uint8_t *>(slots + i + std::size_t(4 * h));
            wasm_v128_store(out, wasm_i32x4_shuffle(red_green, blue, 0, 1, 4, 2));
            wasm_v128_store(out + 16, wasm_i32x4_shuffle(green_blue, red, 0, 1, 6, 2));
            wasm_v128_store(out + 32, wasm_i32x4_shuffle(blue, last_red_green, 2, 4, 5, 3));
        }
    }
    all = wasm_v128_or(all, wasm_i64x2_shuffle(all, all, 1, 0));
    all = wasm_v128_or(all, wasm_i32x4_shuffle(all, all, 1, 0, 3, 2));
    all = wasm_v128_or(all, wasm_i16x8_shuffle(all, all, 1, 0, 3, 2, 5, 4, 7, 6));
    *all_bits = wasm_u16x8_extract_lane(all, 0);
    return i;
}

// Eight words at a time, each one's bytes swapped by a shuffle.
std::size_t copy_eights_simd128(const std::uint8_t *bytes, std::size_t count,
                                std::uint16_t *words) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const v128_t eight = wasm_v128_load(bytes + 2 * i);
        wasm_v128_store(words + i, wasm_i8x16_shuffle(eight, eight, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8,
                                                      11, 10, 13, 12, 15, 14));
    }
    return i;
}

// Rows of bytes with WebAssembly's 128-bit SIMD, as the AVX2 variant above
// does them, a group of 16 columns at a time: each column's sample looked
// up by its index in a 16-byte table of each palette, and the three
// palettes' picked by the column's place against the index's thresholds.
// With alpha, each pixel gets a fourth byte, 255: the samples interleave by
// unpacking (red with green, blue with alpha, then the pairs), which needs
// no table.
template <bool with_alpha>
void resolve_bytes_simd128(const spectrum_picture &picture, int y, const std::uint8_t sample_of[16],
                           std::uint8_t *row) {
    // component_tables[3 * component + k]: that component of slots 16k to
    // 16k + 15, as samples.  Sixteen colours' 48 components narrowed to
    // bytes in their order (red, green, blue, red, ...), then each
    // component's 16 picked out (the interleaving below, undone) and
    // looked up in the samples.
    static_assert(sizeof(palette_rgb) == 12 && colours_per_palette == 16);
    const v128_t samples_of = wasm_v128_load(sample_of);
    const auto *palette = reinterpret_cast<const std::uint8_t *>(picture.palettes[y]);
    v128_t component_tables[9];
    for (int k = 0; k < 3; ++k) {
        v128_t bytes[3];
        for (int q = 0; q < 3; ++q) {
            const std::uint8_t *in = palette + 192 * k + 64 * q;
            bytes[q] = wasm_u8x16_narrow_i16x8(
                wasm_u16x8_narrow_i32x4(wasm_v128_load(in), wasm_v128_load(in + 16)),
                wasm_u16x8_narrow_i32x4(wasm_v128_load(in + 32), wasm_v128_load(in + 48)));
        }
        for (int component = 0; component < 3; ++component) {
            v128_t samples = wasm_i8x16_splat(0);
            for (int q = 0; q < 3; ++q)
                samples = wasm_v128_or(
                    samples,
                    wasm_i8x16_swizzle(
                        bytes[q],
                        wasm_v128_load(
                            deinterleaving[std::size_t(component)][std::size_t(q)].data())));
            component_tables[3 * component + k] = wasm_i8x16_swizzle(samples_of, samples);
        }
    }
    v128_t shuffles[3][3];
    for (int k = 0; k < 3; ++k)
        for (int component = 0; component < 3; ++component)
            shuffles[k][component] =
                wasm_v128_load(interleaving[std::size_t(k)][std::size_t(component)].data());
    // Column j of a group, plus 1: j >= t where j + 1 > t.
    const v128_t column_after =
        wasm_i8x16_make(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // Lane j of a group tests its column's bit of its plane's byte (the
    // high byte's for j < 8), as the SSE2 variant does.
    const v128_t column_bit =
        wasm_u8x16_make(128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1);
    const std::int16_t *words = &picture.screen[y * words_per_line];
    for (int group = 0; group < groups_per_line; ++group) {
        // Little-endian words: plane p's low byte, then its high byte.
        const v128_t plane_bytes = wasm_v128_load64_zero(words + group * planes);
        v128_t index = wasm_i8x16_splat(0);
        for (int p = 0; p < planes; ++p) {
            const auto high = std::int8_t(2 * p + 1), low = std::int8_t(2 * p);
            const v128_t spread = wasm_i8x16_swizzle(
                plane_bytes, wasm_i8x16_make(high, high, high, high, high, high, high, high, low,
                                             low, low, low, low, low, low, low));
            const v128_t set = wasm_i8x16_eq(wasm_v128_and(spread, column_bit), column_bit);
            index = wasm_v128_or(index, wasm_v128_and(set, wasm_i8x16_splat(std::int8_t(1 << p))));
        }
        const v128_t in_second = wasm_i8x16_gt(
            column_after,
            wasm_i8x16_swizzle(wasm_v128_load(thresholds.first[std::size_t(group)].data()), index));
        const v128_t in_third = wasm_i8x16_gt(
            column_after, wasm_i8x16_swizzle(
                              wasm_v128_load(thresholds.second[std::size_t(group)].data()), index));
        v128_t samples[3];
        for (int component = 0; component < 3; ++component) {
            const v128_t *palettes = component_tables + 3 * component;
            samples[component] = wasm_v128_bitselect(
                wasm_i8x16_swizzle(palettes[2], index),
                wasm_v128_bitselect(wasm_i8x16_swizzle(palettes[1], index),
                                    wasm_i8x16_swizzle(palettes[0], index), in_second),
                in_third);
        }
        if constexpr (with_alpha) {
            std::uint8_t *out = row + std::size_t(group) * columns_per_group * 4;
            const v128_t opaque = wasm_i8x16_splat(-1);
            const v128_t red_green[2] = {wasm_i8x16_shuffle(samples[0], samples[1], 0, 16, 1, 17, 2,
                                                            18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
                                         wasm_i8x16_shuffle(samples[0], samples[1], 8, 24, 9, 25,
                                                            10, 26, 11, 27, 12, 28, 13, 29, 14, 30,
                                                            15, 31)};
            const v128_t blue_alpha[2] = {wasm_i8x16_shuffle(samples[2], opaque, 0, 16, 1, 17, 2,
                                                             18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
                                          wasm_i8x16_shuffle(samples[2], opaque, 8, 24, 9, 25, 10,
                                                             26, 11, 27, 12, 28, 13, 29, 14, 30, 15,
                                                             31)};
            for (int half = 0; half < 2; ++half) {
                wasm_v128_store(out + 32 * half,
                                wasm_i16x8_shuffle(red_green[half], blue_alpha[half], 0, 8, 1, 9, 2,
                                                   10, 3, 11));
                wasm_v128_store(out + 32 * half + 16,
                                wasm_i16x8_shuffle(red_green[half], blue_alpha[half], 4, 12, 5, 13,
                                                   6, 14, 7, 15));
            }
        } else {
            // (A swizzle's index out of 0-15, as -128, gives 0.)
            std::uint8_t *out = row + std::size_t(group) * columns_per_group * 3;
            for (int k = 0; k < 3; ++k)
                wasm_v128_store(
                    out + 16 * k,
                    wasm_v128_or(wasm_v128_or(wasm_i8x16_swizzle(samples[0], shuffles[k][0]),
                                              wasm_i8x16_swizzle(samples[1], shuffles[k][1])),
                                 wasm_i8x16_swizzle(samples[2], shuffles[k][2])));
        }
    }
}

void resolve_bytes_simd128_rgb(const spectrum_picture &picture, int y,
                               const std::uint8_t sample_of[16], std::uint8_t *row) {
    resolve_bytes_simd128<false>(picture, y, sample_of, row);
}

void resolve_bytes_simd128_rgba(const spectrum_picture &picture, int y,
                                const std::uint8_t sample_of[16], std::uint8_t *row) {
    resolve_bytes_simd128<true>(picture, y, sample_of, row);
}

} // namespace

extern const kernel_table simd128_kernels = {
    copy_eights_simd128,
    decode_eights_simd128,
    store_positions_plain,
    resolve_bytes_simd128_rgb,
    resolve_bytes_simd128_rgba,
    place_no_lines,
    place_no_lines,
    unpack_compressed_palettes_plain,
    unpack_smooshed_palettes_plain,
    distances_plain,
    nearer_total_plain,
    nearer_change_plain,
    lesser_change_plain,
    served_sums_plain,
    best_two_plain,
    nearest_of_plain,
};
#endif
