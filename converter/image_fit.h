// Images fitted to the Atari's screen (image_fit.cpp): what the program's
// image readers and the viewer page's maker share.
#pragma once

#include "image_orientation.h"

enum class fit_mode { contain, cover, stretch };

// Fits the image of width x height RGBA pixels (8 bits a sample, row by
// row, as stored), turned as its orientation says, into pixels, 320 x 200
// RGB: composited on black where it has transparency, and where it is not
// 320 x 200 as seen fitted to the screen (which showed 320 x 200 in 4:3,
// pixels a fifth taller than wide), resampled in linear light.  Returns
// null, or why it cannot ("out of memory").
const char *fit_image(const unsigned char *rgba, unsigned width, unsigned height,
                      orientation turned, fit_mode fit, unsigned char *pixels);
