// Output files that appear only when complete, on POSIX systems: the image
// goes to a temporary file beside the file it replaces, renamed over it at
// the end.
#include "output_file.h"
#include "vornish_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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
} // namespace

std::FILE *vn_open_output_file(const char *name) {
    follow_links(name);
    struct stat status;
    const bool exists = stat(vn_target_path, &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) vn_fail_write(name, EISDIR);
    if (exists && !S_ISREG(status.st_mode)) return vn_open_directly(name);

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
    const int descriptor = mkstemp(vn_temporary_path);
    if (descriptor < 0) vn_fail_write(name, errno);
    vn_temporary_exists = 1;
    if (exists && fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        // Not the owner's to give: the file becomes the caller's, as it
        // would after a copy.
    }
    if (fchmod(descriptor, mode) != 0) vn_fail_write(name, errno);
    std::FILE *stream = fdopen(descriptor, "wb");
    if (stream == nullptr) vn_fail_write(name, errno);
    return stream;
}

void vn_output_file_closed() {}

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
