// spuconv: converts an Atari Spectrum picture, uncompressed, compressed or
// smooshed, to a raw PPM or a PNG image.
#include "colour_resolution.h"
#include "packed_picture.h"
#include "spectrum_picture.h"
#include "vornish.h"

#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#endif

namespace {
const char *from = "auto";
const char *palette = "st";
const char *output_name = "-";
const char *to = nullptr;
} // namespace

extern const char vn_synopsis[] = "[spufile]";
extern const char vn_version[] = SPUCONV_VERSION;
extern const vn_option vn_options[] = {
    {"from", '\0', "auto|spu|spc|sps", "KIND",
     "the kind to read: spu, spc, sps, or auto (the default) from its bytes", &from},
    {"palette", '\0', "st|ste|auto", "READING",
     "palette words as the st (3 bits, the default), the ste (4 bits), or auto", &palette},
    {"output", 'o', nullptr, "FILE",
     "write to FILE, which appears only when complete; - is standard output", &output_name},
    {"to", '\0', "ppm|png", "FORMAT", "ppm or png (default: png for a FILE ending in .png)", &to},
    {},
};

namespace {

spectrum_picture picture;

bool is(const char *value, const char *choice) {
    return std::strcmp(value, choice) == 0;
}

picture_kind kind_to_read() {
    return is(from, "spu")   ? picture_kind::uncompressed
           : is(from, "spc") ? picture_kind::compressed
           : is(from, "sps") ? picture_kind::smooshed
                             : picture_kind::automatic;
}

palette_reading reading_to_use() {
    return is(palette, "ste")    ? palette_reading::ste
           : is(palette, "auto") ? palette_reading::automatic
                                 : palette_reading::st;
}

bool writes_png() {
    if (to != nullptr) return is(to, "png");
    return vn_has_extension(output_name, ".png");
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // Pictures and images are bytes: no newline or end-of-file translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _fmode = _O_BINARY;
#endif
    vn_init(&argc, argv);
    if (argc > 2) vn_usage(vn_synopsis);
    std::FILE *input = argc == 2 ? vn_open_read(argv[1]) : stdin;

    // Every page of the picture is written: one call maps its 37 pages,
    // which fault by fault cost a twentieth of the whole run.
    vn_prefault(&picture, sizeof picture);
    read_picture(input, argc == 2 ? argv[1] : nullptr, kind_to_read(), reading_to_use(), picture);
    vn_close(input);

    std::FILE *output = vn_open_write(output_name);
    // Like the picture, the row is held until the process ends.
    vn_pixel *const row = vn_alloc_row(picture_width, sizeof(vn_pixel));
    const std::uint32_t maxval = picture.maxval;
    if (writes_png()) {
        for (int line = 0; line < picture_height; ++line) {
            resolve_line(picture, line, row);
            vn_count_png_colours(row, picture_width, maxval);
        }
        vn_write_png_header(output, picture_width, picture_height, maxval);
        for (int line = 0; line < picture_height; ++line) {
            resolve_line(picture, line, row);
            vn_write_png_row(output, row, picture_width, maxval);
        }
        vn_write_png_end(output);
    } else {
        vn_write_pixmap_header(output, picture_width, picture_height, maxval, 0);
        for (int line = 0; line < picture_height; ++line) {
            resolve_line(picture, line, row);
            vn_write_pixmap_row(output, row, picture_width, maxval, 0);
        }
    }
    vn_close(output);
    return 0;
}
