// The temporary files of runs over many pictures: a slot for each writer,
// so that a signal's stop or a fatal report leaves none behind; and whole
// files read, on every system.
#include "files.h"

#include "file_writer.h"

#include "vornish_internal.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace {
// The run's files, for a report that ends the process on any thread.
std::atomic<vn_temporary_files *> the_files{nullptr};
} // namespace

vn_temporary_files *vn_new_temporary_files(int writers, unsigned new_mode) {
    void *files_memory = std::malloc(sizeof(vn_temporary_files));
    void *slots_memory = std::malloc(std::size_t(writers) * sizeof(vn_temporary_slot));
    if (files_memory == nullptr || slots_memory == nullptr) vn_fail("out of memory");
    auto *files = new (files_memory) vn_temporary_files;
    auto *slots = static_cast<vn_temporary_slot *>(slots_memory);
    for (int k = 0; k < writers; ++k)
        new (&slots[k]) vn_temporary_slot;
    files->writers = writers;
    files->new_mode = new_mode;
    files->slots = slots;
    the_files.store(files);
    return files;
}

vn_temporary_slot &vn_claim_slot(vn_temporary_files *files, int writer) {
    vn_temporary_slot &slot = files->slots[writer];
    slot.state.store(vn_temporary_slot::busy);
    return slot;
}

bool vn_slots_closed(const vn_temporary_files *files) {
    return files->closed.load();
}

void vn_slot_holds_file(vn_temporary_slot &slot) {
    slot.state.store(vn_temporary_slot::holds_file);
}

void vn_release_slot(vn_temporary_slot &slot) {
    slot.state.store(vn_temporary_slot::idle);
}

void vn_remove_temporary_files(vn_temporary_files *files) {
    // Each busy writer either renames its file into place or, seeing the
    // files closed, removes it: waiting for the slots to be idle is enough.
    files->closed.store(true);
    for (int writer = 0; writer < files->writers; ++writer)
        while (files->slots[writer].state.load() != vn_temporary_slot::idle)
            vn_pause_briefly();
}

void vn_remove_recorded_files() {
    vn_temporary_files *files = the_files.load();
    if (files == nullptr) return;
    for (int writer = 0; writer < files->writers; ++writer)
        if (files->slots[writer].state.load() == vn_temporary_slot::holds_file)
            vn_remove_slot_file(files->slots[writer]);
}

void vn_discard_temporary_files() {
    vn_temporary_files *files = the_files.load();
    if (files == nullptr) return;
    // A busy writer either records its file (removed here) or, seeing the
    // files closed, makes none; the reporting thread itself holds no slot,
    // but a writer stuck in a system call is waited for a second at most.
    files->closed.store(true);
    constexpr int most_pauses = 1000;
    for (int writer = 0, pauses = 0; writer < files->writers; ++writer) {
        while (files->slots[writer].state.load() == vn_temporary_slot::busy &&
               pauses < most_pauses) {
            vn_pause_briefly();
            ++pauses;
        }
        if (files->slots[writer].state.load() == vn_temporary_slot::holds_file)
            vn_remove_slot_file(files->slots[writer]);
    }
}

int vn_read_whole_file(const char *name, bool only_regular, unsigned char *buffer,
                       std::size_t capacity, unsigned char **data, std::size_t *size,
                       bool *opened) {
    *data = buffer;
    int error = vn_read_file(name, only_regular, buffer, capacity, size, opened);
    // A file that fills the buffer is read again into memory of its own,
    // twice as large each time, until it fits.
    for (std::size_t room = capacity; error == 0 && *size == room;) {
        if (room >= vn_whole_limit) return EFBIG;
        room *= 2;
        if (*data != buffer) std::free(*data);
        *data = static_cast<unsigned char *>(std::malloc(room));
        if (*data == nullptr) {
            *data = buffer;
            return ENOMEM;
        }
        error = vn_read_file(name, only_regular, *data, room, size, opened);
    }
    return error;
}

int vn_write_file(vn_temporary_files *files, int writer, const char *name, const void *bytes,
                  std::size_t size, const vn_file_id *kept, std::size_t kept_count) {
    // A FIFO or a device among the outputs is no picture's place: it would
    // block the run, or take a picture as it came.
    const vn_file_rules rules{kept, kept_count, false};
    vn_file_writer file;
    if (const int error = vn_begin_file(name, rules, files, writer, file)) return error;
    if (const int error = vn_write_all(file.descriptor, bytes, size)) {
        vn_abandon_file(file);
        return error;
    }
    return vn_end_file(file);
}
