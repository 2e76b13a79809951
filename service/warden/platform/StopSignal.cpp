/*
 * Keeps one process-wide stop flag that signal handlers and ordinary code set and that threads
 * poll. Nothing is woken by the flag itself, so waiting code has to check it again after each
 * wait.
 */
#include "warden/platform/StopSignal.h"

#include <signal.h>

#include <atomic>

namespace kirvo::platform {
namespace {
std::atomic<int> stopping{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is written from a signal handler");

extern "C" void onStopSignal(int) {
    // Relaxed order is enough because the flag publishes no other data.
    stopping.store(1, std::memory_order_relaxed);
}
} // namespace

bool installStopHandler() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked select or receive returns and sees the flag
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

bool stopRequested() {
    return stopping.load(std::memory_order_relaxed) != 0;
}
void requestStop() {
    stopping.store(1, std::memory_order_relaxed);
}
void clearStopRequest() {
    stopping.store(0, std::memory_order_relaxed);
}

} // namespace kirvo::platform
