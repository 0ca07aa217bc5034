// PNG output: the chunks written here, the image data deflated by zlib.
//
// A PNG file is an 8-byte signature and then chunks:
//
//   offset  size  content
//   0       4     length of the data, big-endian
//   4       4     type, four letters
//   8       n     data
//   8 + n   4     CRC-32 of type and data, big-endian
//
// The image is written as
//
//   chunk  content
//   IHDR   width (4 bytes), height (4), bit depth, colour type, then 0, 0, 0
//          (deflate, adaptive filtering, no interlace): an image of at most
//          256 colours is indexed (colour type 3, bit depth 1, 2, 4 or 8,
//          as few as its colours need), any other is RGB (colour type 2,
//          bit depth 8)
//   sBIT   the bits each component had before scaling, red, green, blue:
//          3 for maxval 7, 4 for maxval 15 (for maxvals of the form 2^n - 1)
//   pHYs   the pixels' aspect: 6 pixels a unit across, 5 down, the unit
//          unknown (0): the Atari's 320 x 200 filled a 4:3 screen, so its
//          pixels were a fifth taller than wide
//   PLTE   indexed only: the colours, 3 bytes each, in the order the rows
//          first show them
//   IDAT   the zlib stream of the rows, each its filter byte (0, none) and
//          its samples or indices (packed from the most significant bit
//          below 8 bits), in chunks of 32 KiB and a last one of the rest
//   IEND   no data
//
// Samples are scaled from 0..maxval to 0..255 as round(255 v / maxval).
#include "byte_order.h"
#include "png_palette.h"
#include "vornish_internal.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace {

constexpr unsigned char png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int indexed_colour = 3;
constexpr int rgb_colour = 2;
constexpr int samples_per_pixel = 3;
// The pixels' aspect, a fifth taller than wide, for every image this layer
// writes: its programs convert Atari pictures of 320 x 200 shown on 4:3.
constexpr std::uint32_t pixels_across = 6, pixels_down = 5;

// IDAT chunks of 32 KiB: one for most pictures (each further chunk costs 12
// bytes), without a buffer of pages that most pictures never touch.
constexpr std::size_t idat_size = 32 * 1024;
// Deflate at level 9 with a 2 KiB window (six indexed rows, two RGB ones)
// and memory level 5 (blocks of 2,048 symbols): 24 KiB of tables instead of
// 256.  Against a 32 KiB window at memory level 8, on the example pictures:
// indexed files 2 to 3 % smaller (the shorter blocks fit each part of a
// picture better), an RGB one 3.5 % larger, and deflate 44 % (indexed) to
// 66 % (RGB) fewer instructions.  Larger windows at memory level 5 gave
// larger indexed files; a 1 KiB one smaller ones, but RGB half again as
// large.
constexpr int deflate_level = 9;
constexpr int deflate_window_bits = 11;
constexpr int deflate_memory_level = 5;

} // namespace

// An image on its way out: its colours, then the deflater and its chunk.
struct vn_png {
    int columns;
    int rows;
    std::uint32_t maxval;
    instruction_set set; // of the colours' kernels
    png_colours colours;
    vn_output *output = nullptr;
    z_stream deflater{};
    unsigned char *idat = nullptr;
    std::size_t idat_used = 0;
    unsigned char *packed_row = nullptr; // filter byte, then the row
    int index_bits = 0;                  // 0 for RGB
};

namespace {

// Deflate's tables, the IDAT chunk and the packed row (like the colours'
// slots) come from the support layer's scratch memory: the pages the input
// was read into.
voidpf scratch_alloc(voidpf, uInt items, uInt size) {
    return vn_scratch(std::size_t(items) * size);
}

void scratch_free(voidpf, voidpf memory) {
    vn_free_scratch(memory);
}

void write_chunk(vn_output *output, const char type[4], const unsigned char *data,
                 std::size_t size) {
    unsigned char head[8];
    store_be32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    unsigned char tail[4];
    store_be32(tail, static_cast<std::uint32_t>(crc));
    vn_write_bytes(output, head, sizeof head);
    if (size > 0) vn_write_bytes(output, data, size);
    vn_write_bytes(output, tail, sizeof tail);
}

// Deflates the input that deflater holds, writing each IDAT chunk as it
// fills; Z_FINISH ends the stream and writes the last chunk.
void deflate_rows(vn_png &png, int flush) {
    int result = Z_OK;
    do {
        png.deflater.next_out = png.idat + png.idat_used;
        png.deflater.avail_out = static_cast<uInt>(idat_size - png.idat_used);
        result = deflate(&png.deflater, flush);
        if (result == Z_STREAM_ERROR) vn_fail("cannot compress the PNG image");
        png.idat_used = idat_size - png.deflater.avail_out;
        if (png.idat_used == idat_size) {
            write_chunk(png.output, "IDAT", png.idat, idat_size);
            png.idat_used = 0;
        }
    } while (flush == Z_FINISH ? result != Z_STREAM_END : png.deflater.avail_in > 0);
    if (flush == Z_FINISH && png.idat_used > 0)
        write_chunk(png.output, "IDAT", png.idat, png.idat_used);
}

} // namespace

