// What the output files of every system share: the signals that remove a
// single picture's temporary file, and paths' folders.
#include "output_file.h"

#include "files.h"
#include "vornish_internal.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// The conditions match those of vn_cleanup_signal_count: an entry too few would leave a 0, which
// is no signal.
const int vn_cleanup_signals[vn_cleanup_signal_count] = {
    SIGINT,
    SIGTERM,
#if defined(SIGHUP)
    SIGHUP,
    SIGPIPE,
#elif defined(SIGBREAK)
    SIGBREAK,
#endif
};

namespace {

extern "C" void remove_temporary_file_and_die(int signal_number) {
    vn_remove_recorded_files();
    // With the default action back, the raised signal ends the process, and its parent sees that
    // signal as the cause.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

void vn_catch_cleanup_signals() {
    for (int signal_number : vn_cleanup_signals) {
        // std::signal tells the old handler only by replacing it, so an ignored signal is caught
        // briefly, then ignored again.
        if (std::signal(signal_number, remove_temporary_file_and_die) == SIG_IGN)
            std::signal(signal_number, SIG_IGN);
    }
}

// Counts through the last separator: "out/a.png" gives 4, "a.png" 0, and "out/" 4, its whole
// length, leaving no file name.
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
