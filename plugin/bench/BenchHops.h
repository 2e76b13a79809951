/*
 * Makes repeatable hop records from a sequence number alone and pushes them into a live programme,
 * so benchmarks get long histories without real audio. Two builders describe the same hop in two
 * record types and must agree on its sample range. The feeder holds the programme lock throughout,
 * limits the queue's backlog and returns true only once the queue is empty.
 */
#pragma once
// Programme hops for the benchmarks: one hop of 4,800 samples at 48 kHz (0.1 s) per sequence, fed
// through a running owner's observer queue and clock history, the benchmark playing the audio thread.

#include "logic/processor/MeterProcessorState.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace kirvo::bench {

constexpr std::int64_t kHop = 4800;
// 36,000 hops of 0.1 s make 3,600 s.
constexpr std::uint64_t kHourHops = 36000;

inline kirvo::ProgrammeHopEvent hopEvent(std::uint64_t sequence) {
    kirvo::ProgrammeHopEvent e{};
    e.epoch = 1;
    e.sequence = sequence;
    // Sequences count from 1: number 1 covers samples 0 to 4800 and number 5 covers 19200 to
    // 24000, while 0 would give a negative start.
    e.captureBegin = static_cast<std::int64_t>(sequence - 1) * kHop;
    e.captureEnd = e.captureBegin + kHop;
    e.programmeBegin = e.captureBegin;
    e.programmeEnd = e.captureEnd;
    e.channels = 2;
    e.activeSamples = static_cast<std::int32_t>(kHop);
    // Full from the fourth hop on: hop 3 ends at 14400, short of 19200, and hop 4 ends exactly
    // there. The next line does the same with 30 hops.
    e.mFullSupport = e.programmeEnd >= 4 * kHop;
    e.sFullSupport = e.programmeEnd >= 30 * kHop;
    // Clamped at the programme's start: hop 2 ends at 9600 and gives 0, while hop 5 ends at 24000
    // and gives 4800.
    e.mSupportBegin = std::max<std::int64_t>(0, e.programmeEnd - 4 * kHop);
    e.mSupportEnd = e.programmeEnd;
    e.sSupportBegin = std::max<std::int64_t>(0, e.programmeEnd - 30 * kHop);
    e.sSupportEnd = e.programmeEnd;
    // Repeats every 37 hops, from 0.01 at multiples of 37 up to about 0.01486 at remainder 36, so
    // levels vary but runs stay repeatable.
    const double power = 1e-2 * (1.0 + 0.5 * static_cast<double>(sequence % 37) / 37.0);
    e.kEnergySum = power * kHop * 2;
    e.rawPowerSum = power * kHop * 2;
    e.rawPowerDenominator = 2 * kHop;
    e.tpMax = 0.5;
    e.mEnergyEnd = power * 4 * kHop;
    e.sEnergyEnd = power * 30 * kHop;
    e.maxMEnergy = e.mEnergyEnd;
    e.maxSEnergy = e.sEnergyEnd;
    e.availability = 3;
    return e;
}

inline kirvo::owner::ClockHop clockHop(std::uint64_t sequence) {
    kirvo::owner::ClockHop hop;
    hop.epoch = 1;
    hop.sequence = sequence;
    hop.captureBegin = static_cast<std::int64_t>(sequence - 1) * kHop;
    hop.captureEnd = hop.captureBegin + kHop;
    hop.channels = 2;
    hop.activeSamples = static_cast<std::int32_t>(kHop);
    hop.mPower = 1e-2 * (1.0 + 0.5 * static_cast<double>(sequence % 37) / 37.0);
    hop.sPower = 1e-2;
    // The same thresholds as in hopEvent, counted in hops instead of samples.
    hop.mFullSupport = sequence >= 4;
    hop.sFullSupport = sequence >= 30;
    hop.tpMax = 0.5;
    hop.running = true;
    hop.rmsDb = -20.0f;
    return hop;
}

/// Feeds hops 1 … `hops` into the running programme of `meter`; false without one.
inline bool feedHops(kirvo::plugin::MeterProcessorState& meter, std::uint64_t hops) {
    auto programme = meter.lockProgramme();
    kirvo::owner::ProgrammeOwner* owner = programme->runningOwner();
    if (owner == nullptr) return false;
    auto& queue = owner->observerQueue();
    kirvo::owner::ClockHistory* clock = owner->clockHistory();
    for (std::uint64_t s = 1; s <= hops; ++s) {
        while (queue.size() > 3000) std::this_thread::yield();
        // The wait above lets at most 3000 hops stand in the queue before each offer, so the loop
        // cannot run far ahead of the consumer.
        queue.offerHop(hopEvent(s));
        if (clock != nullptr) kirvo::owner::ClockHistory::sink(clock, clockHop(s));
    }
    while (queue.size() > 0) std::this_thread::yield();
    return true;
}

} // namespace kirvo::bench
