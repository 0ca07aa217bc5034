// PPM output, raw form (P6), as this layer writes it:
//
//   "P6\n" WIDTH " " HEIGHT "\n" MAXVAL "\n"      e.g. "P6\n320 200\n7\n"
//   then HEIGHT rows, top to bottom, each of WIDTH pixels, left to right,
//   each pixel red, green, blue: one byte per sample when MAXVAL < 256,
//   else two bytes, most significant first.
//
// Rows of samples below 256 are packed straight into the output's buffer
// by the packing kernel, whose plain, SSE2 and AVX2 variants stand side by
// side here.
#include "vornish_internal.h"

#if defined(HAVE_X86_VARIANTS)
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t largest_maxval = 65535;
constexpr std::uint32_t largest_byte_maxval = 255;
constexpr int samples_per_pixel = 3;
// Pixels are packed into bytes this many at a time before they are written.
constexpr int pack_chunk_pixels = 512;

std::size_t pack_plain(const vn_pixel *pixels, int count, unsigned char *bytes) {
    for (int i = 0; i < count; ++i) {
        bytes[std::size_t(i) * 3] = static_cast<unsigned char>(pixels[i].red);
        bytes[std::size_t(i) * 3 + 1] = static_cast<unsigned char>(pixels[i].green);
        bytes[std::size_t(i) * 3 + 2] = static_cast<unsigned char>(pixels[i].blue);
    }
    return std::size_t(count) * samples_per_pixel;
}

#if defined(HAVE_X86_VARIANTS)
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

// Sixteen pixels' 48 samples at a time, then four; returns how many pixels
// were packed.
int pack_sse2(const vn_pixel *pixels, int count, unsigned char *bytes) {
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
#endif

} // namespace

std::size_t vn_pack_byte_samples(const vn_pixel *pixels, int count, unsigned char *bytes,
                                 instruction_set set) {
    int done = 0;
#if defined(HAVE_X86_VARIANTS)
    if (set == instruction_set::avx2) done = pack_avx2(pixels, count, bytes);
    // The AVX2 variant's last pixels, fewer than 32, by the SSE2 one.
    if (set != instruction_set::plain)
        done += pack_sse2(pixels + done, count - done, bytes + std::size_t(done) * 3);
#else
    (void)set;
#endif
    pack_plain(pixels + done, count - done, bytes + std::size_t(done) * samples_per_pixel);
    return std::size_t(count) * samples_per_pixel;
}

void vn_write_pixmap_header(vn_output *output, int columns, int rows, std::uint32_t maxval,
                            int plain) {
    if (plain) vn_report_and_exit(vn_status_failure, "plain PPM output is not supported");
    if (columns <= 0 || rows <= 0 || maxval == 0 || maxval > largest_maxval)
        vn_report_and_exit(vn_status_failure, "cannot write a %d x %d image with maxval %u",
                           columns, rows, static_cast<unsigned>(maxval));
    char header[64];
    int length = std::snprintf(header, sizeof header, "P6\n%d %d\n%u\n", columns, rows,
                               static_cast<unsigned>(maxval));
    vn_write_bytes(output, header, static_cast<std::size_t>(length));
}

namespace {
constexpr std::size_t pack_slack = 4;

// A row packed a chunk at a time and written through vn_write_bytes: wide
// samples, or a row longer than the buffer.
[[gnu::noinline]] void write_row_in_chunks(vn_output *output, const vn_pixel *row, int columns,
                                           instruction_set set, bool wide) {
    unsigned char bytes[pack_chunk_pixels * samples_per_pixel * 2 + pack_slack];
    for (int start = 0; start < columns; start += pack_chunk_pixels) {
        const int count = columns - start < pack_chunk_pixels ? columns - start : pack_chunk_pixels;
        const vn_pixel *pixels = row + start;
        std::size_t size = 0;
        if (wide) {
            for (int i = 0; i < count; ++i) {
                const std::uint32_t samples[] = {pixels[i].red, pixels[i].green, pixels[i].blue};
                for (std::uint32_t sample : samples) {
                    bytes[size++] = static_cast<unsigned char>(sample >> 8);
                    bytes[size++] = static_cast<unsigned char>(sample);
                }
            }
        } else {
            size = vn_pack_byte_samples(pixels, count, bytes, set);
        }
        vn_write_bytes(output, bytes, size);
    }
}
} // namespace

void vn_write_pixmap_row(vn_output *output, const vn_pixel *row, int columns, std::uint32_t maxval,
                         int plain, instruction_set set) {
    if (plain) vn_report_and_exit(vn_status_failure, "plain PPM output is not supported");
    const bool wide = maxval > largest_byte_maxval;
    const std::size_t row_bytes = std::size_t(columns > 0 ? columns : 0) * samples_per_pixel;
    if (!wide && row_bytes + pack_slack <= vn_output_buffer_size) {
        vn_output_advance(
            output, vn_pack_byte_samples(row, columns,
                                         vn_output_room(output, row_bytes + pack_slack), set));
        return;
    }
    write_row_in_chunks(output, row, columns, set, wide);
}
