// What the output files of every system share (output_file.cpp): the size
// of a path, and the signals that remove a single picture's temporary file.
#pragma once

#include "vornish.h"

#include <csignal>
#include <cstddef>

constexpr std::size_t vn_path_size = 4096;

// The signals that remove the temporary file and end the process: SIGINT,
// SIGTERM and, where there are, SIGHUP and SIGPIPE (a reader of standard
// output or error that went away), or on Windows SIGBREAK (Ctrl+Break,
// which a console sends apart from Ctrl+C).
#if defined(SIGHUP)
constexpr int vn_cleanup_signal_count = 4;
#elif defined(SIGBREAK)
constexpr int vn_cleanup_signal_count = 3;
#else
constexpr int vn_cleanup_signal_count = 2;
#endif
extern const int vn_cleanup_signals[vn_cleanup_signal_count];

// Catches the cleanup signals to remove the temporary file and end by the
// signal; a signal the caller ignores (nohup) stays ignored.
void vn_catch_cleanup_signals();
