// Threads and signals: the signal noted, as every system notes it.
#include "threads.h"

// An atomic, not only a sig_atomic_t: the workers read it while the main
// thread's handler writes it.  (A lock-free atomic is safe in a handler.)
std::atomic<int> vn_signal_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void vn_note_signal(int signal_number) {
    int none = 0;
    vn_signal_caught.compare_exchange_strong(none, signal_number);
}

int vn_caught_signal() {
    return vn_signal_caught.load();
}
