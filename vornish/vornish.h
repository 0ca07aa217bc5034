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
// was opened with vn_open_write removes what was written of it.  The one
// exception is the files of runs over many pictures, whose calls return
// what went wrong, since one picture's failure does not end the run.
//
// The parts: reports (report.cpp) and options (options.cpp, and on Windows
// the command line, arguments_windows.cpp); the input and its look-ahead
// (input.cpp); memory (memory.cpp); the output (output.cpp), whose files
// appear only when complete (output_file_posix.cpp, output_file_windows.cpp);
// PPM (ppm.cpp) and PNG (png.cpp, png_palette.cpp); the files of runs over
// many pictures (files.cpp, files_posix.cpp, files_windows.cpp) and their
// threads and signals (threads_posix.cpp, threads_windows.cpp).
#pragma once

#include "instruction_sets.h"

#include <compare>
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
    const char *value_name; // shown by --help, as "FILE"; null for a flag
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
// line (*argv may be replaced): --help (-h) and --version (-V) print to standard output and exit 0;
// the program's options are stored and removed; "--" is removed and ends the options; "-" alone is
// an operand.  On Windows the arguments are taken from the wide command line, as UTF-8 (so that
// names outside the code page survive), and each operand with * or ? that names files is replaced
// by them, sorted, as a Unix shell expands it.  An unknown option, a missing value or
// a value that is not one of the choices is a usage error.  The operands
// stay in argv, in order, and *argc is lowered by what was removed.
void vn_init(int *argc, char ***argv);

// Whether a file name (or null) ends in the extension, as ".png", in any case.
bool vn_has_extension(const char *name, const char *extension);

// Reports "usage: NAME SYNOPSIS" and exits with status 2.
[[noreturn]] void vn_usage(const char *synopsis);

// Reports "NAME: WHY", then the usage, and exits with status 2.
[[noreturn]] void vn_fail_usage(const char *why);

// Whether the descriptor (0 standard input, 1 standard output) is a terminal.
bool vn_is_terminal(int descriptor);

// Whether the descriptor is a terminal that acts on ANSI escape sequences
// (a Windows console once asked to: it shows them as text until then).
bool vn_shows_escapes(int descriptor);

// Reports "NAME: WHY" and exits 1.
[[noreturn]] void vn_fail(const char *why);

// The program's name, as reports give it.
const char *vn_program_name();

// Reports "NAME: " and the formatted text on one line, as every report is,
// and goes on.
[[gnu::format(printf, 1, 2)]] void vn_warn(const char *format, ...);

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

// The most bytes vn_read_all and vn_read_whole_file take: an input longer
// is refused ("larger than 1 GiB").
constexpr std::size_t vn_whole_limit = std::size_t(1) << 30;

// Reads the rest of the input, consuming it, into memory of its own that
// the caller frees (with std::free), and sets *size.
unsigned char *vn_read_all(vn_input *input, std::size_t *size);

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

// An output held in memory, for a caller that writes the files itself:
// as many as the caller likes, each of one thread at a time.  What was
// written is at vn_memory_bytes until vn_empty_memory starts it afresh.
vn_output *vn_open_memory();
const unsigned char *vn_memory_bytes(vn_output *output, std::size_t *size);
void vn_empty_memory(vn_output *output);
void vn_free_memory(vn_output *output);

// ---------------------------------------------------------------------------
// Files for runs over many pictures (files.cpp): these calls do not end the
// process, since one picture's failure does not end the run; each returns
// 0 or the errno value of what went wrong.  Names are UTF-8 on Windows.

// How much of a path comes before its last component, ready to put a name
// after: "dir/" of "dir/file", nothing of a bare "file" (on Windows also
// after a backslash or a drive's colon).
std::size_t vn_directory_length(const char *path);

// A file's identity: its device and number (on Windows, volume and index).
struct vn_file_id {
    std::uint64_t device;
    std::uint64_t file;
    friend bool operator==(const vn_file_id &, const vn_file_id &) = default;
    friend auto operator<=>(const vn_file_id &, const vn_file_id &) = default;
};

enum vn_file_type { vn_missing, vn_regular, vn_directory, vn_link_to_directory, vn_other };

// What name is, through symbolic links, and its identity; a symbolic link
// to a directory is told apart, so that walks do not follow it.
// vn_missing sets *error to why (ENOENT where nothing is there).
vn_file_type vn_file_status(const char *name, vn_file_id *id, int *error);

// Calls found(context, entry, folder) for each entry of the directory but
// . and ..; folder tells whether the entry may be a folder (or a link to
// one) by what the listing says.  Returns 0 or why it could not be read.
int vn_list_directory(const char *name,
                      void (*found)(void *context, const char *entry, bool folder), void *context);

