// The AVX2 kernels: 32 bytes at a time, compiled for the extensions of
// AVX2_EXTENSIONS (instruction_sets.h) alone.
#include "kernels.h"
#include "line_tables.h"

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>

namespace {

// The bit of its plane's byte that each column of a group tests: lane j
// holds the byte that has column j (the high one for j < 8).
#define COLUMN_BITS 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128

// The indices of two groups' 32 columns, one to a byte, each index c as
// weight << c's bits: as the SSE2 variant below, one group in each 16-byte
// half of the register.
[[gnu::target(AVX2_TARGET)]] inline __m256i two_groups_avx2(const std::int16_t *words, int group,
                                                            int weight) {
    const __m256i column_bit = _mm256_set_epi8(COLUMN_BITS, COLUMN_BITS);
    // Each group's four words in both quarters of its half.
    const __m256i plane_bytes =
        _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(
                                     reinterpret_cast<const __m128i *>(words + group * planes))),
                                 _MM_SHUFFLE(1, 1, 0, 0));
    const __m256i doubled = _mm256_unpacklo_epi8(plane_bytes, plane_bytes);
    const __m256i planes01 = _mm256_unpacklo_epi16(doubled, doubled);
    const __m256i planes23 = _mm256_unpackhi_epi16(doubled, doubled);
    const __m256i spread[planes] = {_mm256_shuffle_epi32(planes01, _MM_SHUFFLE(0, 0, 1, 1)),
                                    _mm256_shuffle_epi32(planes01, _MM_SHUFFLE(2, 2, 3, 3)),
                                    _mm256_shuffle_epi32(planes23, _MM_SHUFFLE(0, 0, 1, 1)),
                                    _mm256_shuffle_epi32(planes23, _MM_SHUFFLE(2, 2, 3, 3))};
    __m256i index = _mm256_setzero_si256();
    for (int p = 0; p < planes; ++p) {
        const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread[p], column_bit), column_bit);
        index = _mm256_or_si256(index, _mm256_and_si256(set, _mm256_set1_epi8(char(weight << p))));
    }
    return index;
}

[[gnu::target(AVX2_TARGET)]] void store_positions_avx2(const std::int16_t *words,
                                                       unsigned char *positions) {
    for (int group = 0; group < groups_per_line; group += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(positions + group * columns_per_group),
                            two_groups_avx2(words, group, position_weight));
}

// As the SSE2 variant, sixteen words at a time: the packing and
// interleaving work within each 16-byte half, so each half holds four words' colours and
// the halves are stored as whole colours.  Returns how many words it
// decoded, a multiple of 16.
[[gnu::target(AVX2_TARGET)]] std::size_t decode_sixteens_avx2(const std::uint16_t *words,
                                                              std::size_t count, palette_rgb *slots,
                                                              bool ste, std::uint16_t *all_bits) {
    const __m256i component = _mm256_set1_epi32(ste ? 0xF : 0x7);
    __m256i all = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i sixteen = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + i));
        all = _mm256_or_si256(all, sixteen);
        if (ste)
            sixteen = _mm256_or_si256(
                _mm256_and_si256(_mm256_slli_epi16(sixteen, 1), _mm256_set1_epi16(0x0EEE)),
                _mm256_and_si256(_mm256_srli_epi16(sixteen, 3), _mm256_set1_epi16(0x0111)));
        // Words 0-3 and 8-11, then 4-7 and 12-15.
        const __m256i quarters[] = {_mm256_unpacklo_epi16(sixteen, _mm256_setzero_si256()),
                                    _mm256_unpackhi_epi16(sixteen, _mm256_setzero_si256())};
        for (int q = 0; q < 2; ++q) {
            const __m256i red = _mm256_and_si256(_mm256_srli_epi32(quarters[q], 8), component);
            const __m256i green = _mm256_and_si256(_mm256_srli_epi32(quarters[q], 4), component);
            const __m256i blue = _mm256_and_si256(quarters[q], component);
            const __m256i next_red = _mm256_srli_si256(red, 4);
            const __m256 red_green_low = _mm256_castsi256_ps(_mm256_unpacklo_epi32(red, green));
            const __m256 red_green_high = _mm256_castsi256_ps(_mm256_unpackhi_epi32(red, green));
            const __m256 green_blue_low = _mm256_castsi256_ps(_mm256_unpacklo_epi32(green, blue));
            const __m256 green_blue_high = _mm256_castsi256_ps(_mm256_unpackhi_epi32(green, blue));
            const __m256 blue_red_low = _mm256_castsi256_ps(_mm256_unpacklo_epi32(blue, next_red));
            const __m256 blue_red_high = _mm256_castsi256_ps(_mm256_unpackhi_epi32(blue, next_red));
            const __m256 first =
                _mm256_shuffle_ps(red_green_low, blue_red_low, _MM_SHUFFLE(1, 0, 1, 0));
            const __m256 second =
                _mm256_shuffle_ps(green_blue_low, red_green_high, _MM_SHUFFLE(1, 0, 3, 2));
            const __m256 third =
                _mm256_shuffle_ps(blue_red_high, green_blue_high, _MM_SHUFFLE(3, 2, 1, 0));
            auto *low = reinterpret_cast<float *>(slots + i + std::size_t(4 * q));
            auto *high = reinterpret_cast<float *>(slots + i + std::size_t(4 * q + 8));
            _mm256_storeu_ps(low, _mm256_permute2f128_ps(first, second, 0x20));
            _mm_storeu_ps(low + 8, _mm256_castps256_ps128(third));
            _mm256_storeu_ps(high, _mm256_permute2f128_ps(first, second, 0x31));
            _mm_storeu_ps(high + 8, _mm256_extractf128_ps(third, 1));
        }
    }
    __m128i folded = _mm_or_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    folded = _mm_or_si128(folded, _mm_srli_si128(folded, 8));
    folded = _mm_or_si128(folded, _mm_srli_si128(folded, 4));
    folded = _mm_or_si128(folded, _mm_srli_si128(folded, 2));
    *all_bits = static_cast<std::uint16_t>(_mm_cvtsi128_si32(folded));
    return i;
}

