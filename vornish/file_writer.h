// Writing a file that appears under its name only once complete: the one
// way, for one picture (vn_open_write) and for a run's many
// (vn_write_file), on each system (file_writer_posix.cpp,
// file_writer_windows.cpp).  The rules, in the order they are applied:
//
//   - the name is followed as a shell's redirection follows it (on POSIX
//     systems by the kernel, one link at a time: output_target.h);
//   - a kept file (an input) is never written: vn_refused_kept;
//   - a folder is not: EISDIR;
//   - a name of an open descriptor is written through that descriptor;
//   - a device or a FIFO, and standard output's own file, are written
//     through as a redirection would write them where the rules say so,
//     else refused (vn_not_regular): a run does not block on a FIFO;
//   - a file that a redirection could not write is not replaced either;
//   - a new file is written without a name where the system allows
//     (O_TMPFILE) and named once complete, so that no temporary name is
//     ever seen; otherwise into a temporary file beside it, recorded in the
//     writer's slot (removed after a stop or a fatal report), given the
//     mode, owner and group of the file it replaces (a new one the mode a
//     redirection gives), put on the disk when it replaces one, and renamed
//     over it.
#pragma once

#include "files.h"
#include "vornish.h"

#ifndef _WIN32
#include "output_target.h"
#endif

#include <cstddef>

struct vn_file_rules {
    const vn_file_id *kept; // files never written (the inputs), sorted
    std::size_t kept_count;
    bool as_redirection; // devices, FIFOs and standard output's file written through
};

struct vn_file_writer {
    int descriptor = -1; // where the bytes go
    // How the file gets its name at the end: it has one (written through),
    // it is named then, or it is a temporary file renamed then.
    enum { through, unnamed, temporary } way = through;
    bool replacing = false;
    vn_temporary_files *files = nullptr;
    vn_temporary_slot *slot = nullptr; // the temporary file's, while there is one
#ifdef _WIN32
    wchar_t target[vn_path_size];
    wchar_t temporary_name[vn_path_size];
#else
    vn_output_target target;
#endif
};

// Opens name for writing by the rules, through writer's slot of files: 0,
// or the errno value of why not (vn_refused_kept, vn_not_regular, or
// ECANCELED once the files are removed), the writer then holding nothing.
int vn_begin_file(const char *name, const vn_file_rules &rules, vn_temporary_files *files,
                  int writer, vn_file_writer &file);

// Once every byte is written: puts a file that replaces one on the disk,
// closes it and gives it its name.  0 or errno (ECANCELED once the files
// are removed); on a failure nothing of the new file is left.
int vn_end_file(vn_file_writer &file);

// Gives the file up: closes it and removes what was made.
void vn_abandon_file(vn_file_writer &file);

// Writes all the bytes to the descriptor: 0 or errno.
int vn_write_all(int descriptor, const void *bytes, std::size_t size);
