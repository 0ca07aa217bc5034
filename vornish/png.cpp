// PNG output through libpng.
//
// A PNG file is an 8-byte signature and then chunks, each a 4-byte length,
// a 4-byte type, the data and a CRC.  The image is written as
//
//   chunk  content
//   IHDR   width, height; an image of at most 256 colours is indexed
//          (colour type 3, bit depth 1, 2, 4 or 8, as few as its colours
//          need), any other is RGB (colour type 2, bit depth 8)
//   sBIT   the bits each component had before scaling: 3 for maxval 7,
//          4 for maxval 15 (written for maxvals of the form 2^n - 1)
//   PLTE   indexed only: the colours, in the order the rows first show them
//   IDAT   the rows, each behind its filter byte (0, none), all deflated
//   IEND
//
// Samples are scaled from 0..maxval to 0..255 as round(255 v / maxval).
#include "png_palette.h"
#include "vornish.h"
#include "vornish_internal.h"

#include <png.h>

#include <cstdlib>

namespace {

// IDAT chunks of 32 KiB: one for most pictures (each further chunk costs 12
// bytes), without a buffer of pages that most pictures never touch.
constexpr std::size_t compression_buffer_size = 32 * 1024;
// Deflate's hash tables at memory level 8 rather than 9: half the memory,
// and no larger a file on any picture measured.
constexpr int deflate_memory_level = 8;

png_structp png = nullptr;
png_infop info = nullptr;
unsigned char *packed_row = nullptr;
bool indexed = false;

extern "C" void write_to_stream(png_structp writer, png_bytep data, png_size_t length) {
    vn_write_bytes(static_cast<std::FILE *>(png_get_io_ptr(writer)), data, length);
}
extern "C" void flush_nothing(png_structp) {}
extern "C" void fail_on_png_error(png_structp, png_const_charp message) {
    vn_fail(message);
}
extern "C" void ignore_png_warning(png_structp, png_const_charp) {}

} // namespace

void vn_write_png_header(std::FILE *stream, int columns, int rows, std::uint32_t maxval) {
    if (columns <= 0 || rows <= 0 || maxval == 0 || maxval > 255)
        vn_fail("cannot write a PNG image of that size or maxval");
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_on_png_error,
                                  ignore_png_warning);
    info = png != nullptr ? png_create_info_struct(png) : nullptr;
    packed_row = static_cast<unsigned char *>(std::malloc(std::size_t(columns) * 3));
    if (info == nullptr || packed_row == nullptr) vn_fail("out of memory");
    png_set_write_fn(png, stream, write_to_stream, flush_nothing);

    const int palette_size = png_palette_size();
    indexed = palette_size > 0;
    png_set_IHDR(png, info, png_uint_32(columns), png_uint_32(rows),
                 indexed ? png_index_bits(palette_size) : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) {
        png_color palette[png_largest_palette];
        for (int i = 0; i < palette_size; ++i)
            palette[i] = {png_palette()[i][0], png_palette()[i][1], png_palette()[i][2]};
        png_set_PLTE(png, info, palette, palette_size);
    }
    if (const int bits = png_significant_bits(maxval)) {
        png_color_8 significant{};
        significant.red = significant.green = significant.blue = png_byte(bits);
        png_set_sBIT(png, info, &significant);
    }
    // A Spectrum row is runs of a few colours whose neighbours are seldom
    // numerically close, so prediction only breaks the runs that deflate
    // finds: unfiltered rows came out smallest, indexed and RGB alike (RGB:
    // 20,588 bytes against 25,881 with libpng's adaptive filtering).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, deflate_memory_level);
    png_set_compression_buffer_size(png, compression_buffer_size);
    // Every index is one of the palette's by construction: libpng need not
    // check each row's.
    png_set_check_for_invalid_index(png, 0);
    png_write_info(png, info);
    if (indexed) png_set_packing(png);
}

void vn_write_png_row(std::FILE *, const vn_pixel *row, int columns, std::uint32_t maxval) {
    unsigned char *out = packed_row;
    if (indexed) {
        for (int x = 0; x < columns; ++x)
            *out++ = png_palette_index(row[x]);
    } else {
        for (int x = 0; x < columns; ++x) {
            *out++ = png_8_bits(row[x].red, maxval);
            *out++ = png_8_bits(row[x].green, maxval);
            *out++ = png_8_bits(row[x].blue, maxval);
        }
    }
    png_write_row(png, packed_row);
}

void vn_write_png_end(std::FILE *) {
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}
