// The SSE2 kernels (the x86-64 baseline): 8 or 16 bytes at a time.
#include "kernels.h"

#include "compressed.h"
#include "smooshed.h"

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>

namespace {
constexpr int groups_per_line = picture_width / columns_per_group;

// A group's 16 columns at once, one to a byte lane.  Each plane word is
// spread so that lane j holds the byte that has column j (the high one
// for j < 8), and the lane's own bit of it is tested: 0xFF where set,
// which keeps the plane's weight, 16 for plane 0 to 128 for plane 3.
void store_positions_sse2(const std::int16_t *words, unsigned char *positions) {
    const __m128i column_bit = _mm_set_epi8(COLUMN_BITS);
    for (int group = 0; group < groups_per_line; ++group) {
        // Little-endian words: plane p's low byte, then its high byte.
        const __m128i plane_bytes =
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(words + group * planes));
        const __m128i doubled = _mm_unpacklo_epi8(plane_bytes, plane_bytes);
        const __m128i planes01 = _mm_unpacklo_epi16(doubled, doubled);
        const __m128i planes23 = _mm_unpackhi_epi16(doubled, doubled);
        const __m128i spread[planes] = {_mm_shuffle_epi32(planes01, _MM_SHUFFLE(0, 0, 1, 1)),
                                        _mm_shuffle_epi32(planes01, _MM_SHUFFLE(2, 2, 3, 3)),
                                        _mm_shuffle_epi32(planes23, _MM_SHUFFLE(0, 0, 1, 1)),
                                        _mm_shuffle_epi32(planes23, _MM_SHUFFLE(2, 2, 3, 3))};
        __m128i position = _mm_setzero_si128();
        for (int p = 0; p < planes; ++p) {
            const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread[p], column_bit), column_bit);
            position = _mm_or_si128(position,
                                    _mm_and_si128(set, _mm_set1_epi8(char(position_weight << p))));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(positions + group * columns_per_group),
                         position);
    }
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

// Eight places' words of planes 0 to 3 (a place is where a line has a word
// column's four words), interleaved as the screen holds them: each of the
// four results is two places' four words, plane 0 first.
void interleave_planes(__m128i plane0, __m128i plane1, __m128i plane2, __m128i plane3,
                       __m128i places[4]) {
    const __m128i low01 = _mm_unpacklo_epi16(plane0, plane1);
    const __m128i low23 = _mm_unpacklo_epi16(plane2, plane3);
    const __m128i high01 = _mm_unpackhi_epi16(plane0, plane1);
    const __m128i high23 = _mm_unpackhi_epi16(plane2, plane3);
    places[0] = _mm_unpacklo_epi32(low01, low23);
    places[1] = _mm_unpackhi_epi32(low01, low23);
    places[2] = _mm_unpacklo_epi32(high01, high23);
    places[3] = _mm_unpackhi_epi32(high01, high23);
}

// Sixteen lines of every word column at a time: a plane's 16 high bytes
// and 16 low bytes there are its 16 words, one a line.  Returns the first
// line left to place.
int place_column_blocks(spectrum_picture &picture, const std::uint8_t *bitmap) {
    constexpr int block = 16;
    constexpr int whole_blocks = stored_lines / block;
    for (int word = 0; word < words_per_plane_line; ++word)
        for (int b = 0; b < whole_blocks; ++b) {
            __m128i lines[2][planes];
            for (int plane = 0; plane < planes; ++plane) {
                const std::uint8_t *high = bitmap + std::size_t(plane) * unpacked_plane_size +
                                           std::size_t(word) * column_bytes +
                                           std::size_t(b * block);
                const __m128i highs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(high));
                const __m128i lows =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(high + stored_lines));
                lines[0][plane] = _mm_unpacklo_epi8(lows, highs);
                lines[1][plane] = _mm_unpackhi_epi8(lows, highs);
            }
            std::int16_t *place = &picture.screen[(1 + b * block) * words_per_line + word * planes];
            for (const __m128i *eight : lines) {
                __m128i places[4];
                interleave_planes(eight[0], eight[1], eight[2], eight[3], places);
                for (const __m128i two : places) {
                    _mm_storel_pd(reinterpret_cast<double *>(place), _mm_castsi128_pd(two));
                    _mm_storeh_pd(reinterpret_cast<double *>(place + words_per_line),
                                  _mm_castsi128_pd(two));
                    place += 2 * words_per_line;
                }
            }
        }
    return 1 + whole_blocks * block;
}

// Every line's words, eight word columns at a time (the last four alone);
// each plane holds them one after another, high bytes first.
void place_plane_lines(spectrum_picture &picture, const std::uint8_t *bitmap) {
    constexpr int line_bytes = 2 * words_per_plane_line;
    for (int line = 1; line <= stored_lines; ++line)
        for (int word = 0; word < words_per_plane_line; word += 8) {
            const bool four = words_per_plane_line - word < 8;
            __m128i words[planes];
            for (int plane = 0; plane < planes; ++plane) {
                const auto *at = reinterpret_cast<const __m128i *>(
                    bitmap + std::size_t(plane) * unpacked_plane_size +
                    std::size_t((line - 1) * line_bytes + 2 * word));
                const __m128i big_endian = four ? _mm_loadl_epi64(at) : _mm_loadu_si128(at);
                words[plane] =
                    _mm_or_si128(_mm_slli_epi16(big_endian, 8), _mm_srli_epi16(big_endian, 8));
            }
            __m128i places[4];
            interleave_planes(words[0], words[1], words[2], words[3], places);
            auto *place =
                reinterpret_cast<__m128i *>(&picture.screen[line * words_per_line + word * planes]);
            for (int k = 0; k < (four ? 2 : 4); ++k)
                _mm_storeu_si128(place + k, places[k]);
        }
}

} // namespace

// Eight words at a time, each one's bytes swapped by shifts.  Returns how
// many it copied.
std::size_t copy_words_sse2(const std::uint8_t *bytes, std::size_t count, std::uint16_t *words) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(words + i),
                         _mm_or_si128(_mm_slli_epi16(eight, 8), _mm_srli_epi16(eight, 8)));
    }
    return i;
}

int place_column_order_sse2(spectrum_picture &picture, const std::uint8_t *bitmap) {
    return place_column_blocks(picture, bitmap);
}

int place_plane_order_sse2(spectrum_picture &picture, const std::uint8_t *bitmap) {
    place_plane_lines(picture, bitmap);
    return picture_height;
}

extern const kernel_table sse2_kernels = {
    copy_words_sse2,
    decode_eights_sse2,
    store_positions_sse2,
    nullptr,
    nullptr,
    place_column_order_sse2,
    place_plane_order_sse2,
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
