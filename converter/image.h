// The decoded picture written out as a PPM or PNG image: what a single
// conversion and a run over many pictures share.
#pragma once

#include "decoder.h"
#include "vornish.h"

// What an output is: an image, or a Spectrum picture made.
enum class image_format { ppm, png, spu, spc, sps };

inline bool is_picture_format(image_format format) {
    return format == image_format::spu || format == image_format::spc ||
           format == image_format::sps;
}

// Each format's name, which is also its files' extension after the dot.
constexpr image_format image_formats[] = {image_format::ppm, image_format::png, image_format::spu,
                                          image_format::spc, image_format::sps};
inline const char *format_name(image_format format) {
    constexpr const char *names[] = {"ppm", "png", "spu", "spc", "sps"};
    return names[int(format)];
}

// Writes the picture, of maxval info.maxval, to output, resolving each
// line into row (picture_width pixels) as it goes.
void write_image(const spectrum_picture &picture, const s512_info &info, image_format format,
                 vn_output *output, vn_pixel *row, instruction_set set);
