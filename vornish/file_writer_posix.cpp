// Files that appear only when complete, on POSIX systems (the rules:
// file_writer.h).
#include "file_writer.h"

#include "output_file.h"
#include "vornish_internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_kept(const vn_file_rules &rules, const struct stat &status) {
    const vn_file_id id{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
    return S_ISREG(status.st_mode) &&
           std::binary_search(rules.kept, rules.kept + rules.kept_count, id);
}

// Written through a descriptor of its own: the file keeps its name.
int through(vn_file_writer &file, int descriptor) {
    if (descriptor < 0) {
        const int error = errno;
        vn_release_output_target(file.target);
        return error;
    }
    file.descriptor = descriptor;
    file.way = vn_file_writer::through;
    return 0;
}

// A temporary file beside the target, recorded in the writer's slot.  No
// cleanup signal may come between its making and its name's recording:
// they wait until it is recorded.
int open_temporary(vn_file_writer &file, int writer) {
    vn_temporary_slot &slot = vn_claim_slot(file.files, writer);
    if (vn_slots_closed(file.files)) {
        vn_release_slot(slot);
        return ECANCELED;
    }
    sigset_t cleanup, before;
    sigemptyset(&cleanup);
    for (const int signal_number : vn_cleanup_signals)
        sigaddset(&cleanup, signal_number);
    pthread_sigmask(SIG_BLOCK, &cleanup, &before);
    char temporary[vn_temporary_name_size];
    const int descriptor = vn_open_temporary(file.target, temporary);
    const int error = errno;
    if (descriptor >= 0) {
        std::memcpy(slot.path, temporary, sizeof temporary);
        slot.folder = file.target.folder;
        slot.descriptor = descriptor;
        vn_slot_holds_file(slot);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (descriptor < 0) {
        vn_release_slot(slot);
        return error;
    }
    file.descriptor = descriptor;
    file.slot = &slot;
    file.way = vn_file_writer::temporary;
    return 0;
}

// Names the unnamed file; where another program made one of that name
// meanwhile, it is replaced, as it would have been had it been there first.
int name_unnamed(vn_file_writer &file) {
    int error = vn_name_unnamed(file.descriptor, file.target);
    if (error != EEXIST) return error;
    char temporary[vn_temporary_name_size];
    const int other = vn_open_temporary(file.target, temporary);
    if (other < 0) return errno;
    close(other);
    const int folder = file.target.folder;
    if (unlinkat(folder, temporary, 0) != 0) return errno;
    vn_output_target named = file.target;
    std::memcpy(named.name, temporary, sizeof temporary);
    named.descriptor = -1;
    error = vn_name_unnamed(file.descriptor, named);
    if (error == 0 && renameat(folder, temporary, folder, file.target.name) != 0) {
        error = errno;
        unlinkat(folder, temporary, 0);
    }
    return error;
}

} // namespace

int vn_write_all(int descriptor, const void *bytes, std::size_t size) {
    const auto *next = static_cast<const unsigned char *>(bytes);
    while (size > 0) {
        const ssize_t wrote = write(descriptor, next, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        next += wrote;
        size -= std::size_t(wrote);
    }
    return 0;
}

int vn_begin_file(const char *name, const vn_file_rules &rules, vn_temporary_files *files,
                  int writer, vn_file_writer &file) {
    file.descriptor = -1;
    file.files = files;
    file.slot = nullptr;
    vn_output_target &target = file.target;
    int error = vn_find_output_target(name, target);
    const struct stat &status = target.status;
    if (error == 0 && target.exists && is_kept(rules, status)) error = vn_refused_kept;
    if (error == 0 && target.exists && S_ISDIR(status.st_mode)) error = EISDIR;
    if (error != 0) {
        vn_release_output_target(target);
        return error;
    }
    if (target.descriptor >= 0) {
        // A descriptor's name: written through it.
        const int descriptor = target.descriptor;
        target.descriptor = -1;
        return through(file, descriptor);
    }
    struct stat output;
    if (rules.as_redirection && target.exists && fstat(1, &output) == 0 &&
        vn_same_file(status, output))
        return through(file, fcntl(1, F_DUPFD_CLOEXEC, 0));
    if (target.exists && !S_ISREG(status.st_mode)) {
        if (!rules.as_redirection) error = vn_not_regular;
        // A device or a FIFO is written directly, as a redirection would.
        if (error == 0)
            return through(file, openat(target.folder, target.name,
                                        O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    }
    // Where a shell's redirection would be refused, so is the replacing.
    if (error == 0 && target.exists) error = vn_check_writable(target);
    if (error != 0) {
        vn_release_output_target(target);
        return error;
    }
    file.replacing = target.exists;
    const int unnamed = target.exists ? -1 : vn_open_unnamed(target, files->new_mode);
    if (unnamed >= 0) {
        file.descriptor = unnamed;
        file.way = vn_file_writer::unnamed;
    } else {
        error = open_temporary(file, writer);
    }
    if (error == 0) error = vn_give_attributes(file.descriptor, target, files->new_mode);
    if (error != 0) vn_abandon_file(file);
    return error;
}

int vn_end_file(vn_file_writer &file) {
    vn_output_target &target = file.target;
    int error = 0;
    // A file that replaces another is on the disk before its name is: after
    // a power loss the old file or the new one is there, never an empty one.
    if (file.way == vn_file_writer::temporary && file.replacing && fsync(file.descriptor) != 0)
        error = errno;
    // Once the files are removed, nothing more is named or renamed.
    if (error == 0 && file.way != vn_file_writer::through && vn_slots_closed(file.files))
        error = ECANCELED;
    // An unnamed file is named while its descriptor is still open.
    if (error == 0 && file.way == vn_file_writer::unnamed) error = name_unnamed(file);
    if (close(file.descriptor) != 0 && error == 0) error = errno;
    file.descriptor = -1;
    if (file.way == vn_file_writer::temporary) {
        vn_temporary_slot &slot = *file.slot;
        if (error == 0 && renameat(target.folder, slot.path, target.folder, target.name) != 0)
            error = errno;
        if (error != 0) unlinkat(target.folder, slot.path, 0);
        vn_release_slot(slot);
        file.slot = nullptr;
    }
    vn_release_output_target(target);
    return error;
}

void vn_abandon_file(vn_file_writer &file) {
    if (file.descriptor >= 0) close(file.descriptor);
    file.descriptor = -1;
    if (file.slot != nullptr) {
        unlinkat(file.target.folder, file.slot->path, 0);
        vn_release_slot(*file.slot);
        file.slot = nullptr;
    }
    vn_release_output_target(file.target);
}

void vn_refuse_the_input_as_standard_output() {
    struct stat output;
    if (fstat(1, &output) == 0 && S_ISREG(output.st_mode) &&
        vn_is_the_input(std::uint64_t(output.st_dev), std::uint64_t(output.st_ino)))
        vn_report_and_exit(vn_status_failure, "cannot write standard output: it is the input");
}
