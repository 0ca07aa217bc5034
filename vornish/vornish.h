// vornish: the small support layer of the image converters.
//
// Every call either succeeds or reports "program: what: why" on standard
// error and ends the process:
//
//   status 0  --help and --version
//   status 1  a stream that cannot be opened, read, written or closed; no memory
//   status 2  a wrong command line (vn_usage)
//
// so a caller never has a result to check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One pixel of a row: samples red, green, blue, each 0 to the image's maxval.
struct vn_pixel {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
};

// What each program that calls vn_init defines about itself: the operands
// it takes after its name, as "[spufile]", shown by --help, and its version,
// shown by --version.
extern const char vn_synopsis[];
extern const char vn_version[];

// Takes the program's name from argv[0] and handles the options common to
// all programs: --help and --version print to standard output and exit 0;
// the first "--" is removed and ends the scan.  Everything else is left in
// argv, and *argc is lowered by what was removed.
void vn_init(int *argc, char **argv);

// Reports "usage: NAME SYNOPSIS" and exits with status 2.
[[noreturn]] void vn_usage(const char *synopsis);

// Opens a file for reading in binary mode; "-" is standard input.
std::FILE *vn_open_read(const char *name);

// Closes an input stream, or flushes, checks and closes standard output.
void vn_close(std::FILE *stream);

// Reads one big-endian 16-bit word (first byte most significant).  The end
// of the input before the word is complete is an error.
void vn_read_be16(std::FILE *stream, std::int16_t *word);

// Writes the header of a raw (P6) PPM image.  Only the raw form exists here:
// a set plain flag is reported as not supported.
void vn_write_pixmap_header(std::FILE *stream, int columns, int rows, std::uint32_t maxval,
                            int plain);

// Allocates a row of columns pixels of pixel_size bytes each.
vn_pixel *vn_alloc_row(int columns, std::size_t pixel_size);

// Writes one row in the form that the header announced: one byte per sample
// below maxval 256, two bytes (most significant first) from 256 to 65535.
void vn_write_pixmap_row(std::FILE *stream, const vn_pixel *row, int columns, std::uint32_t maxval,
                         int plain);
