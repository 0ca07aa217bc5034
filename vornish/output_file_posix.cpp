// Output files that appear only when complete, on POSIX systems: the image
// goes to a temporary file beside the file it replaces, renamed over it at
// the end.
#include "output_file.h"
#include "vornish_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the temporary file replaces one.
bool replacing = false;

// The file that name stands for: through symbolic links, as a shell
// redirection writes through them, to the file named last (which need not
// exist yet): into target_path.
void follow_links(const char *name) {
    vn_join_path(vn_target_path, "", 0, name, name);
    constexpr int most_links = 40;
    for (int links = 0; links < most_links; ++links) {
        struct stat status;
        if (lstat(vn_target_path, &status) != 0 || !S_ISLNK(status.st_mode)) return;
        char link[vn_path_size];
        const ssize_t length = readlink(vn_target_path, link, sizeof link);
        if (length < 0) vn_fail_write(name, errno);
        if (std::size_t(length) >= sizeof link) vn_fail_write(name, ENAMETOOLONG);
        link[length] = '\0';
        vn_join_path(vn_target_path, vn_target_path,
                     link[0] == '/' ? 0 : vn_directory_length(vn_target_path), link, name);
    }
    vn_fail_write(name, ELOOP);
}

// The descriptor that name stands for: /dev/stdout, /dev/fd/N or
// /proc/self/fd/N; -1 for any other name.
int named_descriptor(const char *name) {
    if (std::strcmp(name, "/dev/stdout") == 0) return 1;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) != 0 || name[length] == '\0') continue;
        char *end = nullptr;
        const long descriptor = std::strtol(name + length, &end, 10);
        if (*end == '\0' && descriptor >= 0 && descriptor <= 1 << 20) return int(descriptor);
    }
    return -1;
}

// Writes through a descriptor that is already open, as it stands: its
// offset and append mode are the caller's.
std::FILE *open_descriptor(const char *name, int descriptor) {
    const int copy = dup(descriptor);
    if (copy < 0) vn_fail_write(name, errno);
    std::FILE *stream = fdopen(copy, "wb");
    if (stream == nullptr) vn_fail_write(name, errno);
    return stream;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::FILE *vn_open_output_file(const char *name) {
    if (const int descriptor = named_descriptor(name); descriptor >= 0)
        return open_descriptor(name, descriptor);
    follow_links(name);
    struct stat status, output;
    const bool exists = stat(vn_target_path, &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) vn_fail_write(name, EISDIR);
    if (exists && fstat(1, &output) == 0 && same_file(status, output))
        return open_descriptor(name, 1);
    if (exists && S_ISREG(status.st_mode) &&
        vn_is_the_input(std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)))
        vn_report_and_exit(vn_status_failure, "cannot write '%s': it is the input", name);
    if (exists && !S_ISREG(status.st_mode)) return vn_open_directly(name);
    // Where a shell's redirection would be refused, so is the replacing.
    if (exists && access(vn_target_path, W_OK) != 0) vn_fail_write(name, errno);

    // A new file gets what a shell redirection would give it, a replaced
    // one keeps its own permissions (and owner, where that is allowed).
    mode_t mode = status.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    vn_join_path(vn_temporary_path, vn_target_path, vn_directory_length(vn_target_path),
                 ".spuconv-XXXXXX", name);
    vn_catch_cleanup_signals();
    // No cleanup signal may come between the file's creation and its name
    // being recorded: they wait until it is.
    sigset_t cleanup, before;
    sigemptyset(&cleanup);
    for (const int signal_number : vn_cleanup_signals)
        sigaddset(&cleanup, signal_number);
    sigprocmask(SIG_BLOCK, &cleanup, &before);
    const int descriptor = mkstemp(vn_temporary_path);
    const int error = errno;
    if (descriptor >= 0) vn_temporary_exists = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (descriptor < 0) vn_fail_write(name, error);
    if (exists && fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        // Not the owner's to give: the file becomes the caller's, as it
        // would after a copy.
    }
    if (fchmod(descriptor, mode) != 0) vn_fail_write(name, errno);
    replacing = exists;
    std::FILE *stream = fdopen(descriptor, "wb");
    if (stream == nullptr) vn_fail_write(name, errno);
    return stream;
}

void vn_output_file_closing(std::FILE *stream, const char *name) {
    // A file that replaces another is on the disk before its name is: after
    // a power loss the old file or the new one is there, never an empty one.
    if (vn_temporary_exists && replacing && fsync(fileno(stream)) != 0) vn_fail_write(name, errno);
}

void vn_finish_output_file(const char *name) {
    if (!vn_temporary_exists) return;
    if (std::rename(vn_temporary_path, vn_target_path) != 0) vn_fail_write(name, errno);
    vn_temporary_exists = 0;
}

void vn_discard_output_file() {
    if (!vn_temporary_exists) return;
    vn_temporary_exists = 0;
    unlink(vn_temporary_path);
}
