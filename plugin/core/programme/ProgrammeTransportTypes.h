#pragma once

#include <cstdint>

namespace kirvo {

/// One block of host audio as the host transport described it.
struct ProgrammeTransportBlock {
    std::int64_t captureBegin = 0;      ///< capture-clock sample at which the block starts
    std::int32_t frames = 0;            ///< block length in samples
    std::int64_t hostSampleBegin = 0;   ///< host timeline sample of the first frame
    bool hasHostSample = false;         ///< hostSampleBegin is known
    bool playing = false;               ///< the host transport is rolling
    std::uint32_t frameRateBase = 0;    ///< project frame rate, 0 when the host reports none
    bool frameRatePulldown = false;     ///< the rate is base / 1.001
    bool frameRateDrop = false;         ///< drop-frame counting
    double editOriginSeconds = 0.0;     ///< timecode of host sample 0, seconds
    bool hasEditOrigin = false;
};

/// Continuity codes given by ProgrammeTransportClock::accept.
enum TransportContinuity : std::uint8_t {
    kTransportFirst = 0,            ///< first valid block (no previous block)
    kTransportContinuous = 1,
    kTransportInvalid = 2,          ///< the block itself is invalid
    kTransportCaptureJump = 3,      ///< capture discontinuity
    kTransportHostSampleLost = 4,   ///< previous block had a host sample, this one has none
    kTransportHostSampleGained = 5, ///< this block has a host sample, the previous had none
    kTransportPlayingChanged = 6,
    kTransportFrameRateChanged = 7,
    kTransportEditOriginChanged = 8,
    kTransportHostJump = 9,         ///< host position jump
};

/// A transport block after the clock has judged it. The clock-coordinate fields are filled by the
/// producer after the clock ran; only the clock history reads them.
struct ProgrammeTransportStep {
    std::int64_t captureBegin = 0;
    std::int32_t frames = 0;
    std::int64_t hostSampleBegin = 0;
    bool hasHostSample = false;
    bool playing = false;
    std::uint32_t frameRateBase = 0;
    bool frameRatePulldown = false;
    bool frameRateDrop = false;
    double editOriginSeconds = 0.0;
    bool hasEditOrigin = false;
    std::uint8_t continuity = 0;        ///< TransportContinuity code
    bool timecodeValid = false;
    bool coordinatesPresent = false;
    bool hasReferenceSeconds = false;
    std::uint64_t clockEpoch = 0;
    double referenceSeconds = 0.0;
};

/// One transport queue entry. A data slot has the gap fields zero; a loss slot (`loss` set) has the
/// step all zero and names the dropped step numbers and the capture range they covered.
struct ProgrammeTransportSlot {
    std::uint64_t sequence = 0;         ///< step number; for a loss slot gapLastSequence
    bool loss = false;
    ProgrammeTransportStep step{};
    std::uint64_t gapFirstSequence = 0;
    std::uint64_t gapLastSequence = 0;
    std::int64_t gapCaptureBegin = 0;
    std::int64_t gapCaptureEnd = 0;
};

/// A run of contiguous transport (or of dropped steps when `gap` is set).
struct ProgrammeTransportSpan {
    std::int64_t captureBegin = 0;      ///< capture samples covered, end exclusive
    std::int64_t captureEnd = 0;
    std::int64_t hostSampleBegin = 0;   ///< host sample at captureBegin
    std::uint64_t firstOrdinal = 0;     ///< step numbers of the first and last merged step
    std::uint64_t lastOrdinal = 0;
    std::uint8_t boundary = 0;          ///< continuity code of the step that opened the span
    std::uint32_t frameRateBase = 0;
    bool frameRatePulldown = false;
    bool frameRateDrop = false;
    double editOriginSeconds = 0.0;
    bool hasEditOrigin = false;
    bool hasHostSample = false;
    bool playing = false;
    bool gap = false;                   ///< the span stands for dropped steps
};

} // namespace kirvo
