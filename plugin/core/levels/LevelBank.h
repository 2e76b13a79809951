#pragma once

#include <cstdint>
#include <vector>

#include "levels/LastConversion.h"
#include "levels/LevelKernel.h"
#include "levels/LevelRead.h"
#include "simd/SimdPath.h"

namespace kirvo {

// The classic broadcast level meters for every channel of one source, run sample by sample on
// the audio thread: sample peak, sliding-window RMS, VU, PPM type I (20 dB fall in 1.7 s),
// PPM type II (24 dB fall in 2.8 s), K-system RMS and peak, and the crest factor.
//
// Life: construct (allocates), optionally `configure` (allocates, redesigns, clears), then
// `process` blocks (never allocates, never blocks) and `read` now and then. No lock inside:
// `read`, `reset` and `configure` must not run concurrently with `process` on one object.
//
// The sample rate is assumed valid (finite, 8,000 to 192,000 Hz); callers that take a rate
// from outside input refuse other rates before constructing a bank.
class LevelBank {
public:
    // Add this to a mean-square level (10·log10) so that a full-scale sine reads 0 dB.
    static constexpr double kSineRmsOffsetDb = 3.010299956639812;

    struct Options {
        double rmsWindowMs = 300.0; // RMS window; non-finite → 300, then clamped to 1 ... 3,000
        bool aes17 = false;         // raise RMS readings by kSineRmsOffsetDb
        double kWindowMs = 600.0;   // K-RMS window; non-finite → 300, then clamped to 1 ... 3,000
    };

    // Design input of one peak programme meter: a two-stage attack mixed, and a linear-in-dB fall.
    struct Ballistics {
        double attackATimeConstantS = 0.0; // time constant of attack stage A, s
        double attackBTimeConstantS = 0.0; // time constant of attack stage B, s
        double mix = 1.0;                  // weight of stage A; stage B gets 1 − mix
        double fallDbPerSecond = 0.0;      // release rate, dB/s
    };

    // Per-sample coefficients of one peak programme meter.
    struct PpmCoefficients {
        double attackA = 0.0; // 1 − exp(−1/(τA·fs))
        double attackB = 0.0; // 1 − exp(−1/(τB·fs))
        double mix = 1.0;
        double fallMultiplier = 1.0;  // per-sample decay factor of each stage
        double calibrationGain = 1.0; // makes a steady full-scale 1 kHz sine read 1.0 (0 dB)
    };

    struct VuDesign {
        double damping = 1.0;            // ζ
        double naturalAngular = 0.0;     // ωn, rad/s
        double naturalFrequencyHz = 0.0; // ωn / 2π
    };

    // Channel count below 1 becomes 1. Configures with the default Options.
    LevelBank(double sampleRate, int numChannels);

    // Applies the options, redesigns every meter, resizes and clears all state. Allocates.
    void configure(const Options& options);

    // Clears meter states, rings, read maxima, the sample count, positions and counters.
    // Keeps the design. Never allocates.
    void reset() noexcept;

    // Runs every meter over numFrames samples of each channel. `channels` holds one pointer per
    // channel; a null entry (or a null array) reads as silence. numFrames ≤ 0 does nothing.
    // Never allocates.
    void process(const float* const* channels, int numFrames) noexcept;

    // Fills `out` with the maxima since the previous read and restarts them at the current
    // readings (a decaying meter then reads its current value when nothing louder came).
    // Allocates only when a vector of `out` does not have the channel count.
    void read(LevelRead& out);

    // Current linear value of "rms", "kRms", "vu", "ppm1", "ppm2" or "kPeak" for one channel.
    // Any other name (a null name included) or a channel outside the bank gives a quiet NaN.
    double linear(const char* meterName, int channel) const noexcept;

    // The same in dB: 20·log10(linear), minus infinity when not above 0, plus kSineRmsOffsetDb
    // for "kRms" and, with aes17, for "rms". An unknown name or channel gives a quiet NaN.
    double value(const char* meterName, int channel) const noexcept;

    // Largest of the current 1 ms block peak and the completed block peaks of the RMS window,
    // linear. A channel outside the bank gives 0.
    double windowPeak(int channel) const noexcept;

