#pragma once
// The PCM capture of one Zadudiv instance: its analysis feed with the lock that readers and
// reconfiguration take, and the flags that keep the audio thread, reconfiguration and teardown apart.
// The processor owns it; the process broker reaches it through a slot pointer that detach clears
// before the capture dies.

#include <atomic>
#include <mutex>

#include "feed/AnalysisFeed.h"

namespace kirvo {

struct AnalysisCapture {
    AnalysisFeed feed;
    /// Held by configuration and by every reader of `feed`; never by the audio thread.
    std::mutex lock;
    /// Try-lock of the feed between the audio thread and configuration.
    std::atomic<bool> busy{false};
    /// A configuration is in progress; the audio thread stays out.
    std::atomic<bool> reconfiguring{false};
    /// Set once at teardown; nothing configures or reads the feed afterwards.
    std::atomic<bool> closing{false};
    /// The feed holds a valid configuration.
    std::atomic<bool> ready{false};
};

} // namespace kirvo
