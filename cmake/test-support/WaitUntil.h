#pragma once

// Tests wait on the event they need, never on a fixed time: on a machine busy with other builds a
// thread or a process can be late by seconds, and a sleep that is long enough on an idle machine
// turns into a false verdict there. The bound only ends a hang.

#include <chrono>
#include <thread>

namespace kirvo::test {

/// Long enough that only a hang reaches it, on a starved machine and under a sanitizer.
inline constexpr std::chrono::seconds kHangBound{30};

/// Polls `done` until it is true or `bound` has passed; the result is `done`'s last answer.
template <typename Done>
bool waitUntil(Done&& done, std::chrono::milliseconds bound = kHangBound,
               std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

} // namespace kirvo::test