    // The kernel path, simd::startupPath() at construction. Tests and benchmarks compare paths in
    // one process with useSimdPath: false, and nothing changes, when the path is not supported.
    // Every path gives bit-identical results.
    bool useSimdPath(simd::Path path) noexcept;
    simd::Path simdPath() const noexcept { return simdPath_; }

    double sampleRate() const noexcept { return sampleRate_; }
    int numChannels() const noexcept { return numChannels_; }
    const Options& options() const noexcept { return options_; }
    bool aes17() const noexcept { return aes17_; }
    int rmsWindowSamples() const noexcept { return rmsWindowSamples_; }
    int kWindowSamples() const noexcept { return kWindowSamples_; }
    int blockSamples() const noexcept { return blockSamples_; }
    int numBlocks() const noexcept { return numBlocks_; }
    const PpmCoefficients& ppm1Coefficients() const noexcept { return ppm1_; }
    const PpmCoefficients& ppm2Coefficients() const noexcept { return ppm2_; }
    double vuNaturalFrequencyHz() const noexcept { return vuNaturalFrequencyHz_; }

    // Unit step response at normalised time t of a second-order low-pass with unit natural
    // frequency and the given damping.
    static double stepResponse(double t, double damping) noexcept;

    // Second-order design that reaches 99 % of a step in t99Ms milliseconds with the given
    // overshoot in percent (not positive: critically damped). t99Ms must be positive.
    static VuDesign vuDesign(double t99Ms, double overshootPercent) noexcept;

    // Coefficients of one PPM at sample rate fs, with the 1 kHz sine calibration.
    static PpmCoefficients designPpm(const Ballistics& ballistics, double sampleRate);

    // The two meters this bank runs.
    static constexpr Ballistics kPpmTypeI{0.00125, 0.014, 0.94, 20.0 / 1.7};
    static constexpr Ballistics kPpmTypeII{0.00125, 0.00587, 0.584, 24.0 / 2.8};

private:
    using ChannelState = LevelChannelState;
    using ChannelMaxima = LevelChannelMaxima;

    // 20·log10 of a linear level; minus infinity when not above 0.
    static double amplitudeDb_(double v) noexcept;
    using WindowPeakDb = LastConversion<&amplitudeDb_>;

    // Runs one channel over the block from the stored positions.
    void processChannel_(int channel, const float* samples, int numFrames) noexcept;
    // The design and the stored positions, for the vector paths.
    LevelBlock blockDesign_(int numFrames) const noexcept;
    double ppmReading_(const PpmCoefficients& c, double a, double b) const noexcept;
    double currentRmsMeanSquare_(int channel) const noexcept;
    double currentKMeanSquare_(int channel) const noexcept;

    double sampleRate_;
    int numChannels_;
    simd::Path simdPath_ = simd::startupPath();
    Options options_;
    bool aes17_ = false;

    int rmsWindowSamples_ = 1;
    int kWindowSamples_ = 1;
    int ringSamples_ = 1;
    int blockSamples_ = 1;
    int numBlocks_ = 1;

    PpmCoefficients ppm1_;
    PpmCoefficients ppm2_;

    double vuA1_ = 0.0, vuA2_ = 0.0, vuA3_ = 0.0;
    double vuRectifierScale_ = 1.0;
    double vuDamping_ = 1.0;
    double vuNaturalFrequencyHz_ = 0.0;

    double kPeakFallMultiplier_ = 1.0;

    std::vector<ChannelState> states_;
    std::vector<float> squares_;    // numChannels × ringSamples_
    std::vector<float> blockPeaks_; // numChannels × numBlocks_
    std::vector<ChannelMaxima> maxima_;
    std::vector<WindowPeakDb> windowPeakDb_; // the window peak moves far less often than a publish

    std::int64_t samplesSinceRead_ = 0;
    int ringPos_ = 0;
    int rmsRecountCount_ = 0;
    int kRecountCount_ = 0;
    int blockPos_ = 0;
    int blockRingPos_ = 0;
};

} // namespace kirvo
