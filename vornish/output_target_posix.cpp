// Where an output's name leads, found by the kernel's rules, and the files
// made there (see output_target.h).
#include "output_target.h"

#include "vornish_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace {

// Whether the folder is the process's own table of descriptors, by
// whatever route it was reached (/proc/self/fd, /proc/PID/fd, /dev/fd,
// /proc/thread-self/fd).
bool is_own_descriptor_folder(int folder) {
    struct stat status, own;
    if (fstat(folder, &status) != 0) return false;
    for (const char *table : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (stat(table, &own) == 0 && vn_same_file(status, own)) return true;
    return false;
}

// Whether the folder is on a proc file system, whose links are the
// kernel's own (descriptors, a process's files and folders).
bool is_process_folder(int folder) {
#ifdef __linux__
    constexpr long proc_super_magic = 0x9fa0;
    struct statfs system;
    return fstatfs(folder, &system) == 0 && long(system.f_type) == proc_super_magic;
#else
    (void)folder;
    return false;
#endif
}

// The descriptor that the entry of the process's descriptor table names.
int descriptor_number(const char *entry) {
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(entry, &end, 10);
    if (errno != 0 || end == entry || *end != '\0' || number < 0 || number > 1 << 24) return -1;
    return int(number);
}

// A descriptor's name: the target writes through a copy of our own
// descriptor, or appends to the file another process's descriptor is
// open on (nothing of it is lost).
int open_descriptor_name(int folder, vn_output_target &target) {
    int descriptor = -1;
    if (is_own_descriptor_folder(folder)) {
        const int number = descriptor_number(target.name);
        if (number < 0) return ENOENT;
        descriptor = fcntl(number, F_DUPFD_CLOEXEC, 0);
    } else {
        descriptor = openat(folder, target.name, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    }
    if (descriptor < 0) return errno;
    target.descriptor = descriptor;
    target.exists = true;
    return fstat(descriptor, &target.status) != 0 ? errno : 0;
}

} // namespace

int vn_find_output_target(const char *name, vn_output_target &target) {
    target = vn_output_target{};
    char path[vn_path_size];
    if (std::strlen(name) >= sizeof path) return ENAMETOOLONG;
    if (name[0] == '\0') return ENOENT;
    std::strcpy(path, name);
    int from = AT_FDCWD; // the folder that path is looked up from
    constexpr int most_links = 40;
    for (int links = 0;; ++links) {
        const std::size_t folder_length = vn_directory_length(path);
        const char *entry = path + folder_length;
        if (*entry == '\0') return EISDIR; // "dir/"
        std::strcpy(target.name, entry);
        path[folder_length] = '\0';
        const int folder =
            openat(from, folder_length == 0 ? "." : path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (from != AT_FDCWD) close(from);
        if (folder < 0) return error;
        target.folder = folder;
        if (fstatat(folder, target.name, &target.status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        target.exists = true;
        if (!S_ISLNK(target.status.st_mode)) return 0;
        if (is_process_folder(folder)) return open_descriptor_name(folder, target);
        // The kernel tells whether the link may be followed at all, by the
        // rules it applies to a redirection through it (the whole chain,
        // to a missing file too).
        const int probe = openat(folder, target.name, O_PATH | O_CLOEXEC);
        if (probe < 0 && errno != ENOENT) return errno;
        if (probe >= 0) close(probe);
        if (links == most_links) return ELOOP;
        const ssize_t length = readlinkat(folder, target.name, path, sizeof path);
        if (length < 0) return errno;
        if (std::size_t(length) >= sizeof path) return ENAMETOOLONG;
        path[length] = '\0';
        // A relative link goes on from the link's own folder.
        from = folder;
        target.folder = -1;
        target.exists = false;
    }
}

void vn_release_output_target(vn_output_target &target) {
    if (target.folder >= 0) close(target.folder);
    if (target.descriptor >= 0) close(target.descriptor);
    target.folder = target.descriptor = -1;
}

int vn_open_unnamed(const vn_output_target &target, unsigned mode) {
#ifdef O_TMPFILE
    // Named later through /proc: without it, the other way.  (Whether
    // there is one is asked once a process; threads that ask at once all
    // store the same answer, with no lock.)
    enum : int { unknown, without, with };
    static std::atomic<int> proc{unknown};
    if (proc.load(std::memory_order_relaxed) == unknown)
        proc.store(access("/proc/self/fd", X_OK) == 0 ? with : without, std::memory_order_relaxed);
    if (proc.load(std::memory_order_relaxed) == without) return -1;
    return openat(target.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
#else
    (void)target;
    (void)mode;
    return -1;
#endif
}

int vn_name_unnamed(int descriptor, const vn_output_target &target) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    return linkat(AT_FDCWD, path, target.folder, target.name, AT_SYMLINK_FOLLOW) != 0 ? errno : 0;
}

int vn_open_temporary(const vn_output_target &target, char (&temporary)[vn_temporary_name_size]) {
    static std::atomic<unsigned long> made{0};
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long state = (unsigned long long)now.tv_nsec * 0x9E3779B97F4A7C15ULL ^
                                   (unsigned long long)getpid() << 32 ^ made.fetch_add(1) ^
                                   (unsigned long long)now.tv_sec;
        std::memcpy(temporary, ".spuconv-", 9);
        for (int k = 9; k < 15; ++k) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            temporary[k] = letters[(state >> 33) % (sizeof letters - 1)];
        }
        temporary[15] = '\0';
        const int descriptor =
            openat(target.folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    errno = EEXIST;
    return -1;
}

int vn_give_attributes(int descriptor, const vn_output_target &target, unsigned new_mode) {
    if (!target.exists) return fchmod(descriptor, mode_t(new_mode)) != 0 ? errno : 0;
    if (fchown(descriptor, target.status.st_uid, target.status.st_gid) != 0 &&
        fchown(descriptor, uid_t(-1), target.status.st_gid) != 0) {
        // Neither the owner nor the group is the caller's to give: the
        // file becomes the caller's, as it would after a copy.
    }
    return fchmod(descriptor, target.status.st_mode & 07777) != 0 ? errno : 0;
}

int vn_check_writable(const vn_output_target &target) {
    return faccessat(target.folder, target.name, W_OK, 0) != 0 ? errno : 0;
}
