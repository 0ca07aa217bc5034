// Images read to make pictures from: PNG, JPEG and the Netpbm formats
// (PBM, PGM, PPM, PAM), told from their bytes, fitted to the Atari's
// screen.
#pragma once

#include "image_fit.h"

#include <cstddef>
#include <cstring>

// The most pixels an image may have: its header is refused above this,
// before any memory is taken for it.
constexpr unsigned long long most_image_pixels = 1ull << 28;
constexpr const char image_too_large[] = "image too large: more than 268,435,456 pixels";

inline bool is_png(const unsigned char *data, std::size_t size) {
    constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= sizeof signature && std::memcmp(data, signature, sizeof signature) == 0;
}

inline bool is_jpeg(const unsigned char *data, std::size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// P1 to P7 and the white space that ends the magic number.
inline bool is_netpbm(const unsigned char *data, std::size_t size) {
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7' &&
           (data[2] == ' ' || data[2] == '\t' || data[2] == '\r' || data[2] == '\n');
}

// Whether data starts as an image of a format read here does.
inline bool is_image(const unsigned char *data, std::size_t size) {
    return is_png(data, size) || is_jpeg(data, size) || is_netpbm(data, size);
}

// The formats this build reads, in words: "PNG, JPEG and Netpbm".
const char *images_read();

// Whether a file's name is one of an image this build reads (.png, .jpg,
// .jpeg; .pbm, .pgm, .ppm, .pnm, .pam where Netpbm's are read; any case):
// how a folder's images are found, which are then told from their bytes.
bool is_image_name(const char *name);

// Reads the image in data[0, size) into pixels, 320 x 200 RGB, 8 bits a
// sample, row by row: composited on black where it has transparency, and
// where it is not 320 x 200 fitted to the screen (which showed 320 x 200
// in 4:3, pixels a fifth taller than wide), resampled in linear light.
// Returns null, or why it cannot be read.  Safe on several threads at once.
// (image_input.cpp; image_input_windows.cpp on Windows, by the system's
// decoders; image_input_none.cpp in a build without the readers.)
const char *read_image(const unsigned char *data, std::size_t size, fit_mode fit,
                       unsigned char *pixels);
