// What the parts of the support layer share and its callers do not see.
#pragma once

#include "instruction_sets.h"
#include "vornish.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int vn_status_failure = 1;
constexpr int vn_status_usage = 2;

// Reports "NAME: " and the formatted text on one line, its control
// characters escaped.
void vn_report(const char *format, std::va_list arguments);

// Reports as vn_report does, removes an unfinished output file, and exits
// with the status.
[[noreturn, gnu::format(printf, 2, 3)]] void vn_report_and_exit(int status, const char *format,
                                                                ...);

// Reports that the output named name (null: standard output) cannot be
// written, for the reason errno gives (0: a write error), and exits 1.
[[noreturn]] void vn_fail_write(const char *name, int error);

// Reports and exits where standard output is the input's file
// (output_file_posix.cpp, output_file_windows.cpp).
void vn_refuse_the_input_as_standard_output();

// Removes the temporary files of vn_start_temporary_files' writers, if
// there are any (when the process ends by a report).
void vn_discard_temporary_files();

// Waits a millisecond or so.
void vn_pause_briefly();

// Whether the file of that device and number (on Windows: volume and file
// index) is the last input's.
bool vn_is_the_input(std::uint64_t device, std::uint64_t file);
// The last input's file, where it was a regular one: false where not.
bool vn_input_identity(vn_file_id *id);

// The input's look-ahead, to lend as scratch memory: null while an input
// is open, since its bytes are still to be read.
unsigned char *vn_lendable_lookahead();

// Memory for an output's encoder, taken from the input's look-ahead while
// no input holds it (its pages, touched by reading the input, then serve
// again instead of fresh ones), else from malloc; null when out of memory.
// Once every block of the look-ahead is freed, it is the input's again.
void *vn_scratch(std::size_t size);
void vn_free_scratch(void *memory);
// Whether blocks lent from the look-ahead are still out: no input may be
// opened then.
bool vn_scratch_lent();

// The output's buffer: where the next size bytes go (it holds at least
// that many, up to vn_output_buffer_size), and then how many were put there.
constexpr std::size_t vn_output_buffer_size = 32 * 1024;
unsigned char *vn_output_room(vn_output *output, std::size_t size);
void vn_output_advance(vn_output *output, std::size_t size);

// Packs count pixels of samples below 256 into bytes, red, green, blue,
// and returns how many bytes that is.  Up to 4 bytes past them may be
// overwritten.
std::size_t vn_pack_byte_samples(const vn_pixel *pixels, int count, unsigned char *bytes,
                                 instruction_set set);

#ifdef _WIN32
// The command line's arguments from its wide form, as UTF-8, with the
// operands' wildcards expanded (arguments_windows.cpp).
void vn_windows_arguments(int *argc, char ***argv);
// A UTF-8 name as the wide one that Windows' calls take: into wide, of
// capacity characters; false when it does not fit or is not UTF-8.
bool vn_wide_name(const char *name, wchar_t *wide, std::size_t capacity);
// The errno value nearest to the system's last error.
int vn_last_error();
// The console the descriptor is, with its mode where mode is not null; null
// where it is none (a file, a pipe, NUL).
void *vn_console(int descriptor, unsigned long *mode);
// The file's identity, and whether it is a file on a disk (not a device):
// false where neither can be told.
bool vn_identity_of(const wchar_t *name, vn_file_id *id, bool *disk);
#endif

// Opens a file as std::fopen does, its name UTF-8 on Windows.
std::FILE *vn_fopen(const char *name, const char *mode);

// Sets the program's name in reports: the last component of argv[0].
void vn_set_program_name(const char *name);
