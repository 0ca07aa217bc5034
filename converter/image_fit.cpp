// Images fitted to the Atari's screen, as RGBA in memory, whatever read
// them (the program's image readers, or a browser's).
//
// The Atari showed 320 x 200 pixels in a 4:3 screen, 320 x 240 square
// units, so an image of square pixels is scaled to that screen and each of
// its lines of pixels a fifth taller: contain shows it whole with black
// bars where the shapes differ, cover fills the screen and crops, stretch
// takes the whole image to 320 x 200.  A 320 x 200 image is taken as it
// is, pixel for pixel.  Transparency is put on black in linear light, and
// the resampling (stb_image_resize) is done in linear light too.  An image
// whose orientation turns it is fitted as it is seen.
#include "image_fit.h"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int screen_width = 320, screen_height = 200;
constexpr double screen_units_high = 240; // the 4:3 screen, in the widths of a pixel

double linear_of(unsigned char sample) {
    const double v = sample / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

unsigned char sample_of(double linear) {
    const double v =
        linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<unsigned char>(std::clamp(std::lround(v * 255), 0L, 255L));
}

// Where the pixels of the image as seen are stored: the first's index,
// and the steps to the next across and down.
struct stored_walk {
    std::ptrdiff_t first, across, down;
};

stored_walk walk_of(orientation turned, std::ptrdiff_t width, std::ptrdiff_t height) {
    const std::ptrdiff_t last_row = (height - 1) * width, last_column = width - 1;
    switch (turned) {
    case orientation::as_stored:
        break;
    case orientation::mirrored:
        return {last_column, -1, width};
    case orientation::upside_down:
        return {last_row + last_column, -1, -width};
    case orientation::flipped:
        return {last_row, 1, -width};
    case orientation::transposed:
        return {0, width, 1};
    case orientation::turned_right:
        return {last_row, -width, 1};
    case orientation::transversed:
        return {last_row + last_column, -width, -1};
    case orientation::turned_left:
        return {last_column, width, -1};
    }
    return {0, 1, width};
}

// Each sample put on black at each opacity, made for an opacity when a
// pixel first has it: two powers a sample would make a large translucent
// image take seconds.
struct on_black {
    unsigned char sample[256][256]; // by opacity, then sample
    bool made[256];
};

// The image as seen, seen_width x seen_height, RGBA to RGB on black, in
// linear light: the colours' light times their opacity.
void composite_on_black(const unsigned char *rgba, stored_walk walk, unsigned seen_width,
                        unsigned seen_height, unsigned char *rgb, on_black &table) {
    std::fill(table.made, table.made + 256, false);
    for (unsigned y = 0; y < seen_height; ++y) {
        std::ptrdiff_t at = walk.first + std::ptrdiff_t(y) * walk.down;
        for (unsigned x = 0; x < seen_width; ++x, at += walk.across, rgb += 3) {
            const unsigned char *in = rgba + 4 * at;
            const unsigned opacity = in[3];
            if (opacity == 255) {
                std::memcpy(rgb, in, 3);
                continue;
            }
            unsigned char *shown = table.sample[opacity];
            if (!table.made[opacity]) {
                for (unsigned v = 0; v < 256; ++v)
                    shown[v] =
                        sample_of(linear_of(static_cast<unsigned char>(v)) * opacity / 255.0);
                table.made[opacity] = true;
            }
            for (std::size_t c = 0; c < 3; ++c)
                rgb[c] = shown[in[c]];
        }
    }
}

} // namespace

const char *fit_image(const unsigned char *rgba, unsigned stored_width, unsigned stored_height,
                      orientation turned, fit_mode fit, unsigned char *pixels) {
    const stored_walk walk =
        walk_of(turned, std::ptrdiff_t(stored_width), std::ptrdiff_t(stored_height));
    const bool sideways = turns_sideways(turned);
    const unsigned width = sideways ? stored_height : stored_width;
    const unsigned height = sideways ? stored_width : stored_height;
    auto *table = static_cast<on_black *>(std::malloc(sizeof(on_black)));
    if (table == nullptr) return "out of memory";
    if (width == screen_width && height == screen_height) {
        composite_on_black(rgba, walk, width, height, pixels, *table);
        std::free(table);
        return nullptr;
    }
    auto *rgb = static_cast<unsigned char *>(std::malloc(std::size_t(width) * height * 3));
    if (rgb == nullptr) {
        std::free(table);
        return "out of memory";
    }
    composite_on_black(rgba, walk, width, height, rgb, *table);
    std::free(table);
    std::memset(pixels, 0, std::size_t(screen_width) * screen_height * 3);
    int out_width = screen_width, out_height = screen_height, left = 0, top = 0;
    float s0 = 0, t0 = 0, s1 = 1, t1 = 1;
    const double across = screen_width / double(width), down = screen_units_high / height;
    if (fit == fit_mode::contain) {
        const double scale = std::min(across, down);
        out_width = std::clamp(int(std::lround(width * scale)), 1, screen_width);
        out_height = std::clamp(
            int(std::lround(height * scale * screen_height / screen_units_high)), 1, screen_height);
        left = (screen_width - out_width) / 2;
        top = (screen_height - out_height) / 2;
    } else if (fit == fit_mode::cover) {
        const double scale = std::max(across, down);
        const double shown_width = screen_width / scale / width;
        const double shown_height = screen_units_high / scale / height;
        s0 = float((1 - shown_width) / 2);
        s1 = float((1 + shown_width) / 2);
        t0 = float((1 - shown_height) / 2);
        t1 = float((1 + shown_height) / 2);
    }
    const int resized = stbir_resize_region(
        rgb, int(width), int(height), int(width) * 3,
        pixels + (std::size_t(top) * screen_width + std::size_t(left)) * 3, out_width, out_height,
        screen_width * 3, STBIR_TYPE_UINT8, 3, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
        STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB,
        nullptr, s0, t0, s1, t1);
    std::free(rgb);
    return resized ? nullptr : "out of memory";
}
