// The audio side of the native meter core: kmc_process and snapshot publication.
// Nothing here blocks or allocates in the normal case: every lock is tried once.

#include "json/SnapshotToJson.h"
#include "kmc/KmcCore.h"

#include <algorithm>
#include <limits>

using namespace kirvo;

namespace {

// Runs first in kmc_process, under processLock. Resets are counted, so several asked for between
// two blocks are met by one reset.
void applyRequests(::kmc& core) noexcept {
    const std::uint64_t requested = core.resetRequests.load();
    if (requested != core.resetsApplied) {
        core.meterCore->reset();
        if (core.levelBank) core.levelBank->reset();
        // Takes the value loaded above, not a fresh load: a request that came in since then still
        // differs and is applied at the next block.
        core.resetsApplied = requested;
        core.captureOrigin = core.meterCore->capturePosition;
    }
    // The exchange reads and clears the flag in one step, so each mark re-arms the holdoff once.
    if (core.discontinuityRequest.exchange(false)) core.meterCore->truePeakHoldoff = 12;
    core.meterCore->running = core.running.load();
}

void offerToEndpoint(::kmc& core, const float* const* channels, int channelCount, int frames) noexcept {
    if (!core.captureMode) {
        core.endpoint.offer(channels, channelCount, frames);
        return;
    }
    // A capture core hands on its own table, in which channels the caller did not deliver are
    // null.
    for (std::size_t i = 0; i < core.capturePointers.size(); ++i) {
        const bool present = channels != nullptr && static_cast<int>(i) < channelCount;
        core.capturePointers[i] = present ? channels[i] : nullptr;
    }
    core.endpoint.offer(core.capturePointers.data(), core.capturedChannels, frames);
}

// Points the meter at `done` frames into the caller's block.
void pointMeasurement(::kmc& core, const float* const* channels, int channelCount, int done) noexcept {
    for (std::size_t i = 0; i < core.measurementPointers.size(); ++i) {
        // With measurementIndices {3, 1}, slot 0 reads channels[3]; if channelCount is 2, that
        // slot becomes null, a missing channel.
        const int source = core.captureMode ? core.measurementIndices[i] : static_cast<int>(i);
        const float* base = channels != nullptr && source < channelCount ? channels[source] : nullptr;
        // A missing channel must stay null; adding `done` to it would give an invalid non-null
        // pointer.
        core.measurementPointers[i] = base != nullptr ? base + done : nullptr;
    }
}

// The context the clock history's hop sink attaches to the rows of the chunk about to be metered.
void setClockCoordinates(::kmc& core, int chunk) noexcept {
    owner::ClockHistory* history = core.history ? core.history->clockHistory() : nullptr;
    if (history == nullptr) return;
    owner::PendingClockCoordinates coordinates;
    const std::int64_t position = core.meterCore->capturePosition;
    // The limit is tested by subtraction because position + chunk could itself overflow.
    if (position >= 0 && chunk > 0 && position <= std::numeric_limits<std::int64_t>::max() - chunk) {
        coordinates.valid = true;
        coordinates.samplePosition = position;
        coordinates.frameCount = chunk;
    }
    // The application has no host clock; its blocks always count as playing.
    coordinates.positionKnown = false;
    coordinates.secondsValid = false;
    coordinates.seconds = 0.0;
    history->setPendingCoordinates(coordinates);
    history->setNextHopFlags(false, true);
}

void publish(::kmc& core) noexcept {
    // Cleared before anything can fail: after a failed publication a full count would make the
    // next chunk in kmc_process 0 frames long, and its loop would not end.
    core.framesSinceSnapshot = 0;
    try {
        core.meterCore->snapshot(core.snapshot);
        core.snapshot.hasLevels = core.levelBank != nullptr;
        if (core.levelBank) core.levelBank->read(core.snapshot.lv);
    } catch (...) {
        return;
    }
    if (!core.slotLock.tryLock()) return; // a reader holds the slots: this interval is lost
    const int w = core.writeSlot;
    try {
        snapshotToJson(core.snapshot, core.jsonSlots[static_cast<std::size_t>(w)]);
    } catch (...) {
        // Drops a half-written text. readySlot and newestSlot have not moved, so the earlier
        // snapshot stays available.
        core.jsonSlots[static_cast<std::size_t>(w)].clear();
        core.slotLock.unlock();
        return;
    }
    // kmc_take_snapshot compares this serial with resetRequests and refuses text from before a
    // reset.
    core.slotResetSerials[static_cast<std::size_t>(w)] = core.resetsApplied;
    const std::int64_t captureEnd = core.snapshot.plainRms.captureEnd;
    auto& facts = core.slotFacts[static_cast<std::size_t>(w)];
    facts.clockEpoch = core.snapshot.plainRms.epoch;
    // Whole hops since the last reset: origin 48000, end 57600 and hopSamples 4800 give 2. A
    // negative span counts as 0.
    facts.hops = static_cast<std::uint64_t>(std::max<std::int64_t>(0, captureEnd - core.captureOrigin) / core.hopSamples);
    facts.resetSerial = core.resetsApplied;
    facts.captureEnd = captureEnd;
    core.newestSlot = w;
    // Replaces a snapshot nobody has read yet; the reader swaps in -1 when it takes one.
    core.readySlot.exchange(w);
    core.writeSlot = 1 - w;
    core.slotLock.unlock();
}

} // namespace

extern "C" void kmc_process(kmc* core, const float* const* channels, int channelCount, int frames) {
    if (core == nullptr || !core->processLock.tryLock()) return;
    applyRequests(*core);
    offerToEndpoint(*core, channels, channelCount, frames);
    for (int done = 0; done < frames;) {
        // A chunk ends at the block's end or the snapshot boundary, whichever comes first. With an
        // interval of 960, 900 frames already counted and a block of 512, the chunks are 60 and
        // 452, with a publication between them.
        const int chunk = std::min(core->snapshotInterval - core->framesSinceSnapshot, frames - done);
        pointMeasurement(*core, channels, channelCount, done);
        // Must come before process(), which meters the chunk these coordinates describe.
        setClockCoordinates(*core, chunk);
        core->meterCore->process(core->measurementPointers.data(), chunk);
        if (core->levelBank) core->levelBank->process(core->measurementPointers.data(), chunk);
        core->framesSinceSnapshot += chunk;
        if (core->framesSinceSnapshot >= core->snapshotInterval) publish(*core);
        done += chunk;
    }
    core->processLock.unlock();
}
