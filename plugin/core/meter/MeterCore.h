#pragma once

#include <cstdint>
#include <vector>

#include "levels/LastConversion.h"
#include "meter/KWeighting.h"
#include "meter/ProgrammeEvents.h"
#include "meter/Snapshot.h"
#include "simd/SimdPath.h"

namespace kirvo {

// The BS.1770 / EBU R128 loudness engine of one audio source: K-weighted momentary (400 ms) and
// short-term (3 s) loudness, gated integrated loudness (and a -8 LU gate variant), loudness range,
// 4x true peak, sample peak, per-channel interval readings, correlation and plain RMS, with one
// programme observer (hops and mappings of running audio) and one clock observer (every 100 ms of
// capture clock).
//
// Not synchronised: the owner serialises every call. process() is real-time safe (no allocation,
// lock or system call); the constructor and configure() allocate and may throw std::bad_alloc.
// Before each process() call the owner may write `running` and `truePeakHoldoff`.
class MeterCore {
public:
    // One 100 ms hop of the capture clock, running or not.
    struct ClockHop {
        std::uint64_t epoch = 0;       // epoch at the hop end
        std::uint64_t sequence = 0;    // clock-hop number since the clock base, 1 for the first
        std::int64_t captureBegin = 0; // capture position of the hop's first sample
        std::int64_t captureEnd = 0;   // captureBegin + H
        std::int32_t channels = 0;
        std::int32_t activeSamples = 0; // H - heldSamples
        std::int32_t heldSamples = 0;   // samples processed while not running
        double mPower = 0.0;            // all-samples momentary mean power at the hop end
        double sPower = 0.0;            // all-samples short-term mean power at the hop end
        bool mFullSupport = false;      // captureEnd - clock base >= 4H
        bool sFullSupport = false;      // captureEnd - clock base >= 30H
        double tpMax = 0.0;             // largest interpolated true peak of the hop, linear
        bool hasTp = true;
        bool hasRun = true;
        bool running = false;  // running state of the block in which the hop ended
        float rmsDb = -144.0f; // plain RMS at the hop end, dB; exactly -144 or above -140
        bool hasRms = true;
    };

    // Gating histogram: 10,000 bins of 0.01 LU from -70 LUFS; the last bin also takes every
    // block of +29.99 LUFS and above.
    struct Hist {
        static constexpr int kBins = 10000;
        std::vector<double> binEnergy; // sum of the blocks' mean powers per bin
        std::vector<double> binCount;  // blocks per bin
        double blockCount = 0.0;
        double energySum = 0.0;
        // The lowest and highest bins that hold a block (kBins and -1 while empty): the gates
        // walk only between them, as every bin outside is empty.
        int lowestBin = kBins;
        int highestBin = -1;

        // Adds one block of mean power p; with roundLoudness the loudness is rounded to float
        // and p recomputed from it. Blocks at or below -70 LUFS are not added.
        void add(double p, bool roundLoudness) noexcept;
        void clear() noexcept;
    };

    // Loudness range (LU) with its 10 % and 95 % percentiles (LUFS); minus infinity when fewer
    // than two short-term blocks pass the gates.
    struct LoudnessRange {
        double lra;
        double lraLow;
        double lraHigh;
    };

    // Observer callbacks run synchronously on the thread that calls process() (or the caller's
    // thread for boundary and detach events); they must neither block nor allocate.
    using HopCallback = void (*)(void* context, const ProgrammeHopEvent& event) noexcept;
    using MappingCallback = void (*)(void* context, const ProgrammeMappingEvent& event) noexcept;
    using ClockCallback = void (*)(void* context, const ClockHop& hop) noexcept;

    // sampleRate in Hz (callers pass 8,000..192,000); channels below 1 become 1; weights are
    // used when they hold exactly one entry per channel, else the default layout's weights.
    MeterCore(double sampleRate, int channels, const std::vector<double>* weights = nullptr);
    ~MeterCore();
    MeterCore(const MeterCore&) = delete;
    MeterCore& operator=(const MeterCore&) = delete;

    // New channel count and weights: a new epoch, all measurement state cleared, the capture
    // clock restarted at 0 and the filters started from zero. Emits a boundary mapping to an
    // attached programme observer and detaches it when the count is above 32.
    void configure(int channels, const std::vector<double>* weights);

