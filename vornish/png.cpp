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
//   PLTE   indexed only: the colours, 3 bytes each, in the order the rows
//          first show them
//   IDAT   the zlib stream of the rows, each its filter byte (0, none) and
//          its samples or indices (packed from the most significant bit
//          below 8 bits), in chunks of 32 KiB and a last one of the rest
//   IEND   no data
//
// Samples are scaled from 0..maxval to 0..255 as round(255 v / maxval).
#include "png_palette.h"
#include "vornish.h"
#include "vornish_internal.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr unsigned char png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int indexed_colour = 3;
constexpr int rgb_colour = 2;
constexpr int samples_per_pixel = 3;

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

std::FILE *output = nullptr;
z_stream deflater;
unsigned char *idat = nullptr;
std::size_t idat_used = 0;
unsigned char *packed_row = nullptr; // filter byte, then the row
int index_bits = 0;                  // 0 for RGB

// Deflate's tables, the IDAT chunk and the packed row (like the colours'
// slots) come from the support layer's scratch memory: the pages the input
// was read into.
voidpf scratch_alloc(voidpf, uInt items, uInt size) {
    return vn_scratch(std::size_t(items) * size);
}

void scratch_free(voidpf, voidpf memory) {
    vn_free_scratch(memory);
}

void put_be32(unsigned char *at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

void write_chunk(const char type[4], const unsigned char *data, std::size_t size) {
    unsigned char head[8];
    put_be32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    unsigned char tail[4];
    put_be32(tail, static_cast<std::uint32_t>(crc));
    vn_write_bytes(output, head, sizeof head);
    if (size > 0) vn_write_bytes(output, data, size);
    vn_write_bytes(output, tail, sizeof tail);
}

// Deflates the input that deflater holds, writing each IDAT chunk as it
// fills; Z_FINISH ends the stream and writes the last chunk.
void deflate_rows(int flush) {
    int result = Z_OK;
    do {
        deflater.next_out = idat + idat_used;
        deflater.avail_out = static_cast<uInt>(idat_size - idat_used);
        result = deflate(&deflater, flush);
        if (result == Z_STREAM_ERROR) vn_fail("cannot compress the PNG image");
        idat_used = idat_size - deflater.avail_out;
        if (idat_used == idat_size) {
            write_chunk("IDAT", idat, idat_size);
            idat_used = 0;
        }
    } while (flush == Z_FINISH ? result != Z_STREAM_END : deflater.avail_in > 0);
    if (flush == Z_FINISH && idat_used > 0) write_chunk("IDAT", idat, idat_used);
}

} // namespace

void vn_write_png_header(std::FILE *stream, int columns, int rows, std::uint32_t maxval) {
    if (columns <= 0 || rows <= 0 || maxval == 0 || maxval > 255)
        vn_fail("cannot write a PNG image of that size or maxval");
    output = stream;
    const int palette_size = png_palette_size();
    index_bits = palette_size > 0 ? png_index_bits(palette_size) : 0;
    deflater.zalloc = scratch_alloc;
    deflater.zfree = scratch_free;
    deflater.opaque = nullptr;
    // The IDAT chunk last: a small image leaves the end of it, and so the
    // fewest pages, untouched.
    if (deflateInit2(&deflater, deflate_level, Z_DEFLATED, deflate_window_bits,
                     deflate_memory_level, Z_DEFAULT_STRATEGY) != Z_OK ||
        (packed_row = static_cast<unsigned char *>(
             vn_scratch(1 + std::size_t(columns) * samples_per_pixel))) == nullptr ||
        (idat = static_cast<unsigned char *>(vn_scratch(idat_size))) == nullptr)
        vn_fail("out of memory");

    vn_write_bytes(stream, png_signature, sizeof png_signature);
    unsigned char header[13] = {};
    put_be32(header, std::uint32_t(columns));
    put_be32(header + 4, std::uint32_t(rows));
    header[8] = static_cast<unsigned char>(index_bits > 0 ? index_bits : 8);
    header[9] = index_bits > 0 ? indexed_colour : rgb_colour;
    write_chunk("IHDR", header, sizeof header);
    if (const int bits = png_significant_bits(maxval)) {
        const unsigned char significant[samples_per_pixel] = {static_cast<unsigned char>(bits),
                                                              static_cast<unsigned char>(bits),
                                                              static_cast<unsigned char>(bits)};
        write_chunk("sBIT", significant, sizeof significant);
    }
    if (index_bits > 0)
        write_chunk("PLTE", png_palette()[0], std::size_t(palette_size) * samples_per_pixel);
}

// A Spectrum row is runs of a few colours whose neighbours are seldom
// numerically close, so prediction only breaks the runs that deflate finds:
// unfiltered rows came out smallest, indexed and RGB alike (RGB: 20,588
// bytes against 25,881 with adaptive filtering).
void vn_write_png_row(std::FILE *, const vn_pixel *row, int columns, std::uint32_t maxval) {
    unsigned char *out = packed_row;
    *out++ = 0; // no filter
    if (index_bits > 0) {
        png_palette_indices(row, columns, out);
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
    deflater.next_in = packed_row;
    deflater.avail_in = static_cast<uInt>(out - packed_row);
    deflate_rows(Z_NO_FLUSH);
}

void vn_write_png_end(std::FILE *) {
    deflate_rows(Z_FINISH);
    write_chunk("IEND", nullptr, 0);
    deflateEnd(&deflater);
    png_forget_colours();
    vn_free_scratch(idat);
    vn_free_scratch(packed_row);
    idat = packed_row = nullptr;
    idat_used = 0;
}
