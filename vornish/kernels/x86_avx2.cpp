// The AVX2 kernels, compiled for the extensions of AVX2_EXTENSIONS
// (instruction_sets.h) alone.
#include "kernels.h"

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>

#include <cstddef>

namespace {
constexpr int samples_per_pixel = 3;

// Thirty-two pixels' 96 samples at a time, as the SSE2 variant packs
// them; packing works within each 16-byte half of a register, so the
// packed 4-byte groups are put back in order.  Returns how many pixels
// were packed.
[[gnu::target(AVX2_TARGET)]] int pack_avx2(const vn_pixel *pixels, int count,
                                           unsigned char *bytes) {
    constexpr int step = 32;
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + step <= count; i += step) {
        const auto *in = reinterpret_cast<const __m256i *>(pixels + i);
        auto *out = reinterpret_cast<__m256i *>(bytes + std::size_t(i) * samples_per_pixel);
        for (int k = 0; k < 3; ++k) {
            const __m256i low = _mm256_packs_epi32(_mm256_loadu_si256(in + 4 * k),
                                                   _mm256_loadu_si256(in + 4 * k + 1));
            const __m256i high = _mm256_packs_epi32(_mm256_loadu_si256(in + 4 * k + 2),
                                                    _mm256_loadu_si256(in + 4 * k + 3));
            _mm256_storeu_si256(
                out + k, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), in_order));
        }
    }
    return i;
}

// The AVX2 kernel's 32 pixels at a time, then the SSE2 one's for the last
// of them.
int pack_samples_avx2(const vn_pixel *pixels, int count, unsigned char *bytes) {
    const int done = pack_avx2(pixels, count, bytes);
    return done + vn_pack_samples_sse2(pixels + done, count - done,
                                       bytes + std::size_t(done) * samples_per_pixel);
}

constexpr int block = 8;

// The keys of 8 pixels: their 24 samples are loaded as they lie, red,
// green, blue in turn, the reds (samples 0, 3, ... 21), greens and blues
// each blended from the three loads and put in pixel order, then combined.
[[gnu::target(AVX2_TARGET)]] inline __m256i eight_keys(const vn_pixel *pixels) {
    const auto *in = reinterpret_cast<const __m256i *>(pixels);
    const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1),
                  c = _mm256_loadu_si256(in + 2);
    // Lane i of a blend takes a, b or c's lane i; the samples a colour needs
    // are each in a different lane.
    const __m256i reds = _mm256_permutevar8x32_epi32(
        _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0b10010010), c, 0b00100100),
        _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256i greens = _mm256_permutevar8x32_epi32(
        _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0b00100100), c, 0b01001001),
        _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    const __m256i blues = _mm256_permutevar8x32_epi32(
        _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0b01001001), c, 0b10010010),
        _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(reds, 8), _mm256_slli_epi32(greens, 4)), blues);
}

// slot[key] of 8 keys.
[[gnu::target(AVX2_TARGET)]] inline __m256i eight_slots(const std::uint16_t *slot, __m256i keys) {
    return _mm256_and_si256(
        _mm256_i32gather_epi32(reinterpret_cast<const int *>(slot), keys, sizeof(std::uint16_t)),
        _mm256_set1_epi32(0xFFFF));
}

// Blocks of 8 pixels whose colours are all counted already are passed
// over; any other is counted one pixel at a time.  Returns how many pixels
// it has dealt with.
[[gnu::target(AVX2_TARGET)]] int count_colours_avx2(png_colours &colours, const vn_pixel *pixels,
                                                    int columns, std::uint32_t maxval) {
    int x = 0;
    for (; x + block <= columns && !colours.too_many; x += block) {
        const __m256i unseen = _mm256_cmpeq_epi32(eight_slots(colours.slot, eight_keys(pixels + x)),
                                                  _mm256_setzero_si256());
        if (!_mm256_testz_si256(unseen, unseen))
            png_count_colours_of(colours, pixels, x, x + block, maxval);
    }
    return x;
}

// The indices of 8 pixels at a time, as bytes.  Returns how many pixels it
// has dealt with.
[[gnu::target(AVX2_TARGET)]] int indices_avx2(const std::uint16_t *slot, const vn_pixel *pixels,
                                              int columns, std::uint8_t *indices) {
    int x = 0;
    for (; x + block <= columns; x += block) {
        const __m256i index =
            _mm256_sub_epi32(eight_slots(slot, eight_keys(pixels + x)), _mm256_set1_epi32(1));
        // Each half's four 32-bit indices narrowed to four bytes, then the
        // halves' four bytes side by side.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(index, index), _mm256_setzero_si256());
        const __m256i together =
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(indices + x),
                         _mm256_castsi256_si128(together));
    }
    return x;
}

} // namespace

extern const vn_kernel_table vn_avx2_kernels = {pack_samples_avx2, count_colours_avx2,
                                                indices_avx2};
#endif
