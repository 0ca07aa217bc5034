// The decoded picture written out as a PPM or PNG image: what a single
// conversion and a run over many pictures share.
#pragma once

#include "decoder.h"
#include "vornish.h"

enum class image_format { ppm, png };

// Writes the picture, of maxval info.maxval, to output, resolving each
// line into row (picture_width pixels) as it goes.
void write_image(const spectrum_picture &picture, const s512_info &info, image_format format,
                 vn_output *output, vn_pixel *row, instruction_set set);
