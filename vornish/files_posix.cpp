// Files for runs over many pictures, on POSIX systems: status, folders,
// whole reads, and writes that appear only when complete.  Nothing here
// ends the process; each call returns what went wrong.
#include "files.h"
#include "output_file.h"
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

vn_file_id identity(const struct stat &status) {
    return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

// Writes all the bytes to the descriptor.
int write_all(int descriptor, const void *bytes, std::size_t size) {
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

// The file that name stands for, through symbolic links to the file named
// last (which need not exist yet), as a shell's redirection writes: into
// path, with its status where it exists.
int follow_links(const char *name, char (&path)[vn_path_size], struct stat &status, bool &exists) {
    if (std::strlen(name) >= vn_path_size) return ENAMETOOLONG;
    std::strcpy(path, name);
    constexpr int most_links = 40;
    for (int links = 0; links < most_links; ++links) {
        exists = lstat(path, &status) == 0;
        if (!exists || !S_ISLNK(status.st_mode)) return 0;
        char link[vn_path_size];
        const ssize_t length = readlink(path, link, sizeof link);
        if (length < 0) return errno;
        if (std::size_t(length) >= sizeof link) return ENAMETOOLONG;
        link[length] = '\0';
        const std::size_t directory = link[0] == '/' ? 0 : vn_directory_length(path);
        if (directory + std::size_t(length) >= vn_path_size) return ENAMETOOLONG;
        std::memcpy(path + directory, link, std::size_t(length) + 1);
    }
    return ELOOP;
}

} // namespace

vn_file_type vn_file_status(const char *name, vn_file_id *id) {
    struct stat status;
    if (lstat(name, &status) != 0) return vn_missing;
    const bool link = S_ISLNK(status.st_mode);
    if (link && stat(name, &status) != 0) return vn_missing;
    if (id != nullptr) *id = identity(status);
    if (S_ISDIR(status.st_mode)) return link ? vn_link_to_directory : vn_directory;
    return S_ISREG(status.st_mode) ? vn_regular : vn_other;
}

int vn_list_directory(const char *name, void (*found)(void *context, const char *entry),
                      void *context) {
    DIR *directory = opendir(name);
    if (directory == nullptr) return errno;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(directory);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            found(context, entry->d_name);
    }
    const int error = errno;
    closedir(directory);
    return error;
}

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
        if (mkdir(path, 0777) != 0 && errno != EEXIST) return errno;
        if (stat(path, &status) != 0) return errno;
        if (!S_ISDIR(status.st_mode)) return ENOTDIR;
        path[end] = kept;
    }
    return 0;
}

int vn_read_file(const char *name, unsigned char *buffer, std::size_t capacity, std::size_t *size,
                 bool *opened) {
    *size = 0;
    const int descriptor = open(name, O_RDONLY | O_CLOEXEC);
    *opened = descriptor >= 0;
    if (descriptor < 0) return errno;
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

vn_temporary_files *vn_start_temporary_files(int writers) {
    const mode_t mask = umask(0);
    umask(mask);
    return vn_new_temporary_files(writers, unsigned(0666 & ~mask));
}

int vn_write_file(vn_temporary_files *files, int writer, const char *name, const void *bytes,
                  std::size_t size, const vn_file_id *kept, std::size_t kept_count) {
    char target[vn_path_size];
    struct stat status;
    bool exists = false;
    if (const int error = follow_links(name, target, status, exists)) return error;
    if (exists && std::binary_search(kept, kept + kept_count, identity(status)))
        return vn_refused_kept;
    if (exists && S_ISDIR(status.st_mode)) return EISDIR;
    if (exists && !S_ISREG(status.st_mode)) {
        // A device or a FIFO is written directly, as a redirection would.
        const int descriptor = open(target, O_WRONLY | O_CLOEXEC);
        if (descriptor < 0) return errno;
        const int error = write_all(descriptor, bytes, size);
        return close(descriptor) != 0 && error == 0 ? errno : error;
    }
    // Where a shell's redirection would be refused, so is the replacing.
    if (exists && access(target, W_OK) != 0) return errno;

#ifdef O_TMPFILE
    // A new file is written unnamed and given its name once complete: no
    // temporary name, so nothing to remove after a stop, and one change to
    // the folder instead of two (which many writers in one folder wait
    // for in turn).
    if (!exists) {
        const std::size_t directory_length = vn_directory_length(target);
        char directory[vn_path_size];
        std::memcpy(directory, target, directory_length);
        std::strcpy(directory + directory_length, ".");
        const int unnamed =
            open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(files->new_mode));
        if (unnamed >= 0) {
            int error = write_all(unnamed, bytes, size);
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", unnamed);
            if (error == 0 && vn_slots_closed(files)) error = ECANCELED;
            if (error == 0 && linkat(AT_FDCWD, path, AT_FDCWD, target, AT_SYMLINK_FOLLOW) != 0)
                error = errno;
            if (close(unnamed) != 0 && error == 0) error = errno;
            // Named meanwhile by another program (EEXIST), or no /proc to
            // name it through (ENOENT): written the other way.
            if (error != EEXIST && error != ENOENT) return error;
        }
    }
#endif
    vn_temporary_slot &slot = vn_claim_slot(files, writer);
    if (vn_slots_closed(files)) return vn_release_slot(slot), ECANCELED;
    const std::size_t directory = vn_directory_length(target);
    static constexpr char pattern[] = ".spuconv-XXXXXX";
    if (directory + sizeof pattern > vn_path_size) return vn_release_slot(slot), ENAMETOOLONG;
    std::memcpy(slot.path, target, directory);
    std::memcpy(slot.path + directory, pattern, sizeof pattern);
    const int descriptor = mkostemp(slot.path, O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        return vn_release_slot(slot), error;
    }
    vn_slot_holds_file(slot);
    if (exists && fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        // Not the owner's to give: the file becomes the caller's, as it
        // would after a copy.
    }
    int error = fchmod(descriptor, exists ? status.st_mode & 07777 : mode_t(files->new_mode));
    if (error != 0) error = errno;
    if (error == 0) error = write_all(descriptor, bytes, size);
    // A file that replaces another is on the disk before its name is: after
    // a power loss the old file or the new one is there, never an empty one.
    if (error == 0 && exists && fsync(descriptor) != 0) error = errno;
    if (close(descriptor) != 0 && error == 0) error = errno;
    // Once the files are removed, nothing more is renamed into place.
    if (error == 0 && vn_slots_closed(files)) error = ECANCELED;
    if (error == 0 && std::rename(slot.path, target) != 0) error = errno;
    if (error != 0) unlink(slot.path);
    vn_release_slot(slot);
    return error;
}

void vn_remove_slot_file(const char *path) {
    unlink(path);
}

std::FILE *vn_fopen(const char *name, const char *mode) {
    return std::fopen(name, mode);
}