// Makes the directory and those above it that are missing.
int vn_make_directories(const char *name);

// Reads up to capacity bytes of the file into buffer and sets *size; sets
// *opened to whether it was opened, so that a failure is told as one of
// opening or of reading.  With only_regular (a name a walk found as a
// regular file), a file replaced since by a FIFO or a device is opened
// without waiting and refused, vn_not_regular.
int vn_read_file(const char *name, bool only_regular, unsigned char *buffer, std::size_t capacity,
                 std::size_t *size, bool *opened);

// Reads the whole file as vn_read_file does: into buffer where it fits,
// else into memory of its own (*data; the caller frees it), up to
// vn_whole_limit bytes (EFBIG beyond).  *data is the bytes read.
int vn_read_whole_file(const char *name, bool only_regular, unsigned char *buffer,
                       std::size_t capacity, unsigned char **data, std::size_t *size, bool *opened);

// The temporary files of a run's writers, one slot a writer: removed by
// vn_remove_temporary_files, or when the process ends by a vn_ report.
struct vn_temporary_files;
vn_temporary_files *vn_start_temporary_files(int writers);
// Writes the bytes to a temporary file beside name and renames it over
// name, through writer's slot: name appears only complete.  A new file
// gets the mode a shell's redirection would give it, a replaced one keeps
// its own.  Returns ECANCELED, having written nothing, once the files are
// removed, and vn_refused_kept where name is (through links) one of the
// kept files, kept_count of them sorted; vn_not_regular where name is a
// FIFO or a device.  A name of an open descriptor is written through it.
constexpr int vn_refused_kept = -1;
constexpr int vn_not_regular = -2;
int vn_write_file(vn_temporary_files *files, int writer, const char *name, const void *bytes,
                  std::size_t size, const vn_file_id *kept, std::size_t kept_count);
// Removes every temporary file and lets no writer make another: for a run
// that a signal stops.
void vn_remove_temporary_files(vn_temporary_files *files);

// ---------------------------------------------------------------------------
// Threads and signals (threads_posix.cpp, threads_windows.cpp).

// The processors this process may run on (its affinity), at least 1.
int vn_processors();

// Seconds from some fixed moment, never going back: for rates.
double vn_seconds();

// How many more descriptors the process may open (its limit, less those
// open now).
int vn_descriptor_room();

// How many threads of memory_a_thread bytes each the process's address
// space limit (ulimit -v) leaves room for, their stacks and heaps counted.
int vn_thread_room(std::size_t memory_a_thread);

// Runs work(context, k) for k from 0 to count - 1, each on a thread of its
// own, with the cleanup signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE) blocked
// there.  Where the system starts fewer, the work goes on with those, told
// once in a warning; where it starts none, that is reported and the
// process ends.
struct vn_threads;
vn_threads *vn_start_threads(int count, void (*work)(void *context, int thread), void *context);
// Waits up to milliseconds for every thread to end, less where a cleanup
// signal comes meanwhile (not after one came); true once they all have
// (and are freed).
bool vn_wait_threads(vn_threads *threads, int milliseconds);

// Catches the cleanup signals: from now, vn_caught_signal tells the first
// one that came (0: none yet).  A signal the caller ignores (nohup) stays
// ignored.
void vn_watch_signals();
int vn_caught_signal();
// Ends the process by that signal, as it would have without the catching.
[[noreturn]] void vn_die_by_signal(int signal_number);

// ---------------------------------------------------------------------------
// PPM.

// Writes the header of a raw (P6) PPM image.  Only the raw form exists here:
// a set plain flag is reported as not supported.
void vn_write_pixmap_header(vn_output *output, int columns, int rows, std::uint32_t maxval,
                            int plain);

// Writes one row in the form that the header announced: one byte per sample
// below maxval 256, two bytes (most significant first) from 256 to 65535;
// packed by the caller's code (every code writes the same bytes).
void vn_write_pixmap_row(vn_output *output, const vn_pixel *row, int columns, std::uint32_t maxval,
                         int plain, instruction_set set);

// ---------------------------------------------------------------------------
// PNG, 8 bits a sample, each sample v of maxval m scaled to round(255 v / m).
// Every row goes to vn_count_png_colours first, so that an image of at most
// 256 colours is written as an indexed PNG; then the header, the rows in
// the same order, and the end, which frees the image.  The image's rows are
// reduced by the caller's code (every code writes the same bytes).

struct vn_png;

vn_png *vn_start_png(int columns, int rows, std::uint32_t maxval, instruction_set set);
void vn_count_png_colours(vn_png *png, const vn_pixel *row);
void vn_write_png_header(vn_png *png, vn_output *output);
void vn_write_png_row(vn_png *png, const vn_pixel *row);
void vn_write_png_end(vn_png *png);
