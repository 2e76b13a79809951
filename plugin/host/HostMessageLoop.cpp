#include "HostMessageLoop.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace juce {
// The Linux message loop's own step (juce_linux_Messaging.cpp): with false it waits in poll for
// the next event of any registered descriptor (the message queue, the display, the plug-ins'
// run-loop handlers) before dispatching it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace kirvo::host {

namespace {

/// Wakes the waiting loop at least every few milliseconds so that the run ends on time.
constexpr int kWakeMs = 5;

class Wake final : private juce::Timer {
public:
    Wake() { startTimer(kWakeMs); }
    ~Wake() override { stopTimer(); }

private:
    void timerCallback() override {}
};

} // namespace

void runMessagesFor(int milliseconds) {
    const double end = juce::Time::getMillisecondCounterHiRes() + std::max(milliseconds, 0);
    const Wake wake;
    do {
        juce::dispatchNextMessageOnSystemQueue(false);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

} // namespace kirvo::host
