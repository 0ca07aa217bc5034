// Files for runs over many pictures, on POSIX systems: status, folders,
// whole reads, and writes that appear only when complete.  Nothing here
// ends the process; each call returns what went wrong.
#include "files.h"
#include "output_file.h"
#include "output_target.h"
#include "vornish_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Device and inode together name a file whatever path or link led to it. vn_begin_file compares
// outputs with the kept inputs by ids built the same way, so the two must stay alike.
vn_file_id identity(const struct stat &status) {
    return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

} // namespace

// lstat comes first because only it shows the link itself; stat then follows it. A link that leads
// nowhere is vn_missing with stat's errno, and one to a plain file is simply vn_regular. The id is
// that of the file led to, and *error is set only with vn_missing.
vn_file_type vn_file_status(const char *name, vn_file_id *id, int *error) {
    struct stat status;
    if (lstat(name, &status) != 0) return *error = errno, vn_missing;
    const bool link = S_ISLNK(status.st_mode);
    if (link && stat(name, &status) != 0) return *error = errno, vn_missing;
    if (id != nullptr) *id = identity(status);
    if (S_ISDIR(status.st_mode)) return link ? vn_link_to_directory : vn_directory;
    return S_ISREG(status.st_mode) ? vn_regular : vn_other;
}

int vn_list_directory(const char *name,
                      void (*found)(void *context, const char *entry, bool folder), void *context) {
    DIR *directory = opendir(name);
    if (directory == nullptr) return errno;
    for (;;) {
        // readdir gives null both at the end and on a failure, and only errno tells them apart. It
        // is cleared each time round because found may have changed it.
        errno = 0;
        const dirent *entry = readdir(directory);
        if (entry == nullptr) break;
        // A link or an entry of unknown type is passed as a folder too: true means that it may be
        // one.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            found(context, entry->d_name,
                  entry->d_type == DT_DIR || entry->d_type == DT_LNK ||
                      entry->d_type == DT_UNKNOWN);
    }
    const int error = errno;
    closedir(directory);
    return error;
}

// For "a/b", end stops at 1 to make "a" and at 3 to make "a/b". Starting at 1 keeps a leading
// slash from giving an empty path.
int vn_make_directories(const char *name) {
    char path[vn_path_size];
    const std::size_t length = std::strlen(name);
    if (length >= sizeof path) return ENAMETOOLONG;
    std::memcpy(path, name, length + 1);
    // Each folder from the top down: those that exist are left as they are.
    for (std::size_t end = 1; end <= length; ++end) {
        if (end < length && path[end] != '/') continue;
        const char kept = path[end];
        path[end] = '\0';
        struct stat status;
        // EEXIST is also what a plain file of that name gives, so stat decides; it follows links,
        // and a link to a folder passes.
        if (mkdir(path, 0777) != 0 && errno != EEXIST) return errno;
        if (stat(path, &status) != 0) return errno;
        if (!S_ISDIR(status.st_mode)) return ENOTDIR;
        path[end] = kept;
    }
    return 0;
}

int vn_read_file(const char *name, bool only_regular, unsigned char *buffer, std::size_t capacity,
                 std::size_t *size, bool *opened) {
    *size = 0;
    // Without O_NONBLOCK, opening a FIFO that has no writer would block before fstat could refuse
    // it.
    const int descriptor =
        open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | (only_regular ? O_NONBLOCK : 0));
    *opened = descriptor >= 0;
    if (descriptor < 0) return errno;
    struct stat status;
    if (only_regular && (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(descriptor);
        return vn_not_regular;
    }
    int error = 0;
    while (*size < capacity) {
        const ssize_t got = read(descriptor, buffer + *size, capacity - *size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        *size += std::size_t(got);
    }
    close(descriptor);
    return error;
}

// The mask can be read only by setting it, so it is 0 for a moment for the whole process: call
// this before other threads make files. A mask of 022 gives mode 0644.
vn_temporary_files *vn_start_temporary_files(int writers) {
    const mode_t mask = umask(0);
    umask(mask);
    return vn_new_temporary_files(writers, unsigned(0666 & ~mask));
}

// A signal handler may come here, so only unlinkat is called, which is async-signal-safe.
void vn_remove_slot_file(const vn_temporary_slot &slot) {
    unlinkat(slot.folder, slot.path, 0);
}

std::FILE *vn_fopen(const char *name, const char *mode) {
    return std::fopen(name, mode);
}
