// Threads and signals on POSIX systems.
#include "output_file.h"
#include "threads.h"
#include "vornish_internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

sigset_t cleanup_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : vn_cleanup_signals)
        sigaddset(&set, signal_number);
    return set;
}

} // namespace

struct vn_threads {
    int count;
    int finished;
    pthread_mutex_t lock;
    pthread_cond_t ended;
    pthread_t *handles;
    vn_thread_start *starts;
};

namespace {

extern "C" void *run_thread(void *argument) {
    const vn_thread_start &start = *static_cast<vn_thread_start *>(argument);
    start.work(start.context, start.index);
    vn_threads &threads = *start.threads;
    pthread_mutex_lock(&threads.lock);
    ++threads.finished;
    pthread_cond_signal(&threads.ended);
    pthread_mutex_unlock(&threads.lock);
    return nullptr;
}

} // namespace

int vn_processors() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

double vn_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

vn_threads *vn_start_threads(int count, void (*work)(void *context, int thread), void *context) {
    auto *threads = static_cast<vn_threads *>(std::malloc(sizeof(vn_threads)));
    if (threads == nullptr) vn_fail("out of memory");
    threads->count = count;
    threads->finished = 0;
    threads->handles =
        static_cast<pthread_t *>(std::malloc(std::size_t(count) * sizeof(pthread_t)));
    threads->starts =
        static_cast<vn_thread_start *>(std::malloc(std::size_t(count) * sizeof(vn_thread_start)));
    if (threads->handles == nullptr || threads->starts == nullptr) vn_fail("out of memory");
    pthread_mutex_init(&threads->lock, nullptr);
    pthread_cond_init(&threads->ended, nullptr);
    // The threads start with the cleanup signals blocked, so that they
    // come to the thread that watches for them.
    const sigset_t blocked = cleanup_signals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    int started = 0;
    int error = 0;
    while (started < count && error == 0) {
        threads->starts[started] = {work, context, started, threads};
        error = pthread_create(&threads->handles[started], nullptr, run_thread,
                               &threads->starts[started]);
        if (error == 0) ++started;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started == 0)
        vn_report_and_exit(vn_status_failure, "cannot start a thread: %s", std::strerror(error));
    // The run goes on with the threads the system gives it.
    if (started < count)
        vn_warn("started %d of %d threads: %s", started, count, std::strerror(error));
    pthread_mutex_lock(&threads->lock);
    threads->count = started;
    pthread_mutex_unlock(&threads->lock);
    return threads;
}

bool vn_wait_threads(vn_threads *threads, int milliseconds) {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += long(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    // A signal that comes during the wait ends it early; after one, the
    // wait is for the threads alone, which end with what they have in hand.
    const bool signalled = vn_signal_caught.load() != 0;
    pthread_mutex_lock(&threads->lock);
    while (threads->finished < threads->count && (signalled || vn_signal_caught.load() == 0))
        if (pthread_cond_timedwait(&threads->ended, &threads->lock, &until) == ETIMEDOUT) break;
    const bool all = threads->finished == threads->count;
    pthread_mutex_unlock(&threads->lock);
    if (!all) return false;
    for (int k = 0; k < threads->count; ++k)
        pthread_join(threads->handles[k], nullptr);
    pthread_cond_destroy(&threads->ended);
    pthread_mutex_destroy(&threads->lock);
    std::free(threads->handles);
    std::free(threads->starts);
    std::free(threads);
    return true;
}

int vn_descriptor_room() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    int open_now = 0;
    // The descriptors open now: each entry of /proc/self/fd but the one
    // that lists them; without /proc, each number below the limit that is
    // open, up to a thousand.
    if (DIR *table = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(table))
            if (entry->d_name[0] != '.') ++open_now;
        closedir(table);
        --open_now;
    } else {
        for (int descriptor = 0; descriptor < 1024 && rlim_t(descriptor) < limit.rlim_cur;
             ++descriptor)
            if (fcntl(descriptor, F_GETFD) >= 0) ++open_now;
    }
    const long room = long(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - open_now;
    return room > 0 ? int(room) : 0;
}

int vn_thread_room(std::size_t memory_a_thread) {
    rlimit limit{}, stack{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    // What a thread takes of the address space: its stack (the stack
    // limit, or glibc's 2 MiB where there is none), the heap glibc reserves
    // for each thread's own allocations (64 MiB), and its work's memory.
    std::size_t stack_size = std::size_t(2) << 20;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        stack_size = std::size_t(stack.rlim_cur);
    constexpr std::size_t thread_heap = std::size_t(64) << 20;
    // The address space taken now: /proc/self/statm's first figure, pages.
    // (Read by hand: scanf would bring the C library's whole number and
    // locale machinery into the static program for one number.)
    std::size_t used = 0;
    const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm >= 0) {
        char text[64];
        const ssize_t length = read(statm, text, sizeof text);
        std::size_t pages = 0;
        for (ssize_t k = 0; k < length && text[k] >= '0' && text[k] <= '9'; ++k)
            pages = pages * 10 + std::size_t(text[k] - '0');
        used = pages * std::size_t(sysconf(_SC_PAGESIZE));
        close(statm);
    }
    // A quarter of what is left stays for this thread and the libraries.
    const std::size_t left =
        std::size_t(limit.rlim_cur) > used ? std::size_t(limit.rlim_cur) - used : 0;
    const std::size_t room = left / 4 * 3 / (stack_size + thread_heap + memory_a_thread);
    return int(std::min<std::size_t>(room, 1 << 20));
}

void vn_watch_signals() {
    for (const int signal_number : vn_cleanup_signals) {
        struct sigaction action {
        }, before{};
        sigaction(signal_number, nullptr, &before);
        if (before.sa_handler == SIG_IGN) continue;
        action.sa_handler = vn_note_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

void vn_die_by_signal(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}

void vn_pause_briefly() {
    const timespec pause{0, 1000000L};
    nanosleep(&pause, nullptr);
}
