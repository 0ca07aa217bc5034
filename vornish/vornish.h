// vornish: the small support layer of the image converters.
//
// Every call either succeeds or reports "program: what: why" on standard
// error and ends the process:
//
//   status 0  --help and --version
//   status 1  a stream that cannot be opened, read, written or closed; no
//             memory; damaged input (vn_fail_input)
//   status 2  a wrong command line (vn_usage, or an option vn_init refuses)
//
// so a caller never has a result to check.  A failure after an output file
// was opened with vn_open_write removes what was written of it.
//
// The parts: reports (report.cpp) and options (options.cpp); the input and
// its look-ahead (input.cpp); memory (memory.cpp); the output (output.cpp),
// whose files appear only when complete (output_file_posix.cpp,
// output_file_windows.cpp); PPM (ppm.cpp) and PNG (png.cpp, png_palette.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// One pixel of a row: samples red, green, blue, each 0 to the image's maxval.
struct vn_pixel {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
};

// ---------------------------------------------------------------------------
// Reports and options.

// One option of a program: --NAME=VALUE or --NAME VALUE, and -L VALUE or
// -LVALUE where it has a letter L.  choices lists the values it takes, as
// "st|ste|auto"; without choices it takes any value.  value holds the
// default until vn_init stores what the command line gives.  With any_case,
// a value is taken in any case and stored in lower case.  -h and --help,
// -V and --version are every program's.
struct vn_option {
    const char *name;
    char letter;
    const char *choices;
    const char *value_name; // shown by --help, as "FILE"
    const char *help;       // one line, shown by --help
    const char **value;
    bool any_case;
};

// What each program that calls vn_init defines about itself: the operands
// it takes after its name, as "[spufile]", shown by --help and in usage
// reports; its version, shown by --version; and its options, ended by an
// entry with a null name.
extern const char vn_synopsis[];
extern const char vn_version[];
extern const vn_option vn_options[];

// Takes the program's name from argv[0] and the options from the command
// line: --help (-h) and --version (-V) print to standard output and exit 0; the
// program's options are stored and removed; "--" is removed and ends the
// options; "-" alone is an operand.  An unknown option, a missing value or
// a value that is not one of the choices is a usage error.  The operands
// stay in argv, in order, and *argc is lowered by what was removed.
void vn_init(int *argc, char **argv);

// Whether a file name (or null) ends in the extension, as ".png", in any case.
bool vn_has_extension(const char *name, const char *extension);

// Reports "usage: NAME SYNOPSIS" and exits with status 2.
[[noreturn]] void vn_usage(const char *synopsis);

// Reports "NAME: WHY", then the usage, and exits with status 2.
[[noreturn]] void vn_fail_usage(const char *why);

// Whether the descriptor (0 standard input, 1 standard output) is a terminal.
bool vn_is_terminal(int descriptor);

// Reports "NAME: WHY" and exits 1.
[[noreturn]] void vn_fail(const char *why);

// ---------------------------------------------------------------------------
// The input: one at a time, read through a look-ahead.

struct vn_input;

// Opens a file for reading in binary mode; "-" is standard input.
vn_input *vn_open_read(const char *name);

// The input's file name, or null for standard input.
const char *vn_input_name(const vn_input *input);

// The most that vn_peek looks ahead.
constexpr std::size_t vn_peek_limit = 136 * 1024;

// Looks ahead at up to size bytes of the input without consuming them.
// Returns the bytes and sets *available to how many there are, fewer than
// size at the end of the input.
const unsigned char *vn_peek(vn_input *input, std::size_t size, std::size_t *available);

// Consumes size bytes that vn_peek made available.
void vn_skip(vn_input *input, std::size_t size);

// Reports that the input is not what it should be: "cannot read 'NAME': WHY".
[[noreturn]] void vn_fail_input(const vn_input *input, const char *why);

// Closes the input, leaving a seekable one positioned just after what was
// consumed: the bytes looked at and not consumed are given back.
void vn_close(vn_input *input);

// ---------------------------------------------------------------------------
// Memory.

// Allocates a row of columns pixels of pixel_size bytes each.
vn_pixel *vn_alloc_row(int columns, std::size_t pixel_size);

// Maps, in one go, the pages of memory that the caller is about to fill,
// leaving what it holds as it is: one system call instead of a page fault
// for each page (on Linux; elsewhere it does nothing).
void vn_prefault(void *memory, std::size_t size);

// ---------------------------------------------------------------------------
// The output.

struct vn_output;

// Opens the output: "-" is standard output.  A regular file (new, or
// replaced; through a symbolic link to the file it names) is written to a
// temporary file beside it, which vn_close renames over it once complete;
// until then the file keeps its old content, and a failure or SIGINT,
// SIGTERM or SIGHUP removes the temporary file.  Anything else, as a device
// or a FIFO, is written directly.
vn_output *vn_open_write(const char *name);

// Writes all the bytes or reports the failure.
void vn_write_bytes(vn_output *output, const void *bytes, std::size_t size);

// Flushes, checks and closes the output, completing a file opened by
// vn_open_write.
void vn_close(vn_output *output);

// ---------------------------------------------------------------------------
// PPM.

// Writes the header of a raw (P6) PPM image.  Only the raw form exists here:
// a set plain flag is reported as not supported.
void vn_write_pixmap_header(vn_output *output, int columns, int rows, std::uint32_t maxval,
                            int plain);

// Writes one row in the form that the header announced: one byte per sample
// below maxval 256, two bytes (most significant first) from 256 to 65535.
void vn_write_pixmap_row(vn_output *output, const vn_pixel *row, int columns, std::uint32_t maxval,
                         int plain);

// ---------------------------------------------------------------------------
// PNG, 8 bits a sample, each sample v of maxval m scaled to round(255 v / m).
// Every row goes to vn_count_png_colours first, so that an image of at most
// 256 colours is written as an indexed PNG; then the header, the rows in
// the same order, and the end, which frees the image.

struct vn_png;

vn_png *vn_start_png(int columns, int rows, std::uint32_t maxval);
void vn_count_png_colours(vn_png *png, const vn_pixel *row);
void vn_write_png_header(vn_png *png, vn_output *output);
void vn_write_png_row(vn_png *png, const vn_pixel *row);
void vn_write_png_end(vn_png *png);
