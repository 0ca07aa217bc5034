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
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// When set, called after a failure in place of its report and the end of
// the process, with the status it would have had.  For harnesses that must
// go on, as a fuzzer: it does not return (it longjmps out of the call).
extern void (*vn_on_failure)(int status);

// Where the compiler can make code for AVX2 beside the baseline's, so
// that a path can choose at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define vn_have_avx2 1
#endif

// Whether the paths that have AVX2 code use it (with MOVBE, which every
// processor with AVX2 has): true when the processor and the system support
// both.  A test clears it to check the baseline code against the same
// results.
extern bool vn_use_avx2;

// One pixel of a row: samples red, green, blue, each 0 to the image's maxval.
struct vn_pixel {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;
};

// One option of a program: --NAME=VALUE or --NAME VALUE, and -L VALUE or
// -LVALUE where it has a letter L.  choices lists the values it takes, as
// "st|ste|auto"; without choices it takes any value.  value holds the
// default until vn_init stores what the command line gives.
struct vn_option {
    const char *name;
    char letter;
    const char *choices;
    const char *value_name; // shown by --help, as "FILE"
    const char *help;       // one line, shown by --help
    const char **value;
};

// What each program that calls vn_init defines about itself: the operands
// it takes after its name, as "[spufile]", shown by --help and in usage
// reports; its version, shown by --version; and its options, ended by an
// entry with a null name.
extern const char vn_synopsis[];
extern const char vn_version[];
extern const vn_option vn_options[];

// Takes the program's name from argv[0] and the options from the command
// line: --help and --version print to standard output and exit 0; the
// program's options are stored and removed; "--" is removed and ends the
// options; "-" alone is an operand.  An unknown option, a missing value or
// a value that is not one of the choices is a usage error.  The operands
// stay in argv, in order, and *argc is lowered by what was removed.
void vn_init(int *argc, char **argv);

// Whether a file name (or null) ends in the extension, as ".png", in any case.
bool vn_has_extension(const char *name, const char *extension);

// Reports "usage: NAME SYNOPSIS" and exits with status 2.
[[noreturn]] void vn_usage(const char *synopsis);

// Opens a file for reading in binary mode; "-" is standard input.
std::FILE *vn_open_read(const char *name);

// Opens the output: "-" is standard output.  A regular file (new, or
// replaced; through a symbolic link to the file it names) is written to a
// temporary file beside it, which vn_close renames over it once complete;
// until then the file keeps its old content, and a failure or SIGINT,
// SIGTERM or SIGHUP removes the temporary file.  Anything else, as a device
// or a FIFO, is written directly.
std::FILE *vn_open_write(const char *name);

// Closes an input stream, leaving a seekable one positioned just after
// what was read; or flushes, checks and closes the output, completing a
// file opened by vn_open_write.
void vn_close(std::FILE *stream);

// The most that vn_peek looks ahead.
constexpr std::size_t vn_peek_limit = 136 * 1024;

// Looks ahead at up to size bytes of the input without consuming them: the
// next reads of the stream return them first.  Looked-at bytes belong to the
// one input being read, until vn_close or reads consume them.  Returns the bytes and sets
// *available to how many there are, fewer than size at the end of input.
const unsigned char *vn_peek(std::FILE *stream, std::size_t size, std::size_t *available);

// Consumes size bytes that vn_peek made available.
void vn_skip(std::FILE *stream, std::size_t size);

// Reads one big-endian 16-bit word (first byte most significant).  The end
// of the input before the word is complete is an error.
void vn_read_be16(std::FILE *stream, std::int16_t *word);

// Reports that the input is not what it should be: "cannot read 'NAME': WHY".
[[noreturn]] void vn_fail_input(std::FILE *stream, const char *why);

// Writes the header of a raw (P6) PPM image.  Only the raw form exists here:
// a set plain flag is reported as not supported.
void vn_write_pixmap_header(std::FILE *stream, int columns, int rows, std::uint32_t maxval,
                            int plain);

// Allocates a row of columns pixels of pixel_size bytes each.
vn_pixel *vn_alloc_row(int columns, std::size_t pixel_size);

// Maps, in one go, the pages of memory that the caller is about to fill,
// leaving what it holds as it is: one system call instead of a page fault
// for each page (on Linux; elsewhere it does nothing).
void vn_prefault(void *memory, std::size_t size);

// Writes one row in the form that the header announced: one byte per sample
// below maxval 256, two bytes (most significant first) from 256 to 65535.
void vn_write_pixmap_row(std::FILE *stream, const vn_pixel *row, int columns, std::uint32_t maxval,
                         int plain);

// PNG output, 8 bits a sample, each sample v of maxval m scaled to
// round(255 v / m).  Every row goes to vn_count_png_colours first, so that
// an image of at most 256 colours is written as an indexed PNG; then the
// header, the rows in the same order, and the end.
void vn_count_png_colours(const vn_pixel *row, int columns, std::uint32_t maxval);
void vn_write_png_header(std::FILE *stream, int columns, int rows, std::uint32_t maxval);
void vn_write_png_row(std::FILE *stream, const vn_pixel *row, int columns, std::uint32_t maxval);
void vn_write_png_end(std::FILE *stream);
