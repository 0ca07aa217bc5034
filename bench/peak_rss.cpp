// Peak resident memory of one run of a command, exact, in KiB.
//
//   spuconv-peak-rss COMMAND [ARGUMENT...]
//
// The command runs with this program's standard streams; when it ends, its
// peak (VmHWM) is printed on standard error as a number of KiB, and this
// program exits as the command did.
//
// Why not getrusage's ru_maxrss (GNU time's %M): the kernel keeps a
// process's page counts per processor and folds each processor's share
// into the total only once it has moved by a batch of pages (32 on this
// machine), and ru_maxrss is taken from the total alone.  A short process
// thus reads up to 31 pages (124 KiB) low per kind of page (anonymous,
// file) for each processor it ran on, and by a different amount from one
// program to the next.  /proc/PID/status sums every processor's share; it is read here
// while the command is held at its exit (ptrace's exit stop), after its
// last page fault and before its memory is released.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long peak_kib(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    std::FILE *status = std::fopen(path, "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kib;
}

[[noreturn]] void fail(const char *what) {
    std::perror(what);
    std::exit(125);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s command [argument...]\n", argv[0]);
        return 125;
    }
    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) fail("ptrace");
        execvp(argv[1], argv + 1);
        fail(argv[1]);
    }
    int status = 0;
    // The child stops once, with SIGTRAP, when its exec succeeds.
    if (waitpid(child, &status, 0) != child) fail("waitpid");
    if (!WIFSTOPPED(status)) return 125;
    ptrace(PTRACE_SETOPTIONS, child, nullptr,
           reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    long kib = -1;
    for (;;) {
        if (waitpid(child, &status, 0) != child) fail("waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8))
            kib = peak_kib(child);
        else
            deliver = WSTOPSIG(status);
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void *>(long(deliver)));
    }
    std::fprintf(stderr, "%ld\n", kib);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
