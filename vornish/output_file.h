// What the output files of every system share (output_file.cpp), and the
// state a signal handler must see.
#pragma once

#include "vornish.h"

#include <csignal>
#include <cstddef>
#include <cstdio>

constexpr std::size_t vn_path_size = 4096;

// While the image goes to a temporary file, temporary_path names it: on
// Windows beside target_path, what it becomes; on POSIX systems in the
// folder temporary_folder is open on (the target is the output_target's).
extern char vn_target_path[vn_path_size];
extern char vn_temporary_path[vn_path_size];
extern int vn_temporary_folder;
extern volatile std::sig_atomic_t vn_temporary_exists;

// Puts the first prefix_length bytes of prefix (which may be path itself)
// and then name into path, or reports the output name too long.
void vn_join_path(char *path, const char *prefix, std::size_t prefix_length, const char *name,
                  const char *output_name);

// Opens name directly, truncating it, or reports why not.
std::FILE *vn_open_directly(const char *name);

// The signals that remove the temporary file and end the process: SIGINT,
// SIGTERM and, where there are, SIGHUP and SIGPIPE (a reader of standard
// output or error that went away).
#ifdef SIGHUP
constexpr int vn_cleanup_signal_count = 4;
#else
constexpr int vn_cleanup_signal_count = 2;
#endif
extern const int vn_cleanup_signals[vn_cleanup_signal_count];

// Catches the cleanup signals to remove the temporary file and end by the
// signal; a signal the caller ignores (nohup) stays ignored.
void vn_catch_cleanup_signals();