    // Starts a new programme measurement at the current capture position (a new epoch when
    // audio ran since the last boundary). Keeps configuration, filter states and observers.
    void reset();

    // Restarts the interval values of the snapshot without taking one.
    void resetInterval() noexcept;

    // The kernel path, simd::startupPath() at construction. Tests and benchmarks compare paths in
    // one process with useSimdPath: false, and nothing changes, when the path is not supported.
    // Every path gives bit-identical results.
    bool useSimdPath(simd::Path path) noexcept;
    simd::Path simdPath() const noexcept { return simdPath_; }

    int channels() const noexcept { return channels_; }
    double sampleRate() const noexcept { return sampleRate_; }
    // Coefficient of the plain-RMS smoothers: float(1 - float(exp(-1 / (0.09 * rate)))), the
    // page core's own formula, so both cores agree bit for bit.
    float plainRmsAlpha() const noexcept { return rmsAlpha_; }

    // Measures `frames` samples of each channel; data holds one pointer per configured channel
    // and a null pointer reads as silence (and marks the channel absent); a null `data` makes
    // every channel absent. frames <= 0 measures nothing but still marks audio as processed
    // since the last boundary. A non-finite sample reads as silence (0).
    void process(const float* const* data, int frames) noexcept;

    // Fills every field but hasLevels and lv, then restarts the interval.
    void snapshot(Snapshot& out);
    // The plain RMS reading now, without touching the interval.
    PlainRmsCapture capturePlainRms() const noexcept;

    // Integrated loudness (LUFS) with the -10 LU relative gate; minus infinity when undefined.
    double integrated() noexcept;
    // The same measure with another relative gate in LU (the snapshot uses -8).
    double integratedGate(double gateLu) noexcept;
    LoudnessRange loudnessRange() noexcept;
    // The current epoch: 1 for a new core, advanced at every boundary (configure, or a reset after
    // audio). Owners that seed a saved history check it against the history's clock epoch.
    std::uint64_t epoch() const noexcept { return epoch_; }

    // floor((loudness + 70) * 100) clamped to 0..9,999.
    static int firstBinAbove(double loudness) noexcept;

    // 0 attached; -1 more than 32 channels; -2 an observer is already attached; -3 audio was
    // processed since the last boundary. Either callback may be null.
    std::int32_t attachProgrammeObserver(HopCallback hopCallback, MappingCallback mappingCallback,
                                         void* context) noexcept;
    // false when the callback is null, one is attached, or audio ran since the last boundary.
    bool attachClockObserver(ClockCallback clockCallback, void* context) noexcept;
    // Emits the detach mapping (if a mapping callback is set) and clears the observer.
    void detachProgrammeObserver() noexcept;
    // Clears the clock callback; emits nothing.
    void detachClockObserver() noexcept;

    // Whether the next block belongs to the programme (host transport running); read once at
    // the start of every process() call.
    bool running = true;
    // Further running samples for which the programme true-peak maxima take the sample peak
    // instead of the interpolated peak; owners write 12 after a discontinuity of their input.
    std::int32_t truePeakHoldoff = 0;
    // Samples passed to process() since construction or configure(); read-only for owners.
    std::int64_t capturePosition = 0;

private:
    struct Ring {
        std::vector<double> values; // short-term length entries
        std::int32_t write = 0;
        std::int32_t recount = 0;
        double momentary = 0.0;
        double shortTerm = 0.0;
        double cycleMomentary = 0.0; // exact sums of this recount cycle's pushes so far
        double cycleShortTerm = 0.0;
    };

