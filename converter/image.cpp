// The formats' names, and a read picture written out, its lines resolved
// into the support layer's rows one at a time.
#include "image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

const char *format_name(output_format format) {
    if (format.picture != S512_AUTO) return s512_kind_name(format.picture);
    return format.image == image_type::png ? "png" : "ppm";
}

output_format format_named(const char *name) {
    if (std::strcmp(name, "ppm") == 0 || std::strcmp(name, "png") == 0)
        return {name[1] == 'n' ? image_type::png : image_type::ppm, S512_AUTO};
    return {image_type::ppm, s512_kind_named(name)};
}

// Lines are resolved into the support layer's rows: the library's
// components are a pixel of them.
static_assert(sizeof(vn_pixel) == 3 * sizeof(std::uint32_t) && offsetof(vn_pixel, red) == 0 &&
                  offsetof(vn_pixel, green) == sizeof(std::uint32_t) &&
                  offsetof(vn_pixel, blue) == 2 * sizeof(std::uint32_t),
              "a pixel of a row is three 32-bit components, red first");

namespace {

void resolve(const void *workspace, int line, vn_pixel *row) {
    // Cannot fail: the picture was read, the line is one of it and the row
    // holds a line of components.
    s512_read_lines(workspace, line, 1, S512_LAYOUT_COMPONENTS, row, S512_WIDTH * sizeof *row);
}

} // namespace

void write_image(const void *workspace, const s512_picture &picture, image_type type,
                 vn_output *output, vn_pixel *row, instruction_set set) {
    const int width = picture.width, height = picture.height;
    const unsigned maxval = picture.info.maxval;
    if (type == image_type::png) {
        // The colours are counted first: a picture of at most 256 is
        // written indexed.
        vn_png *png = vn_start_png(width, height, maxval, set);
        for (int line = 0; line < height; ++line) {
            resolve(workspace, line, row);
            vn_count_png_colours(png, row);
        }
        vn_write_png_header(png, output);
        for (int line = 0; line < height; ++line) {
            resolve(workspace, line, row);
            vn_write_png_row(png, row);
        }
        vn_write_png_end(png);
        return;
    }
    vn_write_pixmap_header(output, width, height, maxval, 0);
    for (int line = 0; line < height; ++line) {
        resolve(workspace, line, row);
        vn_write_pixmap_row(output, row, width, maxval, 0, set);
    }
}