// Sixteen words at a time, each one's bytes swapped by a shuffle.
[[gnu::target(AVX2_TARGET)]] std::size_t
copy_sixteens_avx2(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(words + i),
            _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 2 * i)), swap));
    return i;
}

[[gnu::target(AVX2_TARGET)]] inline __m256i both_halves(const void *sixteen_bytes) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(static_cast<const __m128i *>(sixteen_bytes)));
}

// A line's 48 colours as 8-bit samples, component by component: tables[k]
// is the red of slots 16k to 16k + 15, tables[3 + k] their green,
// tables[6 + k] their blue.
[[gnu::target(AVX2_TARGET)]] void sample_tables_avx2(const palette_rgb *palette,
                                                     const std::uint8_t sample_of[16],
                                                     std::uint8_t tables[9][16]) {
    // Eight colours' 24 components at a time, each component's 8 gathered
    // by blends of the three loads and put in order (see png_palette.cpp).
    __m256i components[3][6];
    for (int q = 0; q < 6; ++q) {
        const auto *in = reinterpret_cast<const __m256i *>(palette + 8 * q);
        const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1),
                      c = _mm256_loadu_si256(in + 2);
        components[0][q] = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0b10010010), c, 0b00100100),
            _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
        components[1][q] = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0b00100100), c, 0b01001001),
            _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
        components[2][q] = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0b01001001), c, 0b10010010),
            _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    }
    const __m256i samples = both_halves(sample_of);
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int component = 0; component < 3; ++component) {
        const __m256i *eights = components[component];
        // Packing works within each 16-byte half; the permutation puts the
        // 4-byte groups back in order.
        const __m256i first = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(eights[0], eights[1]),
                                _mm256_packus_epi32(eights[2], eights[3])),
            in_order);
        const __m256i last = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(eights[4], eights[5]), _mm256_setzero_si256()),
            in_order);
        std::uint8_t *out = tables[3 * component];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_shuffle_epi8(samples, first));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32),
                         _mm256_castsi256_si128(_mm256_shuffle_epi8(samples, last)));
    }
}

[[gnu::target(AVX2_TARGET)]] void resolve_bytes_avx2(const spectrum_picture &picture, int y,
                                                     const std::uint8_t sample_of[16],
                                                     std::uint8_t *row) {
    alignas(32) std::uint8_t tables[9][16];
    sample_tables_avx2(picture.palettes[y], sample_of, tables);
    __m256i component_tables[9];
    for (int t = 0; t < 9; ++t)
        component_tables[t] = both_halves(tables[t]);
    __m256i shuffles[3][3];
    for (int k = 0; k < 3; ++k)
        for (int component = 0; component < 3; ++component)
            shuffles[k][component] =
                both_halves(interleaving[std::size_t(k)][std::size_t(component)].data());
    // Column j of a group, plus 1: j >= t where j + 1 > t.
    const __m256i column_after =
        _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7,
                         8, 9, 10, 11, 12, 13, 14, 15, 16);
    const std::int16_t *words = &picture.screen[y * words_per_line];
    for (int group = 0; group < groups_per_line; group += 2) {
        const __m256i index = two_groups_avx2(words, group, 1);
        // The two groups' thresholds lie one after the other: one load each.
        const __m256i first = _mm256_loadu_si256(
            reinterpret_cast<const __m256i *>(thresholds.first[std::size_t(group)].data()));
        const __m256i second = _mm256_loadu_si256(
            reinterpret_cast<const __m256i *>(thresholds.second[std::size_t(group)].data()));
        const __m256i in_second =
            _mm256_cmpgt_epi8(column_after, _mm256_shuffle_epi8(first, index));
        const __m256i in_third =
            _mm256_cmpgt_epi8(column_after, _mm256_shuffle_epi8(second, index));
        __m256i samples[3];
        for (int component = 0; component < 3; ++component) {
            const __m256i *palettes = component_tables + 3 * component;
            samples[component] = _mm256_blendv_epi8(
                _mm256_blendv_epi8(_mm256_shuffle_epi8(palettes[0], index),
                                   _mm256_shuffle_epi8(palettes[1], index), in_second),
                _mm256_shuffle_epi8(palettes[2], index), in_third);
        }
        std::uint8_t *out = row + std::size_t(group) * columns_per_group * 3;
        for (int k = 0; k < 3; ++k) {
            const __m256i bytes =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(samples[0], shuffles[k][0]),
                                                _mm256_shuffle_epi8(samples[1], shuffles[k][1])),
                                _mm256_shuffle_epi8(samples[2], shuffles[k][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * k),
                             _mm256_castsi256_si128(bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 48 + 16 * k),
                             _mm256_extracti128_si256(bytes, 1));
        }
    }
}

} // namespace

extern const kernel_table avx2_kernels = {
    copy_sixteens_avx2,
    decode_sixteens_avx2,
    store_positions_avx2,
    resolve_bytes_avx2,
    nullptr,
    place_column_order_sse2,
    place_plane_order_sse2,
};
#endif
