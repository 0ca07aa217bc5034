// Palette words decoded into colours, and big-endian words into native
// ones: each kernel's plain, SSE2 and AVX2 variants side by side.
#include "picture.h"

#include "byte_order.h"

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>
#elif defined(HAVE_WASM_SIMD128_VARIANTS)
#include <wasm_simd128.h>
#endif

namespace {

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

#if defined(HAVE_X86_VARIANTS)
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

// Eight words at a time; returns how many it decoded, a multiple of 8.
std::size_t decode_eights_sse2(const std::uint16_t *words, std::size_t count, palette_rgb *slots,
                               bool ste, std::uint16_t *all_bits) {
    // Eight words at a time.  For the STE each nibble first becomes its
    // value (its low three bits up one, its top bit down to bit 0), so that
    // both readings then take a component as a nibble of the word.
    const __m128i component = _mm_set1_epi32(ste ? 0xF : 0x7);
    __m128i all = _mm_setzero_si128();
    std::size_t i = 0;
    for (const std::size_t whole_eights = count - count % 8; i < whole_eights; i += 8) {
        __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + i));
        all = _mm_or_si128(all, eight);
        if (ste)
            eight = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(eight, 1), _mm_set1_epi16(0x0EEE)),
                                 _mm_and_si128(_mm_srli_epi16(eight, 3), _mm_set1_epi16(0x0111)));
        const __m128i halves[] = {_mm_unpacklo_epi16(eight, _mm_setzero_si128()),
                                  _mm_unpackhi_epi16(eight, _mm_setzero_si128())};
        for (int h = 0; h < 2; ++h) {
            // Four words' red, green and blue, then interleaved as four
            // palette_rgb: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
            const __m128i red = _mm_and_si128(_mm_srli_epi32(halves[h], 8), component);
            const __m128i green = _mm_and_si128(_mm_srli_epi32(halves[h], 4), component);
            const __m128i blue = _mm_and_si128(halves[h], component);
            const __m128i next_red = _mm_srli_si128(red, 4);
            const __m128 red_green_low = _mm_castsi128_ps(_mm_unpacklo_epi32(red, green));
            const __m128 red_green_high = _mm_castsi128_ps(_mm_unpackhi_epi32(red, green));
            const __m128 green_blue_low = _mm_castsi128_ps(_mm_unpacklo_epi32(green, blue));
            const __m128 green_blue_high = _mm_castsi128_ps(_mm_unpackhi_epi32(green, blue));
            const __m128 blue_red_low = _mm_castsi128_ps(_mm_unpacklo_epi32(blue, next_red));
            const __m128 blue_red_high = _mm_castsi128_ps(_mm_unpackhi_epi32(blue, next_red));
            auto *out = reinterpret_cast<float *>(slots + i + std::size_t(4 * h));
            _mm_storeu_ps(out,
                          _mm_shuffle_ps(red_green_low, blue_red_low, _MM_SHUFFLE(1, 0, 1, 0)));
            _mm_storeu_ps(out + 4,
                          _mm_shuffle_ps(green_blue_low, red_green_high, _MM_SHUFFLE(1, 0, 3, 2)));
            _mm_storeu_ps(out + 8,
                          _mm_shuffle_ps(blue_red_high, green_blue_high, _MM_SHUFFLE(3, 2, 1, 0)));
        }
    }
    all = _mm_or_si128(all, _mm_srli_si128(all, 8));
    all = _mm_or_si128(all, _mm_srli_si128(all, 4));
    all = _mm_or_si128(all, _mm_srli_si128(all, 2));
    *all_bits = static_cast<std::uint16_t>(_mm_cvtsi128_si32(all));
    return i;
}
#endif

#if defined(HAVE_WASM_SIMD128_VARIANTS)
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
#endif

void copy_words_plain(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words) {
    for (std::size_t i = 0; i < count; ++i)
        words[i] = load_be16(bytes + 2 * i);
}

#if defined(HAVE_X86_VARIANTS)
// Eight words at a time, each one's bytes swapped by shifts.  Returns how
// many it copied.
std::size_t copy_eights_sse2(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(words + i),
                         _mm_or_si128(_mm_slli_epi16(eight, 8), _mm_srli_epi16(eight, 8)));
    }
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
#endif

} // namespace

void copy_big_endian_words(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words,
                           instruction_set set) {
    std::size_t done = 0;
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2)
        done = copy_sixteens_avx2(bytes, count, words);
    else if (set == instruction_set::sse2)
        done = copy_eights_sse2(bytes, count, words);
#elif defined(HAVE_WASM_SIMD128_VARIANTS)
    if (set == instruction_set::simd128) done = copy_eights_simd128(bytes, count, words);
#else
    (void)set;
#endif
    copy_words_plain(bytes + 2 * done, count - done, words + done);
}

std::uint16_t decode_palette_words(const std::uint16_t *words, std::size_t count,
                                   palette_rgb *slots, bool ste, instruction_set set) {
    std::size_t done = 0;
    std::uint16_t all_bits = 0;
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2)
        done = decode_sixteens_avx2(words, count, slots, ste, &all_bits);
    else if (set == instruction_set::sse2)
        done = decode_eights_sse2(words, count, slots, ste, &all_bits);
#elif defined(HAVE_WASM_SIMD128_VARIANTS)
    if (set == instruction_set::simd128)
        done = decode_eights_simd128(words, count, slots, ste, &all_bits);
#else
    (void)set;
#endif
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
