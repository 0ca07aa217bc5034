// The decoded picture written out, its lines resolved into the support
// layer's rows one at a time.
#include "image.h"

#include "colour_resolution.h"

#include <cstddef>

// Lines are resolved into the support layer's rows.
static_assert(sizeof(vn_pixel) == sizeof(palette_rgb) &&
                  offsetof(vn_pixel, red) == offsetof(palette_rgb, red) &&
                  offsetof(vn_pixel, green) == offsetof(palette_rgb, green) &&
                  offsetof(vn_pixel, blue) == offsetof(palette_rgb, blue),
              "a pixel of a row is laid out as a colour");

void write_image(const spectrum_picture &picture, const s512_info &info, image_format format,
                 vn_output *output, vn_pixel *row, instruction_set set) {
    auto *const colours = reinterpret_cast<palette_rgb *>(row);
    if (format == image_format::png) {
        // The colours are counted first: a picture of at most 256 is
        // written indexed.
        vn_png *png = vn_start_png(picture_width, picture_height, info.maxval, set);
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
        return;
    }
    vn_write_pixmap_header(output, picture_width, picture_height, info.maxval, 0);
    for (int line = 0; line < picture_height; ++line) {
        resolve_line(picture, line, colours, set);
        vn_write_pixmap_row(output, row, picture_width, info.maxval, 0, set);
    }
}
