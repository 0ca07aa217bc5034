// spuconv: converts an Atari Spectrum picture, uncompressed, compressed or
// smooshed, to a raw PPM or a PNG image.
#include "colour_resolution.h"
#include "decoder.h"
#include "vornish.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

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

extern const char vn_synopsis[] = "[options] [spufile]";
extern const char vn_version[] = SPUCONV_VERSION;
extern const vn_option vn_options[] = {
    {"from", '\0', "auto|spu|spc|sps", "KIND",
     "the kind to read: spu, spc, sps, or auto (the default) from its bytes", &from, false},
    {"palette", '\0', "st|ste|auto", "READING",
     "palette words as the st (3 bits, the default), the ste (4 bits), or auto", &palette, false},
    {"output", 'o', nullptr, "FILE",
     "write to FILE, which appears only when complete; - is standard output", &output_name, false},
    {"to", '\0', "ppm|png", "FORMAT", "ppm or png (default: png for a FILE ending in .png)", &to,
     true},
    {},
};

namespace {

// The picture, decoded in place, and the row its lines are resolved into:
// held until the process ends.
decoder_workspace workspace;
vn_pixel *row = nullptr;
static_assert(packed_header_size + 2 * packed_length_cap <= vn_peek_limit,
              "the support layer looks ahead at a whole packed picture at the cap");

// Lines are resolved into the support layer's rows.
static_assert(sizeof(vn_pixel) == sizeof(palette_rgb) &&
                  offsetof(vn_pixel, red) == offsetof(palette_rgb, red) &&
                  offsetof(vn_pixel, green) == offsetof(palette_rgb, green) &&
                  offsetof(vn_pixel, blue) == offsetof(palette_rgb, blue),
              "a pixel of a row is laid out as a colour");

bool is(const char *value, const char *choice) {
    return std::strcmp(value, choice) == 0;
}

s512_options options_asked(const vn_input *input) {
    s512_options options{};
    options.kind = is(from, "spu")   ? S512_SPU
                   : is(from, "spc") ? S512_SPC
                   : is(from, "sps") ? S512_SPS
                                     : S512_AUTO;
    options.palette = is(palette, "ste")    ? S512_STE
                      : is(palette, "auto") ? S512_PALETTE_AUTO
                                            : S512_ST;
    options.name = vn_input_name(input);
    return options;
}

// The format: --to's, else PNG for a name ending in .png, else PPM; a name
// that ends in an image format of another kind is refused.
bool writes_png() {
    if (to != nullptr) return is(to, "png");
    for (const char *other : {".jpg", ".jpeg", ".gif", ".bmp", ".tif", ".tiff", ".webp"})
        if (vn_has_extension(output_name, other)) {
            char why[4200];
            std::snprintf(why, sizeof why,
                          "cannot write '%s': the formats written are PPM and PNG (.ppm, .png, "
                          "or --to=ppm|png)",
                          output_name);
            vn_fail_usage(why);
        }
    return vn_has_extension(output_name, ".png");
}

// Reads what the picture needs, and no more, and decodes it.
s512_info read_picture(vn_input *input, instruction_set set) {
    const s512_options options = options_asked(input);
    s512_info info{};
    std::size_t available = 0;
    const unsigned char *data = vn_peek(input, 0, &available);
    for (;;) {
        const int result = decode_picture(data, available, options, set, info, workspace);
        if (result == 0) break;
        const std::size_t had = available;
        if (info.wanted > had) data = vn_peek(input, info.wanted, &available);
        if (available == had) vn_fail_input(input, s512_error_text(result));
    }
    vn_skip(input, info.used);
    return info;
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
    // No picture named, and none coming: the usage, not a silent wait.
    if (argc == 1 && vn_is_terminal(0)) vn_usage(vn_synopsis);
    const bool png = writes_png();
    vn_input *input = vn_open_read(argc == 2 ? argv[1] : "-");

    // Every page of the picture is written: one call maps its pages, which
    // fault by fault cost a twentieth of the whole run.
    vn_prefault(&workspace.picture, sizeof workspace.picture);
    const instruction_set set = fastest_instruction_set();
    const s512_info info = read_picture(input, set);
    vn_close(input);

    const spectrum_picture &picture = workspace.picture;
    vn_output *output = vn_open_write(output_name);
    row = vn_alloc_row(picture_width, sizeof(vn_pixel));
    auto *const colours = reinterpret_cast<palette_rgb *>(row);
    if (png) {
        vn_png *png = vn_start_png(picture_width, picture_height, info.maxval);
        for (int line = 0; line < picture_height; ++line) {
            resolve_line(picture, line, colours, set);
            vn_count_png_colours(png, row);
        }
        vn_write_png_header(png, output);
        for (int line = 0; line < picture_height; ++line) {
            resolve_line(picture, line, colours, set);
            vn_write_png_row(png, row);
        }
        vn_write_png_end(png);
    } else {
        vn_write_pixmap_header(output, picture_width, picture_height, info.maxval, 0);
        for (int line = 0; line < picture_height; ++line) {
            resolve_line(picture, line, colours, set);
            vn_write_pixmap_row(output, row, picture_width, info.maxval, 0);
        }
    }
    vn_close(output);
    return 0;
}
