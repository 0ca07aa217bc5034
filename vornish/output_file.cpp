// Output files that appear only when complete: what every system shares.
#include "output_file.h"

#include "vornish_internal.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

char vn_target_path[vn_path_size];
char vn_temporary_path[vn_path_size];
int vn_temporary_folder = -1;
volatile std::sig_atomic_t vn_temporary_exists = 0;

const int vn_cleanup_signals[vn_cleanup_signal_count] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
    SIGPIPE,
#endif
};

namespace {

extern "C" void remove_temporary_file_and_die(int signal_number) {
    if (vn_temporary_exists) {
#ifdef _WIN32
        wchar_t wide[vn_path_size];
        if (vn_wide_name(vn_temporary_path, wide, vn_path_size)) _wremove(wide);
#else
        unlinkat(vn_temporary_folder, vn_temporary_path, 0);
#endif
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

void vn_catch_cleanup_signals() {
    for (int signal_number : vn_cleanup_signals) {
        if (std::signal(signal_number, remove_temporary_file_and_die) == SIG_IGN)
            std::signal(signal_number, SIG_IGN);
    }
}

std::size_t vn_directory_length(const char *path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i)
#ifdef _WIN32
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':') length = i + 1;
#else
        if (path[i] == '/') length = i + 1;
#endif
    return length;
}

void vn_join_path(char *path, const char *prefix, std::size_t prefix_length, const char *name,
                  const char *output_name) {
    const std::size_t name_length = std::strlen(name);
    if (prefix_length + name_length >= vn_path_size) vn_fail_write(output_name, ENAMETOOLONG);
    std::memmove(path, prefix, prefix_length);
    std::memcpy(path + prefix_length, name, name_length + 1);
}

std::FILE *vn_open_directly(const char *name) {
    std::FILE *stream = vn_fopen(name, "wb");
    if (stream == nullptr) vn_fail_write(name, errno);
    return stream;
}
