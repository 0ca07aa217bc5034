// The decoding beneath the C interface (spectrum512.cpp): the picture
// decoded into a workspace, whose lines s512_read_lines then resolves.
#pragma once

#include "packed.h"
#include "spectrum512.h"

// The memory a picture is decoded in.
using decoder_workspace = packed_workspace;

// The byte each component value 0..15 of a picture of that maxval is
// written as: itself, or with eight_bit round(255 v / maxval).
void fill_samples(unsigned maxval, bool eight_bit, std::uint8_t sample_of[16]);

// Decodes data[0, size) into workspace.picture, as s512_decode does, and
// fills info; returns 0 or an S512_E_ code.
int decode_picture(const std::uint8_t *data, std::size_t size, const s512_options &options,
                   instruction_set set, s512_info &info, decoder_workspace &workspace);
