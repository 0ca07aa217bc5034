// What the parts of the support layer share and its callers do not see.
#pragma once

#include <cstddef>
#include <cstdio>

// Reports that the output cannot be written, for the reason errno gives
// (0: a write error), and exits 1.
[[noreturn]] void vn_fail_output(std::FILE *stream, int error);

// Writes all the bytes or reports the failure.
void vn_write_bytes(std::FILE *stream, const void *bytes, std::size_t size);

// Packs count pixels of samples below 256 into bytes, red, green, blue,
// and returns how many bytes that is.  Up to 4 bytes past them may be
// overwritten.
std::size_t vn_pack_byte_samples(const struct vn_pixel *pixels, int count, unsigned char *bytes);

// Reports "NAME: WHY" and exits 1.
[[noreturn]] void vn_fail(const char *why);

// Memory for an output's encoder, taken from the input's look-ahead while
// no input holds it (its pages, touched by reading the input, then serve
// again instead of fresh ones), else from malloc; null when out of memory.
// Once every block of the look-ahead is freed, it is the input's again.
void *vn_scratch(std::size_t size);
void vn_free_scratch(void *memory);
