// The SSE2 kernels (the x86-64 baseline).  SSE2 has no gather to count
// colours with.
#include "kernels.h"

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>

#include <cstddef>

namespace {
constexpr int samples_per_pixel = 3;
} // namespace

// Sixteen pixels' 48 samples at a time, then four; returns how many pixels
// were packed.
int vn_pack_samples_sse2(const vn_pixel *pixels, int count, unsigned char *bytes) {
    int i = 0;
    // Sixteen pixels' 48 samples, 32 bits each, saturated to 16 bits and
    // then to 8: every sample is below 256, so saturation keeps it.
    constexpr int wide_step = 16;
    for (; i + wide_step <= count; i += wide_step) {
        const auto *in = reinterpret_cast<const __m128i *>(pixels + i);
        auto *out = reinterpret_cast<__m128i *>(bytes + std::size_t(i) * samples_per_pixel);
        __m128i halves[6];
        for (int k = 0; k < 6; ++k)
            halves[k] =
                _mm_packs_epi32(_mm_loadu_si128(in + 2 * k), _mm_loadu_si128(in + 2 * k + 1));
        for (int k = 0; k < 3; ++k)
            _mm_storeu_si128(out + k, _mm_packus_epi16(halves[2 * k], halves[2 * k + 1]));
    }
    // Four pixels' twelve samples at once: 16 bytes stored, 12 of them used.
    for (; i + 4 <= count; i += 4) {
        const auto *in = reinterpret_cast<const __m128i *>(pixels + i);
        const __m128i first = _mm_loadu_si128(in);
        const __m128i second = _mm_loadu_si128(in + 1);
        const __m128i third = _mm_loadu_si128(in + 2);
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(bytes + std::size_t(i) * samples_per_pixel),
            _mm_packus_epi16(_mm_packs_epi32(first, second), _mm_packs_epi32(third, third)));
    }
    return i;
}

extern const vn_kernel_table vn_sse2_kernels = {vn_pack_samples_sse2, vn_no_colours_counted,
                                                vn_no_indices};
#endif
