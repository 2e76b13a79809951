/*
 * Sleeps until the earliest queued task falls due, runs it and repeats until the queue is empty,
 * so tasks added by running tasks are waited for too.
 */
#include "input/MainExecutor.h"

#include <thread>

namespace kirvo {

void SleepingMainExecutor::runUntilIdle() {
    while (!queue_.empty()) {
        std::this_thread::sleep_until(Clock::time_point(std::chrono::duration_cast<Clock::duration>(queue_.nextDue())));
        queue_.runOneDue(Clock::now().time_since_epoch());
    }
}

} // namespace kirvo
