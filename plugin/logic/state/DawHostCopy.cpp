/*
 * Fetches a copy of the programme through the owner's host snapshot slot and judges whether that
 * copy lost anything. It blocks the calling thread: it repeats the request until it is queued,
 * then polls for the result, sleeping between tries.
 */
#include "logic/state/DawHostCopy.h"

#include <thread>

namespace kirvo::plugin::state {
namespace {

// ProgrammeOwner::requestHostSnapshot answers.
constexpr std::uint32_t kQueued = 0;
constexpr std::uint32_t kBusy = 1;
constexpr std::uint32_t kPending = 2;

} // namespace

std::unique_ptr<owner::StoppedProgrammeSegment> takeHostCopy(owner::ProgrammeOwner& owner,
                                                             std::chrono::milliseconds deadline) {
    // One end time serves both loops, so time spent getting the request queued shortens the wait
    // for the copy.
    const auto end = std::chrono::steady_clock::now() + deadline;
    const auto waitOnce = [&] {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(kHostSnapshotRetry);
        return true;
    };
    owner::LiveSnapshotResult result;
    for (;;) {
        const std::uint32_t answer = owner.requestHostSnapshot(kHostSnapshotRequestId);
        if (answer == kQueued) break;
        // A copy left waiting by an earlier save that gave up is stale: take it out of the slot.
        if (answer == kPending) owner.pollHostSnapshot(result);
        // Only busy and pending are worth another try; any other answer gives up at once.
        if ((answer != kBusy && answer != kPending) || !waitOnce()) return nullptr;
    }
    // Clears whatever a stale copy left in `result`, so that the checks below judge only the new
    // one.
    result = {};
    while (!owner.pollHostSnapshot(result))
        if (!waitOnce()) return nullptr;
    if (result.status != 0 || result.segment == nullptr || result.segment->empty()) return nullptr;
    return std::move(result.segment);
}

bool hostCopyComplete(const owner::StoppedProgrammeSegment& copy) noexcept {
    const IngesterState state = copy.ingester->state();
    return state.droppedHops == 0 && state.droppedMappings == 0 && !copy.pendingLoss && !copy.fault.faulted &&
           copy.journal.complete();
}

} // namespace kirvo::plugin::state
