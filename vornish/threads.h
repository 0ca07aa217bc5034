// What the threads and signals of every system share (threads.cpp).
#pragma once

#include <atomic>

#include "vornish.h"

#include <csignal>

// What a thread is started with: its work, and the threads it belongs to,
// which it tells when it ends.
struct vn_thread_start {
    void (*work)(void *context, int thread);
    void *context;
    int index;
    vn_threads *threads;
};

// The first cleanup signal that came, 0 until one does: set by the handler
// vn_note_signal, which the systems' vn_watch_signals install.
extern std::atomic<int> vn_signal_caught;
extern "C" void vn_note_signal(int signal_number);
