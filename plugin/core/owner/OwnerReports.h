#pragma once

#include "owner/FaultBlock.h"
#include "owner/OwnedResult.h"
#include "owner/StoppedProgrammeSegment.h"
#include "programme/IngesterReads.h"
#include "programme/LossDescriptor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kirvo::owner {

/// Lifecycle states of a programme owner.
enum OwnerState : std::uint32_t {
    kOwnerCreated = 0,
    kOwnerRunning = 1,
    kOwnerFaulted = 2,     ///< the ingester refused an observer slot; still serving
    kOwnerStopped = 3,
    kOwnerFailed = 4,      ///< start failed and was unwound
    kOwnerSuspended = 5,
};

/// Answer of ProgrammeOwner::start.
struct StartOutcome {
    /// 0 started; 1 start already attempted; 2 the worker thread could not be created (`message`
    /// holds the system's text); 3 the observer queue is not attachable; 5 the meter core refused the
    /// programme observer (`coreStatus` holds its code); 6 it refused the clock observer.
    std::uint32_t code = 0;
    std::int32_t coreStatus = 0;
    std::string message;
};

/// A finished snapshot. status: 0 a segment is attached, 1 no segment (the copy failed or nothing
/// was there), 2 the owner was stopping or suspending.
struct LiveSnapshotResult {
    std::uint64_t requestId = 0;
    std::uint32_t status = 1;
    std::unique_ptr<StoppedProgrammeSegment> segment;
};

/// Answer of ProgrammeOwner::suspend. status: 0 suspended, 1 already suspended, 2 not running
/// (faulted included), 3 a flush deadline expired (the owner runs on).
struct SuspendReport {
    std::uint32_t status = 2;
    std::vector<OwnedResult> outbox;   ///< answers not yet polled, then closed answers of unexecuted commands
    IngesterState state{};
};

/// Answer of ProgrammeOwner::stop. status: 0 stopped now, 1 already stopped, 2 never started or start
/// failed (now stopped for good).
struct StopReport {
    std::uint32_t status = 2;
    std::vector<OwnedResult> outbox;   ///< oldest first, then closed answers of unexecuted commands
    std::uint64_t drainedAfterStop = 0;
    std::uint64_t droppedAfterFault = 0;
    bool pendingLoss = false;          ///< a loss stop could not queue in time (also in the segment)
    LossDescriptor pendingLossDescriptor{};
    FaultBlock fault{};
    IngesterState state{};
};

} // namespace kirvo::owner
