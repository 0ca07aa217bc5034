// How an image is turned to be seen: the orientation a camera records in
// a JPEG's Exif data, read from the file's bytes (image_orientation.cpp).
#pragma once

#include <cstddef>

// Exif's orientation: how the stored rows and columns are turned to be
// seen, by the row and column stored first.
enum class orientation {
    as_stored = 1,    // row 0 at the top, column 0 at the left
    mirrored = 2,     // row 0 at the top, column 0 at the right
    upside_down = 3,  // row 0 at the bottom, column 0 at the right
    flipped = 4,      // row 0 at the bottom, column 0 at the left
    transposed = 5,   // row 0 at the left, column 0 at the top
    turned_right = 6, // row 0 at the right, column 0 at the top (turn a quarter clockwise)
    transversed = 7,  // row 0 at the right, column 0 at the bottom
    turned_left = 8,  // row 0 at the left, column 0 at the bottom (turn a quarter back)
};

// Whether an image so turned is seen with its width and height exchanged.
inline bool turns_sideways(orientation o) {
    return static_cast<int>(o) >= static_cast<int>(orientation::transposed);
}

// The orientation of the JPEG in data[0, size): the first Exif block's
// (before the image data), as_stored where there is none or it holds no
// valid one.
orientation jpeg_orientation(const unsigned char *data, std::size_t size);
