#pragma once

#include <cstdint>

namespace kirvo {

// Records the meter core hands to its programme observer from inside process(). Positions are
// sample counts; every end is exclusive. The capture position counts every sample processed
// since construction or configure(); the programme position counts running samples since the
// last reset() or configure(). H is the hop length, lround(sampleRate / 10).

// One 100 ms hop of running audio.
struct ProgrammeHopEvent {
    std::uint64_t epoch = 0;           // epoch of the hop (a new core is in epoch 1)
    std::uint64_t sequence = 0;        // hop number within the epoch, 1 for the first
    std::int64_t captureBegin = 0;     // after the previous hop's last sample, or the epoch start
    std::int64_t captureEnd = 0;       // after the hop's last sample
    std::int64_t programmeBegin = 0;   // (sequence - 1) * H
    std::int64_t programmeEnd = 0;     // sequence * H
    std::int32_t channels = 0;
    std::int32_t activeSamples = 0;    // always H
    std::uint64_t heldSamples = 0;     // non-running samples inside the capture span
    bool mFullSupport = false;         // programmeEnd >= 4H
    bool sFullSupport = false;         // programmeEnd >= 30H
    std::int64_t mSupportBegin = 0;    // max(0, programmeEnd - 4H)
    std::int64_t mSupportEnd = 0;      // programmeEnd
    std::int64_t sSupportBegin = 0;    // max(0, programmeEnd - 30H)
    std::int64_t sSupportEnd = 0;      // programmeEnd
    double kEnergySum = 0.0;           // sum of the channel-weighted K energy of the running samples
    double rawPowerSum = 0.0;          // sum of squared input of the present channels
    std::uint64_t rawPowerDenominator = 0;  // present channel-samples in rawPowerSum (channels < 32)
    double tpMax = 0.0;                // largest programme true-peak candidate, linear
    std::uint64_t overCount = 0;       // running samples whose candidate exceeded 1.0
    double mEnergyEnd = 0.0;           // running momentary energy sum at the hop end (/4H = power)
    double sEnergyEnd = 0.0;           // running short-term energy sum at the hop end (/30H)
    double maxMEnergy = 0.0;           // largest running momentary sum within the hop
    double maxSEnergy = 0.0;           // largest running short-term sum within the hop
    std::uint32_t availability = 0;    // OR of the present-channel bits of every sample of the span
};

// Direct successors: the later hop has the same epoch and the next sequence, and its capture and
// programme positions continue the earlier one's exactly.
inline bool contiguousHops(const ProgrammeHopEvent& earlier, const ProgrammeHopEvent& later) noexcept {
    return later.epoch == earlier.epoch && later.sequence == earlier.sequence + 1 &&
           later.captureBegin == earlier.captureEnd && later.programmeBegin == earlier.programmeEnd;
}

// A span of the capture clock mapped onto the programme clock. Within an epoch the hop-end and
// trailing spans tile the capture timeline; boundary and detach spans restate the partial hop.
struct ProgrammeMappingEvent {
    std::uint64_t epoch = 0;
    std::int32_t channels = 0;
    std::int64_t captureBegin = 0;
    std::int64_t captureEnd = 0;
    std::int64_t programmeBegin = 0;
    std::int64_t programmeEnd = 0;
    bool running = false;              // running state of the span
    bool isHopBoundary = false;        // the span ends a hop
    bool isResetBoundary = false;      // the span ends the epoch
    std::uint64_t hopSequence = 0;     // sequence of the hop ended by the span, else 0
    std::uint32_t availability = 0;
};

// The programme queue copies these records whole; their in-memory layout is part of its slot.
static_assert(sizeof(ProgrammeHopEvent) == 184, "hop event layout");
static_assert(sizeof(ProgrammeMappingEvent) == 72, "mapping event layout");

}  // namespace kirvo
