// Output files that appear only when complete, on POSIX systems: a new
// file is written without a name and named once complete; a replaced one
// goes to a temporary file beside it, renamed over it at the end.  Where
// the name leads is found as output_target.h tells.
#include "output_file.h"
#include "output_target.h"
#include "vornish_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

vn_output_target the_target;
// Whether the file replaces one, and whether it is still to be named
// (written without a name, by the descriptor unnamed).
bool replacing = false;
int unnamed = -1;

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_the_input(const struct stat &status) {
    return S_ISREG(status.st_mode) &&
           vn_is_the_input(std::uint64_t(status.st_dev), std::uint64_t(status.st_ino));
}

std::FILE *stream_of(int descriptor, const char *name) {
    std::FILE *stream = fdopen(descriptor, "wb");
    if (stream == nullptr) vn_fail_write(name, errno);
    return stream;
}

// Writes through a descriptor that is already open, as it stands: its
// offset and append mode are the caller's.
std::FILE *through_descriptor(int descriptor, const char *name) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) vn_fail_write(name, errno);
    return stream_of(copy, name);
}

} // namespace

void vn_refuse_the_input_as_standard_output() {
    struct stat output;
    if (fstat(1, &output) == 0 && is_the_input(output))
        vn_report_and_exit(vn_status_failure, "cannot write standard output: it is the input");
}

std::FILE *vn_open_output_file(const char *name) {
    vn_output_target &target = the_target;
    if (const int error = vn_find_output_target(name, target)) vn_fail_write(name, error);
    vn_temporary_folder = target.folder;
    const struct stat &status = target.status;
    if (target.exists && is_the_input(status))
        vn_report_and_exit(vn_status_failure, "cannot write '%s': it is the input", name);
    if (target.descriptor >= 0) {
        const int descriptor = target.descriptor;
        target.descriptor = -1;
        return stream_of(descriptor, name);
    }
    if (target.exists && S_ISDIR(status.st_mode)) vn_fail_write(name, EISDIR);
    struct stat output;
    if (target.exists && fstat(1, &output) == 0 && same_file(status, output))
        return through_descriptor(1, name);
    if (target.exists && !S_ISREG(status.st_mode)) {
        // A device or a FIFO is written directly, as a redirection would.
        const int descriptor =
            openat(target.folder, target.name, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) vn_fail_write(name, errno);
        return stream_of(descriptor, name);
    }
    // Where a shell's redirection would be refused, so is the replacing.
    if (target.exists) {
        if (const int error = vn_check_writable(target)) vn_fail_write(name, error);
    }

    // A new file gets what a shell redirection would give it, a replaced
    // one keeps its own permissions (and owner, where that is allowed).
    const mode_t mask = umask(0);
    umask(mask);
    const unsigned new_mode = 0666 & ~mask;
    replacing = target.exists;
    int descriptor = target.exists ? -1 : vn_open_unnamed(target, new_mode);
    if (descriptor >= 0) {
        unnamed = descriptor;
    } else {
        vn_catch_cleanup_signals();
        // No cleanup signal may come between the file's creation and its
        // name being recorded: they wait until it is.
        sigset_t cleanup, before;
        sigemptyset(&cleanup);
        for (const int signal_number : vn_cleanup_signals)
            sigaddset(&cleanup, signal_number);
        sigprocmask(SIG_BLOCK, &cleanup, &before);
        char temporary[vn_temporary_name_size];
        descriptor = vn_open_temporary(target, temporary);
        const int error = errno;
        if (descriptor >= 0) {
            std::memcpy(vn_temporary_path, temporary, sizeof temporary);
            vn_temporary_exists = 1;
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (descriptor < 0) vn_fail_write(name, error);
    }
    if (const int error = vn_give_attributes(descriptor, target, new_mode))
        vn_fail_write(name, error);
    return stream_of(descriptor, name);
}

void vn_output_file_closing(std::FILE *stream, const char *name) {
    // A file that replaces another is on the disk before its name is: after
    // a power loss the old file or the new one is there, never an empty one.
    if (vn_temporary_exists && replacing && fsync(fileno(stream)) != 0) vn_fail_write(name, errno);
    // An unnamed file is named while its descriptor is still open.
    if (unnamed < 0) return;
    int error = vn_name_unnamed(unnamed, the_target);
    if (error == EEXIST) {
        // Made meanwhile by another program: replaced, as it would have been
        // had it been there first.
        char temporary[vn_temporary_name_size];
        const int other = vn_open_temporary(the_target, temporary);
        error = other < 0 ? errno : 0;
        if (other >= 0) close(other);
        if (error == 0 && unlinkat(the_target.folder, temporary, 0) != 0) error = errno;
        if (error == 0) {
            vn_output_target named = the_target;
            std::memcpy(named.name, temporary, sizeof temporary);
            error = vn_name_unnamed(unnamed, named);
            if (error == 0 &&
                renameat(the_target.folder, temporary, the_target.folder, the_target.name) != 0) {
                error = errno;
                unlinkat(the_target.folder, temporary, 0);
            }
        }
    }
    unnamed = -1;
    if (error != 0) vn_fail_write(name, error);
}

void vn_finish_output_file(const char *name) {
    if (vn_temporary_exists) {
        if (renameat(the_target.folder, vn_temporary_path, the_target.folder, the_target.name) != 0)
            vn_fail_write(name, errno);
        vn_temporary_exists = 0;
    }
    vn_release_output_target(the_target);
    vn_temporary_folder = -1;
}

void vn_discard_output_file() {
    if (!vn_temporary_exists) return;
    vn_temporary_exists = 0;
    unlinkat(vn_temporary_folder, vn_temporary_path, 0);
}
