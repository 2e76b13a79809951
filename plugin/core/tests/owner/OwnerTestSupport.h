#pragma once

// Shared pieces of the programme owner tests: a valid configuration for a stereo 48 kHz core, a
// deterministic tone, and small helpers that wait on the worker's answers (kirvo::test::waitUntil).

#include "WaitUntil.h"
#include "meter/MeterCore.h"
#include "owner/ProgrammeOwner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kirvo::owner::testing {

inline constexpr double kRate = 48000.0;
inline constexpr int kChannels = 2;

inline Config validConfig() {
    Config c;
    c.envelope.sourceId = "desk-1";
    c.envelope.producerGeneration = 7;
    c.envelope.sampleRate = kRate;
    c.envelope.channels = kChannels;
    c.envelope.measurementLabels = {"L", "R"};
    // Small rings keep the tests light; the budget tests use the profiles.
    c.capacity.hops = 4000;
    c.capacity.mappings = 512;
    c.capacity.losses = 64;
    c.capacity.boundaries = 64;
    return c;
}

/// Planar stereo tone with a slow level swell, so that gated loudness has something to gate.
class Tone {
public:
    const float* const* next(int frames) {
        for (int c = 0; c < kChannels; ++c) {
            auto& b = buffers_[static_cast<std::size_t>(c)];
            b.resize(static_cast<std::size_t>(frames));
            for (int i = 0; i < frames; ++i) {
                const double t = static_cast<double>(position_ + i) / kRate;
                const double level = 0.05 + 0.2 * (0.5 + 0.5 * std::sin(2.0 * M_PI * 0.1 * t));
                const double carrier = std::sin(2.0 * M_PI * (440.0 + 220.0 * c) * t);
                b[static_cast<std::size_t>(i)] = static_cast<float>(level * carrier);
            }
            pointers_[static_cast<std::size_t>(c)] = b.data();
        }
        position_ += frames;
        return pointers_;
    }

private:
    std::int64_t position_ = 0;
    std::vector<float> buffers_[kChannels];
    const float* pointers_[kChannels] = {};
};

/// Polls one answer, retrying while the lock is busy or nothing has arrived yet.
inline bool pollOne(ProgrammeOwner& owner, OwnedResult& out) {
    return test::waitUntil([&] { return owner.pollResult(out); });
}

/// Submits, retrying while the lock is busy: a worker preempted while it holds the lock keeps it for
/// as long as the machine is busy.
inline std::uint32_t submitRetrying(ProgrammeOwner& owner, const Command& c) {
    std::uint32_t answer = kSubmitBusy;
    test::waitUntil([&] { return (answer = owner.submit(c)) != kSubmitBusy; });
    return answer;
}

/// Asks for a live (or host) snapshot, asking again while the lock is busy this instant (1).
inline std::uint32_t requestSnapshotRetrying(ProgrammeOwner& owner, std::uint64_t id, bool host = false) {
    std::uint32_t answer = 1;
    test::waitUntil(
        [&] { return (answer = host ? owner.requestHostSnapshot(id) : owner.requestLiveSnapshot(id)) != 1; });
    return answer;
}

/// Holds the worker inside its pass-end callback (`programmeUpdated`, called only in passes that are
/// neither stopping nor suspending) until released, so that the queues it drains stay as filled.
struct WorkerGate {
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    static void onPass(void* context, const ProgrammeIngester&, const ProgrammeQuery&,
                       const ProgrammeTransportJournal&) {
        auto* g = static_cast<WorkerGate*>(context);
        while (g->hold.load()) {
            g->held.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    /// Closes the gate and waits until the worker is held in it.
    bool close() {
        hold.store(true);
        return test::waitUntil([this] { return held.load(); });
    }
};

/// A playing host transport step of `frames` at `captureBegin`, continuous with the one before it
/// (first at 0), the host timeline running with the capture clock.
inline ProgrammeTransportStep transportStep(std::int64_t captureBegin, int frames = 480) {
    ProgrammeTransportStep s;
    s.captureBegin = captureBegin;
    s.frames = frames;
    s.hostSampleBegin = captureBegin;
    s.hasHostSample = true;
    s.playing = true;
    s.frameRateBase = 25;
    s.hasEditOrigin = true;
    s.continuity = captureBegin == 0 ? kTransportFirst : kTransportContinuous;
    return s;
}

/// Meters `hops` hops of `tone`, one block per hop, as a host would whose transport carries clock
/// coordinates: every hop is placed on the host timeline (its edit origin at 10 s) and the reference
/// clock agrees with it, so that a native-clock heal can cut the clock history. The test thread plays
/// the audio thread.
inline void meterOnTheHostTimeline(MeterCore& core, ProgrammeOwner& owner, Tone& tone, int hops) {
    constexpr double kEditOriginSeconds = 10.0;
    constexpr int kHop = 4800;
    ClockHistory& clock = *owner.clockHistory();
    for (int b = 0; b < hops; ++b) {
        const std::int64_t begin = core.capturePosition;
        const double seconds = kEditOriginSeconds + static_cast<double>(begin) / kRate;
        ProgrammeTransportStep s = transportStep(begin, kHop);
        s.editOriginSeconds = kEditOriginSeconds;
        s.coordinatesPresent = true;
        s.hasReferenceSeconds = true;
        s.referenceSeconds = seconds;
        s.clockEpoch = core.epoch();
        owner.pushTransport(s);
        clock.setNextHopFlags(true, true);
        // Halfway into the hop's first cell, so that the grid never rounds it into its neighbour.
        clock.setPendingCoordinates({true, begin, kHop, true, true, seconds + (begin == 0 ? 0.0 : 0.05)});
        core.process(tone.next(kHop), kHop);
    }
}

/// Executes `command` and waits for its answer until `done(answer)` holds, submitting it again after
/// each answer that does not (a refused heal leaves nothing behind). False when it never held.
template <typename F>
bool runUntil(ProgrammeOwner& owner, const Command& command, OwnedResult& answer, F done) {
    return test::waitUntil(
        [&] { return submitRetrying(owner, command) == kSubmitQueued && pollOne(owner, answer) && done(answer); });
}

/// Submits `command` and polls its answer (both retried for a while).
inline OwnedResult answerTo(ProgrammeOwner& owner, const Command& command) {
    OwnedResult answer;
    EXPECT_EQ(submitRetrying(owner, command), kSubmitQueued);
    EXPECT_TRUE(pollOne(owner, answer));
    return answer;
}

/// The command that clears the heal restriction `healed` set, pinned to its revisions.
inline Command clearAfter(const OwnedResult& healed, std::uint32_t type = kCommandClearHeal) {
    Command clear;
    clear.type = type;
    clear.revision = healed.healRevision;
    clear.selectionRevision = healed.selectionRevision;
    return clear;
}

/// A hop event the ingester refuses (no epoch, no channels): the first slot of a fresh stream.
inline ProgrammeHopEvent refusedHop() {
    ProgrammeHopEvent e{};
    e.sequence = 1;
    return e;
}

} // namespace kirvo::owner::testing
