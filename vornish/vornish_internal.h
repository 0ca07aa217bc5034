// What the parts of the support layer share and its callers do not see.
#pragma once

#include <cstddef>
#include <cstdio>

// Reports that the output cannot be written, for the reason errno gives
// (0: a write error), and exits 1.
[[noreturn]] void vn_fail_output(std::FILE *stream, int error);

// Writes all the bytes or reports the failure.
void vn_write_bytes(std::FILE *stream, const void *bytes, std::size_t size);

// Reports "NAME: WHY" and exits 1.
[[noreturn]] void vn_fail(const char *why);
