// What the files of runs over many pictures share on every system
// (files.cpp): the writers' slots for their temporary files.
#pragma once

#include "output_file.h"
#include "vornish.h"

#include <atomic>

// A writer's temporary file: path is its name while state is holds_file
// (on POSIX systems, in the folder that folder is open on).
struct vn_temporary_slot {
    enum state_type { idle, busy, holds_file };
    std::atomic<int> state{idle};
    int folder = -1;
    int descriptor = -1; // the file's, open while it is written (Windows removes no open file)
    char path[vn_path_size];
};

struct vn_temporary_files {
    int writers;
    unsigned new_mode;               // of a new file, the umask applied
    std::atomic<bool> closed{false}; // no temporary file may be made or renamed
    vn_temporary_slot *slots;
};

vn_temporary_files *vn_new_temporary_files(int writers, unsigned new_mode);

// A writer's slot, busy while it makes, writes and renames its file: the
// files are removed only once no slot is busy, and a writer checks
// vn_slots_closed after claiming its slot and before renaming, so that no
// temporary file outlives vn_remove_temporary_files.
vn_temporary_slot &vn_claim_slot(vn_temporary_files *files, int writer);
bool vn_slots_closed(const vn_temporary_files *files);
void vn_slot_holds_file(vn_temporary_slot &slot);
void vn_release_slot(vn_temporary_slot &slot);

// Removes a slot's temporary file (on each system).
void vn_remove_slot_file(const vn_temporary_slot &slot);

// Removes every temporary file recorded now, as a signal handler may: for
// a single picture's output, whose handler ends the process at once.
void vn_remove_recorded_files();