    void obsReset_(bool emitBoundary) noexcept;
    void obsResetPartial_() noexcept;
    // Pushes n energies into each ring, raising maxima[2r] and maxima[2r + 1] with ring r's
    // momentary and short-term sums after each push, and adds them to *ungated unless it is null;
    // all these sums overlap in one pass.
    template <int N>
    void pushRings_(Ring* const (&rings)[N], const double* energy, int n, double* const (&maxima)[2 * N],
                    double* ungated) noexcept;
    void clearRing_(Ring& ring) noexcept;
    // Brings the programme ring level with the capture ring after the capture ring took n
    // values from position `from` on.
    void mirrorRing_(std::int32_t from, int n) noexcept;
    double gatedLoudness_(double gateLu) const noexcept;
    float capturePlainRmsDb_() const noexcept;
    void processChunk_(const float* const* data, int offset, int frames, bool run, bool observe,
                       int holdoffSamples) noexcept;
    void endHop_() noexcept;
    void endClockHop_(bool run) noexcept;
    void emitSpan_(std::int64_t captureEnd, std::int64_t programmeEnd, bool spanRunning, bool hopBoundary,
                   bool resetBoundary, std::uint64_t hopSequence) noexcept;

    // Sample-rate constants.
    double sampleRate_ = 0.0;
    std::int32_t hopLength_ = 0;
    std::int32_t momentaryLength_ = 0;
    std::int32_t shortTermLength_ = 0;
    KFilterCoefs coefs_{};
    float rmsAlpha_ = 0.0f;

    simd::Path simdPath_ = simd::Path::scalar;

    // Channel configuration and per-channel state.
    std::int32_t channels_ = 1;
    bool prevRunning_ = true;
    std::vector<double> weights_;
    std::vector<double> shelfZ1_, shelfZ2_, highPassW1_, highPassW2_;
    std::vector<double> tpHistory_; // 24 per channel: the last 12 inputs stored twice
    std::int32_t tpPos_ = 0;
    std::vector<double> intervalPeak_, intervalTp_, intervalSumSq_, intervalKEnergy_;
    std::vector<double> tpMaxLin_, peakMaxLin_;
    // The programme maxima in dB: they seldom move between snapshots.
    static double decibels_(double linear) noexcept;
    std::vector<LastConversion<&decibels_>> tpMaxDb_, peakMaxDb_;
    std::vector<float> rmsState_;

    // Per-sample scratch of one chunk of process(), and its channel pointers.
    std::vector<const float*> chunkSources_;
    std::vector<double> chunkEnergy_, chunkRawPower_, chunkCandidate_, chunkTruePeak_;

    // Sliding windows.
    Ring allRing_, runRing_;
    // Every sample since the last reset was running: the two rings hold the same values and
    // sums, so one ring's pushes serve both.
    bool ringsAlike_ = true;

    // Counters and sums.
    std::int64_t programmePosition_ = 0;
    std::int64_t ungatedCount_ = 0;
    std::int64_t intervalSamples_ = 0;
    std::int32_t hopFill_ = 0;
    double mMaxSum_ = 0.0, sMaxSum_ = 0.0;
    double ungatedSum_ = 0.0;
    double crossSum_ = 0.0;
    double intervalMMaxSum_ = 0.0, intervalSMaxSum_ = 0.0;

    // Gating.
    Hist momentaryHist_, shortTermHist_;
    bool integratedDirty_ = true, rangeDirty_ = true;
    double integratedCache_ = 0.0;
    LoudnessRange rangeCache_{};
    double gateCacheGate_ = 0.0;
    double gateCacheBlocks_ = -1.0;
    double gateCacheResult_ = 0.0;

    // Programme observer.
    HopCallback hopCallback_ = nullptr;
    MappingCallback mappingCallback_ = nullptr;
    void* observerContext_ = nullptr;
    bool observerAttached_ = false;
    bool audioSinceBoundary_ = false;
    std::uint64_t epoch_ = 0; // the constructor's configure() opens epoch 1
    std::uint64_t hopSequence_ = 0;
    std::int64_t lastHopCapture_ = 0, lastHopProgramme_ = 0;
    std::int64_t spanCapture_ = 0, spanProgramme_ = 0;
    std::uint32_t spanAvailability_ = 0;
    ProgrammeHopEvent hopAcc_{}; // hop accumulators (active/held samples, sums, maxima)

    // Clock observer.
    ClockCallback clockCallback_ = nullptr;
    void* clockContext_ = nullptr;
    std::uint64_t clockSequence_ = 0;
    std::int64_t clockBase_ = 0, clockHopStart_ = 0;
    std::int32_t clockFill_ = 0, clockHeld_ = 0;
    double clockTpMax_ = 0.0;
};

} // namespace kirvo
