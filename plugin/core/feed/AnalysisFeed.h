#pragma once

// The newest PCM of one source, per channel, with what the audio side knows
// about each block (host position, transport, host clock, timecode).
//
// One writer (the audio thread) calls push; one reader at a time calls
// snapshot. The writer never waits or allocates: it copies each block in
// pieces of at most 512 frames into a 64-slot single-producer single-consumer
// ring, and drops pieces when the reader lags by 64 of them. The reader drains
// the ring into a 32,768-frame window and does all bookkeeping of host runs,
// mappings, clock and timecode runs. configure must not overlap push or
// snapshot (AnalysisEndpoint guards this for the native meter interface).

#include "wire/AnalysisSnapshot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

// Host clock reading for one pushed block; seconds must be finite.
struct AnalysisClockBlock {
    double seconds = 0.0;
    std::uint8_t playing = 0;
};

// Timecode description for one pushed block: frameRateWord as in AnalysisTimecodeRun
// (bits 0-7 base rate 1..255, bit 8 pulldown, bit 9 drop frame, bit 10 origin known).
struct AnalysisTimecodeBlock {
    std::uint32_t frameRateWord = 0;
    double editOriginSeconds = 0.0;
};

class AnalysisFeed {
public:
    static constexpr int kSlotCount = 64;
    static constexpr int kSlotFrames = 512;
    static constexpr int kWindowFrames = 32768;
    static constexpr int kHostRunCapacity = 32;

    // One piece of a pushed block.
    struct Slot {
        std::int32_t frames = 0;      // 1..512
        std::int64_t start = 0;       // feed sample index of the first frame
        bool hostKnown = false;
        std::int64_t hostSample = 0;  // host sample of the first frame, 0 when not known
        std::uint8_t transport = 0;   // kTransport*
        std::optional<AnalysisClockBlock> clock;
        std::optional<AnalysisTimecodeBlock> timecode;
        std::int64_t blockStart = 0;  // feed sample index of the whole pushed block's first frame
        std::vector<float> samples;   // planar, channel i at i * 512
        std::vector<std::uint8_t> missing; // per channel: 1 when the push had no data
    };

    AnalysisFeed();
    AnalysisFeed(const AnalysisFeed&) = delete;
    AnalysisFeed& operator=(const AnalysisFeed&) = delete;

    // False (nothing changed) for a rate not finite or outside 8,000..192,000 Hz, no
    // labels or more than 32, a label empty, above 32 bytes or repeating an earlier
    // one, or allocation failure. Otherwise sizes every buffer, empties ring and
    // window, starts the sample counter at 0 and a new generation.
    bool configure(const std::vector<std::string>& labels, double sampleRate);

    // Audio thread; never blocks or allocates. channels holds count read-only
    // pointers (a null entry: no data for that channel). False for an unconfigured
    // feed, count or frames not positive, a null array or a count that is not the
    // feed's channels (nothing stored), and when a piece found its slot still full
    // (its frames are counted as dropped; the feed counter still advances).
    // NaN and infinite samples are stored as 0. A hostSample that would overflow
    // over the block is treated as unknown; transport values other than 1 and 2
    // become 0; a non-finite clock reading drops the clock block; a malformed
    // timecode word is reduced (see the .cpp).
    bool push(const float* const* channels, int count, int frames, std::optional<std::int64_t> hostSample,
              std::uint8_t transport, std::optional<AnalysisClockBlock> clock,
              std::optional<AnalysisTimecodeBlock> timecode) noexcept;

    // Reader. Drains the ring and fills out with the newest min(frames, window)
    // frames (frames clamped to 0..32,768). An unconfigured feed gives an empty
    // snapshot with its identity only. Never throws: on allocation failure out is
    // left as an empty window.
    void snapshot(int frames, AnalysisSnapshot& out) noexcept;

    bool configured() const noexcept { return configured_; }
    int channels() const noexcept { return channels_; }
    double sampleRate() const noexcept { return sampleRate_; }
    std::uint32_t generation() const noexcept { return generation_; }
    const std::vector<std::string>& labels() const noexcept { return labels_; }
    std::int64_t droppedFrames() const noexcept { return droppedFrames_.load(std::memory_order_relaxed); }

private:
    void drainSlot_(Slot& slot, bool& discontinuity);
    void noteHostRun_(const Slot& slot);
    void noteClockAndTimecode_(const Slot& slot);
    void fillWindow_(const Slot& slot, bool slotDiscontinuity);
    void fillOut_(int requested, AnalysisSnapshot& out) const;

    std::int32_t channels_ = 0;
    double sampleRate_ = 0.0;
    std::uint32_t generation_ = 0;
    bool configured_ = false;
    std::vector<std::string> labels_;

    std::vector<Slot> slots_;
    std::array<std::atomic<bool>, kSlotCount> slotFull_{};
    std::int32_t writeIndex_ = 0; // writer only
    std::int32_t readIndex_ = 0;  // reader only
    std::atomic<std::int64_t> framesPushed_{0};
    std::atomic<std::int64_t> droppedFrames_{0};

    std::vector<float> windowSamples_;       // channel i at i * 32,768
    std::vector<std::uint8_t> windowAvailability_;
    std::vector<std::uint8_t> windowTransport_;
    std::int32_t writePosition_ = 0;
    std::int32_t filled_ = 0;
    std::int64_t windowStart_ = 0;
    std::int64_t windowEnd_ = 0;

    std::array<AnalysisHostRun, kHostRunCapacity> hostRuns_{};
    std::int32_t hostRunNext_ = 0;
    std::int32_t hostRunCount_ = 0;
    std::deque<AnalysisClockRun> clockRuns_;
    std::deque<AnalysisTimecodeRun> timecodeRuns_;

    bool mappingValid_ = false;
    bool lastHostKnown_ = false;
    std::int64_t lastHostPosition_ = 0;
    std::int64_t mappingLocalBegin_ = 0;
    std::int64_t mappingLocalEnd_ = 0;
    std::int64_t mappingHostBegin_ = 0;
    std::int64_t mappingHostEnd_ = 0;
    std::uint32_t continuityEpoch_ = 0;
};

} // namespace kirvo
