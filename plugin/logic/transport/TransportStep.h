#pragma once

#include "common/HostPosition.h"
#include "common/ProjectClock.h"
#include "programme/ProgrammeTransportClock.h"
#include "wire/RerovevTransportSync.h"

#include <atomic>
#include <cstdint>

namespace kirvo::plugin {

/// One block's transport step: the core's step (its `continuity` is the break code, its
/// `timecodeValid` says whether the block has a session timecode) and what the plug-in adds.
struct MeterTransportStep {
    ProgrammeTransportStep step{};
    bool present = false; ///< false only in the empty step a rebuild or reset publishes
    bool hasHostSeconds = false;
    std::uint64_t coreSequence = 0;
    double hostSeconds = 0.0;
};

/// Makes one step per block on the audio thread. Not thread-safe; allocates nothing.
class TransportStepper {
public:
    /// The step of a block that starts at capture sample `captureSample`. When the play head gave
    /// neither a frame rate nor an edit origin, a valid project clock reading supplies the rate
    /// with an edit origin of 0.
    MeterTransportStep step(std::int64_t captureSample, std::int32_t frames, std::uint64_t coreSequence,
                            const HostPosition& host, const ProjectClockReading& clock) noexcept;

    /// Forgets the previous step: the next valid one starts anew (code 0).
    void clear() noexcept { clock_.clear(); }

private:
    ProgrammeTransportClock clock_;
};

/// The transport-sync setting and the flags it keeps across blocks. Written by the audio thread
/// and the message thread alike, so every flag is a relaxed atomic.
struct TransportSync {
    std::atomic<RerovevTransportSync::Mode> mode{RerovevTransportSync::Mode::Pause};
    std::atomic<bool> paused{false};
    std::atomic<bool> wasStopped{false};
    std::atomic<bool> resetPending{false};

    /// Audio thread, once per block: updates the flags from the play head; returns `paused`.
    bool apply(const HostPosition& host) noexcept;
};

} // namespace kirvo::plugin
