#pragma once

// Running a libpulse main loop on the calling thread until a condition holds or a deadline
// passes, for the short set-up exchanges with the sound server.

#include <pulse/mainloop.h>

#include <chrono>

namespace kirvo {

/// Runs the loop, never past the deadline, until done() holds. False on the deadline or an error.
template <class Done>
bool runPulseLoopUntil(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline, Done&& done) {
    using namespace std::chrono;
    while (!done()) {
        const auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return false;
        if (pa_mainloop_prepare(loop, static_cast<int>(left)) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

} // namespace kirvo
