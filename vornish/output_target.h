// Where an output's name leads, on POSIX systems, and the files that
// appear there only when complete: what writing one picture and writing
// many share (output_target_posix.cpp).
//
// The name is looked up by the kernel, one symbolic link at a time: each
// folder is opened by it, and each link is followed only where the kernel
// would follow it for a shell's redirection (so fs.protected_symlinks
// refuses a link planted in a shared folder, as it refuses "> name"), then
// the file is made, replaced and named relative to the folder it is in.
// A name of an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
// /proc/PID/fd/N) is written through that descriptor, never replaced.
#pragma once

#include "output_file.h"

#include <sys/stat.h>

struct vn_output_target {
    int folder = -1;         // the folder the file is or will be in (a descriptor)
    char name[vn_path_size]; // the file's name in that folder
    bool exists = false;
    struct stat status {}; // the file's, where it exists (a descriptor's file's)
    int descriptor = -1;   // what a descriptor's name stands for: a copy of it, or
                           // the file another process has open, opened to append
};

// Whether two files' statuses are of one file.
inline bool vn_same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Finds where name leads: 0, or the errno value of why it cannot be
// written there.  The caller releases the target in either case.
int vn_find_output_target(const char *name, vn_output_target &target);
void vn_release_output_target(vn_output_target &target);

// Whether a file without a name can be made in the target's folder and
// named later (O_TMPFILE, named through /proc): then no temporary name is
// ever seen, and nothing is left to remove if the process dies.
// Returns the descriptor, or -1 where that cannot be done.
int vn_open_unnamed(const vn_output_target &target, unsigned mode);
// Names an unnamed file: 0, or errno (EEXIST where another program has
// made the file meanwhile).
int vn_name_unnamed(int descriptor, const vn_output_target &target);

// Makes a new file in the target's folder under a free temporary name
// ".spuconv-XXXXXX", put into temporary: its descriptor, or -1 and errno.
constexpr std::size_t vn_temporary_name_size = 16;
int vn_open_temporary(const vn_output_target &target, char (&temporary)[vn_temporary_name_size]);

// Gives the new file (a descriptor) what a replaced one had: its mode, and
// its owner and group where the system lets the caller give them (else
// the group alone, so that a group-writable file stays writable by its
// group); a new file gets new_mode.  0 or errno.
int vn_give_attributes(int descriptor, const vn_output_target &target, unsigned new_mode);

// Whether a file may be written where the target is, as a shell's
// redirection would check: 0 or errno.
int vn_check_writable(const vn_output_target &target);
