// Threads and signals: the signal noted, as every system notes it.
#include "threads.h"

volatile std::sig_atomic_t vn_signal_caught = 0;

extern "C" void vn_note_signal(int signal_number) {
    if (vn_signal_caught == 0) vn_signal_caught = signal_number;
}

int vn_caught_signal() {
    return vn_signal_caught;
}
