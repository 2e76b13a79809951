#pragma once

// A window of planar float PCM of one source together with everything known
// about its timing. This is the value the analysis feed cuts, the analysis
// packet carries (samples and counters only) and the room relay hands out.

#include <cstdint>
#include <string>
#include <vector>

namespace kirvo {

// A run of host timeline position over source-local samples [localStart, localEnd).
struct AnalysisHostRun {
    std::int64_t localStart = 0;
    std::int64_t localEnd = 0;
    std::int64_t hostSample = 0;   // host timeline sample at localStart
    bool held = false;             // the host position did not advance during the run

    friend bool operator==(const AnalysisHostRun&, const AnalysisHostRun&) = default;
};

// A run of equal host clock reading over [localStart, localEnd).
struct AnalysisClockRun {
    std::int64_t localStart = 0;
    std::int64_t localEnd = 0;
    std::int64_t originSample = 0; // source-local sample at which the host clock read `seconds`
    double seconds = 0.0;
    bool playing = false;

    friend bool operator==(const AnalysisClockRun&, const AnalysisClockRun&) = default;
};

// Bits of a timecode frame-rate word.
inline constexpr std::uint32_t kTimecodeBaseRateMask = 0xFFu;      // integer frames per second, 0 = none
inline constexpr std::uint32_t kTimecodePulldownBit = 1u << 8;     // 1000/1001 rate
inline constexpr std::uint32_t kTimecodeDropFrameBit = 1u << 9;    // drop-frame counting
inline constexpr std::uint32_t kTimecodeOriginKnownBit = 1u << 10; // editOriginSeconds is valid

// A run of equal timecode description over [localStart, localEnd).
struct AnalysisTimecodeRun {
    std::int64_t localStart = 0;
    std::int64_t localEnd = 0;
    std::uint32_t frameRateWord = 0; // see the kTimecode* bits
    double editOriginSeconds = 0.0;  // 0 unless the origin-known bit is set

    friend bool operator==(const AnalysisTimecodeRun&, const AnalysisTimecodeRun&) = default;
};

// Transport state of one frame.
inline constexpr std::uint8_t kTransportUnknown = 0;
inline constexpr std::uint8_t kTransportStopped = 1;
inline constexpr std::uint8_t kTransportPlaying = 2;

// Plain value type: a copy is deep, a move leaves the source's lists empty.
// A default-constructed value is empty with every number 0 and every flag false.
// All run positions count source-local samples like sampleStart.
struct AnalysisSnapshot {
    std::uint32_t generation = 0;        // producer generation of the source
    double sampleRate = 0.0;             // Hz
    std::vector<std::string> labels;     // one per channel, 1 to 32 bytes each
    std::int32_t channels = 0;
    std::int32_t requestedFrames = 0;    // frames the reader asked for
    std::int32_t actualFrames = 0;       // frames present in samples
    std::int64_t sampleStart = 0;        // source-local index of the first frame
    std::int64_t sampleEnd = 0;          // sampleStart + actualFrames
    std::int64_t totalDroppedFrames = 0; // frames the producer lost since it was configured
    bool discontinuity = false;          // the producer restarted its window since its previous snapshot
    std::uint32_t continuityEpoch = 0;   // count of such restarts
    bool ready = false;                  // the whole requested window was present
    bool hostMapped = false;             // hostStart/hostEnd valid: one advancing host run covers the window
    std::int64_t hostStart = 0;          // host timeline sample at sampleStart
    std::int64_t hostEnd = 0;            // hostStart + actualFrames
    std::vector<std::uint8_t> transport; // one kTransport* state per frame, or empty
    bool lastHostKnown = false;
    std::int64_t lastHostSample = 0;     // host sample after the newest block the producer received
    std::vector<AnalysisHostRun> hostRuns;
    std::vector<AnalysisClockRun> clockRuns;
    std::vector<AnalysisTimecodeRun> timecodeRuns;
    std::vector<float> samples;          // planar: channel i at i * actualFrames
    std::vector<std::uint8_t> availability; // one per channel: 1 when it carried input over the whole window

    friend bool operator==(const AnalysisSnapshot&, const AnalysisSnapshot&) = default;
};

} // namespace kirvo
