// Threads and signals on Windows.
#include "output_file.h"
#include "threads.h"
#include "vornish_internal.h"

#include <csignal>
#include <cstdlib>
#include <new>

#include <process.h>
#include <windows.h>

// Runs one work function on several Windows threads and lets the caller wait for them in timed
// steps, beside small helpers for processor count, time, limits and signals. vn_start_threads
// allocates this record and gives each thread its own entry in starts; run_thread does the work,
// then raises finished under the lock. vn_wait_threads compares finished with count under the same
// lock and frees everything once they match.
struct vn_threads {
    int count;
    int finished;
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE ended;
    HANDLE *handles;
    vn_thread_start *starts;
};

namespace {

unsigned __stdcall run_thread(void *argument) {
    const vn_thread_start &start = *static_cast<vn_thread_start *>(argument);
    start.work(start.context, start.index);
    vn_threads &threads = *start.threads;
    EnterCriticalSection(&threads.lock);
    ++threads.finished;
    WakeConditionVariable(&threads.ended);
    LeaveCriticalSection(&threads.lock);
    return 0;
}

} // namespace

int vn_processors() {
    DWORD_PTR process = 0, system = 0;
    // Each set bit is a processor this process may run on: a mask of binary 1011 gives 3. A failed
    // call or an empty mask falls back to the system's count.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0)
        return __builtin_popcountll(static_cast<unsigned long long>(process));
    SYSTEM_INFO information;
    GetSystemInfo(&information);
    return information.dwNumberOfProcessors > 0 ? int(information.dwNumberOfProcessors) : 1;
}

double vn_seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

int vn_descriptor_room() {
    // The C runtime's descriptors go up to 8,192, and the system's handles
    // further still: never the run's limit.
    return 1 << 20;
}

int vn_thread_room(std::size_t) {
    // No limit is set on a process's memory here as ulimit sets one.
    return 1 << 20;
}

vn_threads *vn_start_threads(int count, void (*work)(void *context, int thread), void *context) {
    auto *threads = static_cast<vn_threads *>(std::malloc(sizeof(vn_threads)));
    if (threads == nullptr) vn_fail("out of memory");
    threads->count = count;
    threads->finished = 0;
    threads->handles = static_cast<HANDLE *>(std::malloc(std::size_t(count) * sizeof(HANDLE)));
    threads->starts =
        static_cast<vn_thread_start *>(std::malloc(std::size_t(count) * sizeof(vn_thread_start)));
    if (threads->handles == nullptr || threads->starts == nullptr) vn_fail("out of memory");
    InitializeCriticalSection(&threads->lock);
    InitializeConditionVariable(&threads->ended);
    int started = 0;
    for (; started < count; ++started) {
        // Filled in before the thread starts, as the thread reads it at once.
        threads->starts[started] = {work, context, started, threads};
        const std::uintptr_t handle =
            _beginthreadex(nullptr, 0, run_thread, &threads->starts[started], 0, nullptr);
        if (handle == 0) break;
        threads->handles[started] = reinterpret_cast<HANDLE>(handle);
    }
    if (started == 0) vn_fail("cannot start a thread");
    // The run goes on with the threads the system gives it.
    if (started < count) vn_warn("started %d of %d threads", started, count);
    // Threads may already be raising finished. With 5 of 8 started, finished stops at 5, so count
    // must come down to 5 for the wait to end.
    EnterCriticalSection(&threads->lock);
    threads->count = started;
    LeaveCriticalSection(&threads->lock);
    return threads;
}

// True means threads has been freed and must not be used again; false means call again.
bool vn_wait_threads(vn_threads *threads, int milliseconds) {
    // A signal that comes during the wait ends it early; after one, the
    // wait is for the threads alone, which end with what they have in hand.
    const bool signalled = vn_signal_caught.load() != 0;
    EnterCriticalSection(&threads->lock);
    // The sleep releases the lock atomically, so no wake-up is lost between test and sleep. A
    // timeout or spurious wake-up is harmless, since the counts are compared again below.
    if (threads->finished < threads->count && (signalled || vn_signal_caught.load() == 0))
        SleepConditionVariableCS(&threads->ended, &threads->lock, DWORD(milliseconds));
    const bool all = threads->finished == threads->count;
    LeaveCriticalSection(&threads->lock);
    if (!all) return false;
    // A thread counts itself finished while still holding the lock, so it must have exited before
    // the lock is deleted.
    for (int k = 0; k < threads->count; ++k) {
        WaitForSingleObject(threads->handles[k], INFINITE);
        CloseHandle(threads->handles[k]);
    }
    DeleteCriticalSection(&threads->lock);
    std::free(threads->handles);
    std::free(threads->starts);
    std::free(threads);
    return true;
}

void vn_watch_signals() {
    // The previous handler comes back from signal, so a signal that was ignored is set to ignored
    // again.
    for (const int signal_number : vn_cleanup_signals)
        if (std::signal(signal_number, vn_note_signal) == SIG_IGN)
            std::signal(signal_number, SIG_IGN);
}

void vn_die_by_signal(int signal_number) {
    // With the default action restored, raise ends the process instead of running an installed
    // handler.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    std::_Exit(3);
}

void vn_pause_briefly() {
    Sleep(1);
}