vn_png *vn_start_png(int columns, int rows, std::uint32_t maxval, instruction_set set) {
    if (columns <= 0 || rows <= 0 || maxval == 0 || maxval > 255 ||
        std::size_t(columns) > (SIZE_MAX - 1) / samples_per_pixel)
        vn_fail("cannot write a PNG image of that size or maxval");
    void *memory = vn_scratch(sizeof(vn_png));
    if (memory == nullptr) vn_fail("out of memory");
    return new (memory) vn_png{columns, rows, maxval, set, {}};
}

void vn_count_png_colours(vn_png *png, const vn_pixel *row) {
    png_count_colours(png->colours, row, png->columns, png->maxval, png->set);
}

void vn_write_png_header(vn_png *png, vn_output *output) {
    png->output = output;
    const int palette_size = png_palette_size(png->colours);
    png->index_bits = palette_size > 0 ? png_index_bits(palette_size) : 0;
    png->deflater.zalloc = scratch_alloc;
    png->deflater.zfree = scratch_free;
    png->deflater.opaque = nullptr;
    // The IDAT chunk last: a small image leaves the end of it, and so the
    // fewest pages, untouched.
    if (deflateInit2(&png->deflater, deflate_level, Z_DEFLATED, deflate_window_bits,
                     deflate_memory_level, Z_DEFAULT_STRATEGY) != Z_OK ||
        (png->packed_row = static_cast<unsigned char *>(
             vn_scratch(1 + std::size_t(png->columns) * samples_per_pixel))) == nullptr ||
        (png->idat = static_cast<unsigned char *>(vn_scratch(idat_size))) == nullptr)
        vn_fail("out of memory");

    vn_write_bytes(output, png_signature, sizeof png_signature);
    unsigned char header[13] = {};
    store_be32(header, std::uint32_t(png->columns));
    store_be32(header + 4, std::uint32_t(png->rows));
    header[8] = static_cast<unsigned char>(png->index_bits > 0 ? png->index_bits : 8);
    header[9] = png->index_bits > 0 ? indexed_colour : rgb_colour;
    write_chunk(output, "IHDR", header, sizeof header);
    if (const int bits = png_significant_bits(png->maxval)) {
        const unsigned char significant[samples_per_pixel] = {static_cast<unsigned char>(bits),
                                                              static_cast<unsigned char>(bits),
                                                              static_cast<unsigned char>(bits)};
        write_chunk(output, "sBIT", significant, sizeof significant);
    }
    unsigned char aspect[9] = {};
    store_be32(aspect, pixels_across);
    store_be32(aspect + 4, pixels_down);
    write_chunk(output, "pHYs", aspect, sizeof aspect);
    if (png->index_bits > 0)
        write_chunk(output, "PLTE", png->colours.palette[0],
                    std::size_t(palette_size) * samples_per_pixel);
}

// A Spectrum row is runs of a few colours whose neighbours are seldom
// numerically close, so prediction only breaks the runs that deflate finds:
// unfiltered rows came out smallest, indexed and RGB alike (RGB: 20,588
// bytes against 25,881 with adaptive filtering).
void vn_write_png_row(vn_png *png, const vn_pixel *row) {
    const int columns = png->columns, index_bits = png->index_bits;
    const std::uint32_t maxval = png->maxval;
    unsigned char *out = png->packed_row;
    *out++ = 0; // no filter
    if (index_bits > 0) {
        png_palette_indices(png->colours, row, columns, out, png->set);
        if (index_bits < 8) {
            // The leftmost pixel in the most significant bits of each byte,
            // packed in place: byte i is written over indices already read.
            const int per_byte = 8 / index_bits;
            for (int x = 0; x < columns; x += per_byte) {
                unsigned byte = 0;
                for (int k = 0; k < per_byte; ++k)
                    byte = byte << index_bits | (x + k < columns ? out[x + k] : 0u);
                out[x / per_byte] = static_cast<unsigned char>(byte);
            }
            out += (columns + per_byte - 1) / per_byte;
        } else {
            out += columns;
        }
    } else {
        for (int x = 0; x < columns; ++x) {
            *out++ = png_8_bits(row[x].red, maxval);
            *out++ = png_8_bits(row[x].green, maxval);
            *out++ = png_8_bits(row[x].blue, maxval);
        }
    }
    png->deflater.next_in = png->packed_row;
    png->deflater.avail_in = static_cast<uInt>(out - png->packed_row);
    deflate_rows(*png, Z_NO_FLUSH);
}

void vn_write_png_end(vn_png *png) {
    deflate_rows(*png, Z_FINISH);
    write_chunk(png->output, "IEND", nullptr, 0);
    deflateEnd(&png->deflater);
    png_forget_colours(png->colours);
    vn_free_scratch(png->idat);
    vn_free_scratch(png->packed_row);
    png->~vn_png();
    vn_free_scratch(png);
}
