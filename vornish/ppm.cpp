// PPM output, raw form (P6), as this layer writes it:
//
//   "P6\n" WIDTH " " HEIGHT "\n" MAXVAL "\n"      e.g. "P6\n320 200\n7\n"
//   then HEIGHT rows, top to bottom, each of WIDTH pixels, left to right,
//   each pixel red, green, blue: one byte per sample when MAXVAL < 256,
//   else two bytes, most significant first.
//
// Rows of samples below 256 are packed straight into the output's buffer,
// as far as the kernels go, then a pixel at a time.
#include "vornish_internal.h"

#include "kernels/kernels.h"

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

} // namespace

std::size_t vn_pack_byte_samples(const vn_pixel *pixels, int count, unsigned char *bytes,
                                 instruction_set set) {
    const int done = vn_kernels_for(set).pack_samples(pixels, count, bytes);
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
