// Counting an image's colours and indexing its pixels for PNG: the plain
// and AVX2 variants side by side (SSE2 has no gather to better the plain
// one with).
#include "png_palette.h"
#include "vornish_internal.h"

#include <cstring>

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t largest_counted_maxval = 15; // 4 bits a component
constexpr int colour_keys = 16 * 16 * 16;

// slot[key] is the palette index + 1 of the colour with that key, 0 while
// it is unseen.  (One entry more: a gather of the last reads 4 bytes.)  In
// scratch memory from the first row counted until the colours are forgotten.
constexpr std::size_t slots_size = (colour_keys + 1) * sizeof(std::uint16_t);

int colour_key(const vn_pixel &pixel) {
    return int(pixel.red << 8 | pixel.green << 4 | pixel.blue);
}

// Counts the colours of pixels first to last, in order: the plain variant,
// and the AVX2 one's blocks with unseen colours.
void count_colours(png_colours &colours, const vn_pixel *pixels, int first, int last,
                   std::uint32_t maxval) {
    int previous_key = -1; // a row shows runs of one colour: look each run up once
    for (int x = first; x < last; ++x) {
        const int key = colour_key(pixels[x]);
        if (key == previous_key) continue;
        previous_key = key;
        std::uint16_t &index = colours.slot[key];
        if (index != 0) continue;
        if (colours.size == png_largest_palette) {
            colours.too_many = true;
            return;
        }
        colours.palette[colours.size][0] = png_8_bits(pixels[x].red, maxval);
        colours.palette[colours.size][1] = png_8_bits(pixels[x].green, maxval);
        colours.palette[colours.size][2] = png_8_bits(pixels[x].blue, maxval);
        index = static_cast<std::uint16_t>(++colours.size);
    }
}

#if defined(HAVE_X86_VARIANTS)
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
            count_colours(colours, pixels, x, x + block, maxval);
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
#endif

} // namespace

void png_count_colours(png_colours &colours, const vn_pixel *row, int columns, std::uint32_t maxval,
                       instruction_set set) {
    if (colours.too_many) return;
    if (maxval > largest_counted_maxval) {
        colours.too_many = true;
        return;
    }
    if (colours.slot == nullptr) {
        colours.slot = static_cast<std::uint16_t *>(vn_scratch(slots_size));
        if (colours.slot == nullptr) vn_fail("out of memory");
        std::memset(colours.slot, 0, slots_size);
    }
    int x = 0;
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2) x = count_colours_avx2(colours, row, columns, maxval);
#else
    (void)set;
#endif
    if (!colours.too_many) count_colours(colours, row, x, columns, maxval);
}

int png_palette_size(const png_colours &colours) {
    return colours.too_many ? 0 : colours.size;
}

void png_palette_indices(const png_colours &colours, const vn_pixel *row, int columns,
                         std::uint8_t *indices, instruction_set set) {
    int x = 0;
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2) x = indices_avx2(colours.slot, row, columns, indices);
#else
    (void)set;
#endif
    for (; x < columns; ++x)
        indices[x] = static_cast<std::uint8_t>(colours.slot[colour_key(row[x])] - 1);
}

void png_forget_colours(png_colours &colours) {
    if (colours.slot != nullptr) vn_free_scratch(colours.slot);
    colours.slot = nullptr;
    colours.size = 0;
    colours.too_many = false;
}

int png_index_bits(int size) {
    return size <= 2 ? 1 : size <= 4 ? 2 : size <= 16 ? 4 : 8;
}

int png_significant_bits(std::uint32_t maxval) {
    for (int bits = 1; bits <= 8; ++bits)
        if ((1u << bits) - 1 == maxval) return bits;
    return 0;
}
