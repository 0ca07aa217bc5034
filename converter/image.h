// The formats the program writes, and a picture read into the library's
// workspace written out as a PPM or PNG image: what a single conversion and
// a run over many pictures share.
#pragma once

#include "spectrum512.h"
#include "vornish.h"

// What an output is: a PPM or PNG image, or a picture of one of the
// library's kinds.
enum class image_type { ppm, png };
struct output_format {
    image_type image;  // an image's type
    s512_kind picture; // the kind of picture made, or S512_AUTO for an image
};

inline bool is_picture_format(output_format format) {
    return format.picture != S512_AUTO;
}

// The format's name, which is also its files' extension after the dot.
const char *format_name(output_format format);

// The format of that name: "ppm", "png", or a kind's (--to's choices).
output_format format_named(const char *name);

// Writes the picture that s512_read read into workspace, of maxval
// picture.info.maxval, to output, resolving each line into row (S512_WIDTH
// pixels) as it goes.
void write_image(const void *workspace, const s512_picture &picture, image_type type,
                 vn_output *output, vn_pixel *row, instruction_set set);
