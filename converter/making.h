// Making a Spectrum picture of an input: an image encoded, a Spectrum
// picture repacked exactly.  What a single conversion and a run over many
// pictures share.
#pragma once

#include "image_input.h"
#include "spectrum512.h"

#include <cstddef>

struct making {
    s512_encode_options encoding; // the kind, and how an image is encoded
    s512_options reading;         // how a Spectrum picture is read
    fit_mode fit;
};

// Why an input was not made into a picture (why is null where it was).
// unfit: the input is a Spectrum picture, read whole, that the kind to
// make cannot hold; otherwise it could not be read.
struct making_failure {
    const char *why;
    bool unfit;
};

// Makes the picture of data[0, size), named name (or null), into out
// (S512_ENCODED_SIZE_MAX bytes), its length into *made.
making_failure make_picture(const unsigned char *data, std::size_t size, const char *name,
                            const making &how, unsigned char *out, std::size_t *made);

// The most bytes the signatures of images take.
constexpr std::size_t image_signature_most = 18;

// Where a Spectrum picture of any kind is wanted (to be shown as an
// image): why data[0, size) is not one, where its bytes start as an
// image's, or null.  (Asked for as uncompressed, any bytes are one.)
const char *not_a_picture(const unsigned char *data, std::size_t size);
