/*
 * Measures sliding RMS over two window lengths, a VU needle, two peak programme readings, a
 * falling peak and a crest factor for each channel. configure() designs the coefficients, sizes
 * the buffers and clears the state; the constructor runs it, so process() finds a usable design.
 * process() sends channels through a vector kernel where the chosen path has one and the rest
 * through processChannel_(). All channels share one set of ring positions and counters, which move
 * once per block. read() reports the maxima held since the previous read and restarts them, while
 * linear(), value() and windowPeak() look at the present state. Nothing here takes a lock, so
 * callers must keep these calls from overlapping.
 */
#include "levels/LevelBank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kirvo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDefaultWindowMs = 300.0;
constexpr double kMinWindowMs = 1.0;
constexpr double kMaxWindowMs = 3000.0;

// The damping a 1.25 % overshoot gives; fixed so that every rate designs the same needle.
constexpr double kVuDamping = 0.8127169864286775;
constexpr double kVuRise99Ms = 300.0;
constexpr double kVuOvershootPercent = 1.25;

// The K-system peak meter falls 26 dB in 3 s.
constexpr double kKPeakFallDbPerSecond = 26.0 / 3.0;

constexpr double kCalibrationToneHz = 1000.0;
constexpr double kCalibrationRunS = 0.6;
constexpr double kCalibrationTailS = 0.1;

// Window length in whole samples, at least 1 because it is later a divisor: 300 ms at 48000 Hz
// gives 14400. The finite test comes first since std::clamp would let a NaN through.
double windowSamples(double ms, double sampleRate) {
    if (!std::isfinite(ms)) ms = kDefaultWindowMs;
    ms = std::clamp(ms, kMinWindowMs, kMaxWindowMs);
    return std::max(1.0, static_cast<double>(std::lround(ms * sampleRate / 1000.0)));
}

// Sample i of the rectified full-scale tone that both the VU scale and the programme meter gain
// are calibrated on.
double calibrationSine(long i, double sampleRate) {
    return std::fabs(std::sin(2.0 * kPi * kCalibrationToneHz * static_cast<double>(i) / sampleRate));
}

// Zero, negative and NaN inputs all fail the comparison and give minus infinity.
double ampDb(double v) noexcept {
    return v > 0.0 ? 20.0 * std::log10(v) : -std::numeric_limits<double>::infinity();
}
// For mean squares, hence the factor 10: 0.25 gives about -6.02 dB, the same as ampDb(0.5).
double powDb(double p) {
    return p > 0.0 ? 10.0 * std::log10(p) : -std::numeric_limits<double>::infinity();
}

enum class Meter { rms, kRms, vu, ppm1, ppm2, kPeak, unknown };

// The match is exact and case-sensitive; a null or unlisted name gives unknown, which linear()
// turns into NaN.
Meter meterByName(const char* name) {
    if (name == nullptr) return Meter::unknown;
    if (std::strcmp(name, "rms") == 0) return Meter::rms;
    if (std::strcmp(name, "kRms") == 0) return Meter::kRms;
    if (std::strcmp(name, "vu") == 0) return Meter::vu;
    if (std::strcmp(name, "ppm1") == 0) return Meter::ppm1;
    if (std::strcmp(name, "ppm2") == 0) return Meter::ppm2;
    if (std::strcmp(name, "kPeak") == 0) return Meter::kPeak;
    return Meter::unknown;
}

// One stage of a peak programme meter: decay, then chase a louder input; a decayed state below
// the floor snaps to 0 so silence never leaves denormals behind.
inline double ppmStage(double state, double a, double fall, double attack) {
    // The decay comes before the comparison, so the chase starts from the decayed state. With a
    // decayed state of 0.5, input 1.0 and attack 0.1 the result is 0.55. A NaN input fails the
    // comparison and the state just decays.
    state *= fall;
    const double chased = state + (a - state) * attack;
    const double settled = state < kLevelStateFloor ? 0.0 : state;
    return a > state ? chased : settled;
}

// Largest of the completed block peaks, each at least 0: a NaN is passed over, as std::max with the
// running value first does. Over such values the largest is the same in any order, so the ring is
// scanned four lanes at a time where the machine has them.
float largestBlockPeak(const float* blocks, int count) noexcept {
    int b = 0;
    float largest = 0.0f;
#if defined(__SSE2__)
    // The running maxima are the second operand: a NaN block leaves them as they were.
    __m128 m0 = _mm_setzero_ps(), m1 = m0;
    for (; b + 8 <= count; b += 8) {
        m0 = _mm_max_ps(_mm_loadu_ps(blocks + b), m0);
        m1 = _mm_max_ps(_mm_loadu_ps(blocks + b + 4), m1);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(m0, m1));
    for (const float v : lanes) largest = std::max(largest, v);
#endif
    // Takes what the groups of eight left over, or the whole ring without SSE2: of 300 blocks, 296
    // go through the vector loop and 4 through this one.
    for (; b < count; ++b) largest = std::max(largest, blocks[b]);
    return largest;
}

// A vector that already has the right size is left alone, so repeated reads into the same
// LevelRead do not allocate here.
template <typename T>
void resizeIfDifferent(std::vector<T>& v, std::size_t n) {
    if (v.size() != n) {
        v.assign(n, T{});
    }
}

} // namespace

double LevelBank::amplitudeDb_(double v) noexcept {
    return ampDb(v);
}

// At least one channel is kept. The rate and channel count must be set before configure(), which
// sizes everything from them.
LevelBank::LevelBank(double sampleRate, int numChannels)
    : sampleRate_(sampleRate), numChannels_(std::max(1, numChannels)) {
    configure(Options{});
}

// An unsupported path is refused and the current one stays in use.
bool LevelBank::useSimdPath(simd::Path path) noexcept {
    if (!simd::pathSupported(path)) return false;
    simdPath_ = path;
    return true;
}

// Rebuilds the design and discards all measured history. It allocates and runs calibration loops
// over many samples, so it does not belong in the audio path.
void LevelBank::configure(const Options& options) {
    options_ = options;
    aes17_ = options.aes17;

    rmsWindowSamples_ = static_cast<int>(windowSamples(options.rmsWindowMs, sampleRate_));
    kWindowSamples_ = static_cast<int>(windowSamples(options.kWindowMs, sampleRate_));
    // Both windows share one ring of squares, as long as the longer of them.
    ringSamples_ = std::max(rmsWindowSamples_, kWindowSamples_);
    blockSamples_ = static_cast<int>(std::max(1L, std::lround(sampleRate_ / 1000.0)));
    // Rounded up so that the blocks cover the whole window: at 44100 Hz a 300 ms window is 13230
    // samples, a block is 44, and 301 blocks are needed.
    numBlocks_ = (rmsWindowSamples_ + blockSamples_ - 1) / blockSamples_;

    ppm1_ = designPpm(kPpmTypeI, sampleRate_);
    ppm2_ = designPpm(kPpmTypeII, sampleRate_);

    const VuDesign vu = vuDesign(kVuRise99Ms, kVuOvershootPercent);
    // The fixed damping is used here; only the natural frequency is taken from vuDesign().
    vuDamping_ = kVuDamping;
    vuNaturalFrequencyHz_ = vu.naturalFrequencyHz;
    // The tangent compensates for the frequency warping of the trapezoidal integrators, so the
    // digital filter keeps the designed natural frequency.
    const double g = std::tan(kPi * vuNaturalFrequencyHz_ / sampleRate_);
    vuA1_ = 1.0 / ((2.0 * vuDamping_ + g) * g + 1.0);
    vuA2_ = g * vuA1_;
    vuA3_ = g * vuA2_;
    // Full-wave rectification averages a sine to 2/π of its amplitude; scale it back so a steady
    // 1 kHz sine of amplitude A reads A. Summed over one second of the actual sampled tone.
    const long rectifierSpan = static_cast<long>(std::floor(sampleRate_));
    double rectifiedSum = 0.0;
    for (long i = 0; i < rectifierSpan; ++i) rectifiedSum += calibrationSine(i, sampleRate_);
    // At 48000 Hz the sum is about 30514 and the scale about 1.573, a little above π/2 because the
    // sampled tone averages slightly less than 2/π.
    vuRectifierScale_ = sampleRate_ / rectifiedSum;

    // Factor per sample: over 3 s of samples it multiplies up to 10^(-26/20), about 0.05, at any
    // rate.
    kPeakFallMultiplier_ = std::pow(10.0, -kKPeakFallDbPerSecond / (20.0 * sampleRate_));

    const auto channels = static_cast<std::size_t>(numChannels_);
    states_.assign(channels, ChannelState{});
    squares_.assign(channels * static_cast<std::size_t>(ringSamples_), 0.0f);
    blockPeaks_.assign(channels * static_cast<std::size_t>(numBlocks_), 0.0f);
    maxima_.assign(channels, ChannelMaxima{});
    windowPeakDb_.assign(channels, WindowPeakDb{});
    // Counters and positions restart together with the zeroed rings; the recounts are only right
    // if they begin at a window boundary.
    samplesSinceRead_ = 0;
    ringPos_ = 0;
    rmsRecountCount_ = 0;
    kRecountCount_ = 0;
    blockPos_ = 0;
    blockRingPos_ = 0;
}

// Clears the measurement but keeps the design and buffer sizes. It only refills existing storage,
// so unlike configure() it allocates nothing.
void LevelBank::reset() noexcept {
    std::fill(states_.begin(), states_.end(), ChannelState{});
    std::fill(squares_.begin(), squares_.end(), 0.0f);
    std::fill(blockPeaks_.begin(), blockPeaks_.end(), 0.0f);
    std::fill(maxima_.begin(), maxima_.end(), ChannelMaxima{});
    samplesSinceRead_ = 0;
    ringPos_ = 0;
    rmsRecountCount_ = 0;
    kRecountCount_ = 0;
    blockPos_ = 0;
    blockRingPos_ = 0;
}

namespace {

using LevelGroupEntry = void (*)(int, int, const LevelBlock&, const LevelGroup&) noexcept;

// Indexed by simd::Path.
#if KIRVO_SIMD_KERNELS
constexpr LevelGroupEntry kLevelGroupEntries[] = {nullptr, runLevelGroupSse4, runLevelGroupAvx2, runLevelGroupAvx512};
#else
// Without kernels each path has a null entry, and process() runs every channel through
// processChannel_().
constexpr LevelGroupEntry kLevelGroupEntries[] = {nullptr, nullptr, nullptr, nullptr};
#endif

LevelPpm levelPpm(const LevelBank::PpmCoefficients& c) noexcept {
    return {c.attackA, c.attackB, c.mix, c.fallMultiplier, c.calibrationGain};
}

// Where a counter in 0 ... length - 1 stands after n more steps, wrapping at length.
int advanced(int position, int n, int length) noexcept {
    // The sum is formed in 64 bits so that a large n cannot overflow int. Position 14000 plus 1000
    // steps at length 14400 gives 600.
    return static_cast<int>((static_cast<std::int64_t>(position) + n) % length);
}

} // namespace

// Packs the design and the positions at the start of the block for the kernels. The values go in
// by position, so their order must follow the fields of LevelBlock.
LevelBlock LevelBank::blockDesign_(int numFrames) const noexcept {
    return LevelBlock{levelPpm(ppm1_),
                      levelPpm(ppm2_),
                      vuA1_,
                      vuA2_,
                      vuA3_,
                      vuRectifierScale_,
                      kPeakFallMultiplier_,
                      ringSamples_,
                      rmsWindowSamples_,
                      kWindowSamples_,
                      blockSamples_,
                      numBlocks_,
                      ringPos_,
                      rmsRecountCount_,
                      kRecountCount_,
                      blockPos_,
                      blockRingPos_,
                      numFrames};
}

void LevelBank::process(const float* const* channels, int numFrames) noexcept {
    if (numFrames <= 0) return;
    int c = 0;
    const LevelGroupEntry entry = kLevelGroupEntries[static_cast<int>(simdPath_)];
    if (entry != nullptr) {
        const LevelBlock block = blockDesign_(numFrames);
        const LevelGroup lanes{channels, states_.data(), maxima_.data(), squares_.data(), blockPeaks_.data()};
        // A last single channel runs alone.
        c = simd::forEachLaneGroup(simd::widestLanes(simdPath_), numChannels_,
                                   [&](int width, int first) { entry(width, first, block, lanes); });
    }
    // A null pointer is metered as silence, so that channel's readings fall instead of freezing.
    for (; c < numChannels_; ++c) processChannel_(c, channels != nullptr ? channels[c] : nullptr, numFrames);
    // Every channel advanced the shared positions alike; they move on once, after the block.
    const int blocksDone = static_cast<int>((static_cast<std::int64_t>(blockPos_) + numFrames) / blockSamples_);
    ringPos_ = advanced(ringPos_, numFrames, ringSamples_);
    rmsRecountCount_ = advanced(rmsRecountCount_, numFrames, rmsWindowSamples_);
    kRecountCount_ = advanced(kRecountCount_, numFrames, kWindowSamples_);
    // blocksDone was worked out from the old blockPos_, so it has to be computed before this line.
    // With blockPos_ 40, 100 frames and blocks of 48, 140 / 48 completes 2 blocks and leaves the
    // position at 44.
    blockPos_ = advanced(blockPos_, numFrames, blockSamples_);
    blockRingPos_ = advanced(blockRingPos_, blocksDone % numBlocks_, numBlocks_);
    samplesSinceRead_ += numFrames;
}

// Weighted mix of the two stages, scaled so that the steady full-scale calibration tone peaks at
// 1.0.
double LevelBank::ppmReading_(const PpmCoefficients& c, double a, double b) const noexcept {
    return (c.mix * a + (1.0 - c.mix) * b) * c.calibrationGain;
}

// Meters one channel for the whole block on local copies and stores them at the end. The shared
// positions are only read here: the next channel must start from the same ones, and process()
// moves them afterwards.
void LevelBank::processChannel_(int channel, const float* samples, int numFrames) noexcept {
    const auto c = static_cast<std::size_t>(channel);
    ChannelState st = states_[c];
    ChannelMaxima m = maxima_[c];
    float* const ring = squares_.data() + c * static_cast<std::size_t>(ringSamples_);
    float* const blocks = blockPeaks_.data() + c * static_cast<std::size_t>(numBlocks_);

    const PpmCoefficients p1 = ppm1_;
    const PpmCoefficients p2 = ppm2_;
    const double vuA1 = vuA1_, vuA2 = vuA2_, vuA3 = vuA3_, vuScale = vuRectifierScale_;
    const double kPeakFall = kPeakFallMultiplier_;
    const int ringLen = ringSamples_, rmsLen = rmsWindowSamples_, kLen = kWindowSamples_;
    const int blockLen = blockSamples_, numBlocks = numBlocks_;
    const double rmsLenD = static_cast<double>(rmsLen);
    const double kLenD = static_cast<double>(kLen);

    int w = ringPos_, rmsCount = rmsRecountCount_, kCount = kRecountCount_;
    int blockPos = blockPos_, blockRingPos = blockRingPos_;

    for (int n = 0; n < numFrames; ++n) {
        // Slot of the square that leaves the window. With w 100, a window of 14400 and a ring of
        // 28800, -14300 wraps to 14500.
        int rmsLeaving = w - rmsLen;
        if (rmsLeaving < 0) rmsLeaving += ringLen;
        int kLeaving = w - kLen;
        if (kLeaving < 0) kLeaving += ringLen;
        // The incremental sums drift; an exact recount once per window length bounds that.
        const bool rmsRecount = ++rmsCount == rmsLen;
        if (rmsRecount) rmsCount = 0;
        const bool kRecount = ++kCount == kLen;
        if (kRecount) kCount = 0;
        // True on the block's last sample; blockPos itself wraps at the end of the loop body.
        const bool blockDone = ++blockPos == blockLen;

        const float x = samples != nullptr ? samples[n] : 0.0f;
        const double a = std::fabs(static_cast<double>(x));

        st.ppm1A = ppmStage(st.ppm1A, a, p1.fallMultiplier, p1.attackA);
        st.ppm1B = ppmStage(st.ppm1B, a, p1.fallMultiplier, p1.attackB);
        st.ppm2A = ppmStage(st.ppm2A, a, p2.fallMultiplier, p2.attackA);
        st.ppm2B = ppmStage(st.ppm2B, a, p2.fallMultiplier, p2.attackB);

        // VU: trapezoidal state-variable low-pass of the rectified input.
        const double t = vuScale * a - st.vuIc2;
        const double band = vuA1 * st.vuIc1 + vuA2 * t;
        const double low = st.vuIc2 + vuA2 * st.vuIc1 + vuA3 * t;
        // Trapezoidal update of the two integrator states: each new state is twice the output
        // minus the old state.
        st.vuIc1 = 2.0 * band - st.vuIc1;
        st.vuIc2 = 2.0 * low - st.vuIc2;
        // Both states must be tiny before they are cleared, since one can pass through zero while
        // the other still carries the swing.
        if (std::fabs(st.vuIc1) < kLevelStateFloor && std::fabs(st.vuIc2) < kLevelStateFloor) {
            st.vuIc1 = 0.0;
            st.vuIc2 = 0.0;
        }
        st.vuOut = low;

        // Rises to a louder sample at once and otherwise falls by the fixed factor, down to a snap
        // to 0 at the floor.
        const double kPeakDecayed = st.kPeak * kPeakFall;
        st.kPeak = a > kPeakDecayed ? a : (kPeakDecayed < kLevelStateFloor ? 0.0 : kPeakDecayed);

        const float q = x * x;
        // The leaving squares must be read before ring[w] is overwritten: when a window is as long
        // as the ring, its leaving slot is w itself.
        const double qRms = static_cast<double>(ring[rmsLeaving]);
        const double qK = static_cast<double>(ring[kLeaving]);
        ring[w] = q;
        const double qd = static_cast<double>(q);

        // Sums the squares since the last window boundary. After rmsLen samples that is the whole
        // window, so it replaces the running sum and no leaving square has to be subtracted.
        st.rmsRecount += qd;
        if (rmsRecount) {
            st.rmsSum = st.rmsRecount;
            st.rmsRecount = 0.0;
        } else {
            st.rmsSum += qd - qRms;
            // Rounding can push the sum slightly below zero once loud samples have left, which
            // would make the mean square negative.
            if (st.rmsSum < 0.0) st.rmsSum = 0.0;
        }
        st.kRecount += qd;
        if (kRecount) {
            st.kSum = st.kRecount;
            st.kRecount = 0.0;
        } else {
            st.kSum += qd - qK;
            if (st.kSum < 0.0) st.kSum = 0.0;
        }

        const double ppm1 = ppmReading_(p1, st.ppm1A, st.ppm1B);
        const double ppm2 = ppmReading_(p2, st.ppm2A, st.ppm2B);

        st.blockPeak = std::max(st.blockPeak, a);
        if (blockDone) {
            // Overwrites the oldest block peak, so the ring holds the latest numBlocks completed
            // blocks.
            blocks[blockRingPos] = static_cast<float>(st.blockPeak);
            st.blockPeak = 0.0;
        }

        // The running maximum is the first argument, so a NaN reading is passed over. The means
        // divide by the full window length, so a window still filling counts its missing samples
        // as zeros.
        m.peak = std::max(m.peak, a);
        m.rmsMeanSquare = std::max(m.rmsMeanSquare, st.rmsSum / rmsLenD);
        m.kMeanSquare = std::max(m.kMeanSquare, st.kSum / kLenD);
        m.vu = std::max(m.vu, low);
        m.ppm1 = std::max(m.ppm1, ppm1);
        m.ppm2 = std::max(m.ppm2, ppm2);
        m.kPeak = std::max(m.kPeak, st.kPeak);

        // A non-finite input is measured as it comes, but must not stay in the recursive
        // states (an infinite or NaN state never decays): they restart from zero. The sliding
        // windows recover by themselves at their next exact recount.
        if (!std::isfinite(st.ppm1A + st.ppm1B + st.ppm2A + st.ppm2B + st.vuIc1 + st.vuIc2 + st.kPeak)) [[unlikely]] {
            // Runs after the maxima have taken this sample, so an infinite reading is still
            // reported. A NaN input gets in only through the VU filter, but all recursive states
            // restart together. vuOut is cleared too because read() seeds the next VU maximum from
            // it.
            st.ppm1A = st.ppm1B = st.ppm2A = st.ppm2B = 0.0;
            st.vuIc1 = st.vuIc2 = st.vuOut = 0.0;
            st.kPeak = 0.0;
        }

        if (++w == ringLen) w = 0;
        if (blockDone) {
            blockPos = 0;
            if (++blockRingPos == numBlocks) blockRingPos = 0;
        }
    }

    states_[c] = st;
    maxima_[c] = m;
}

// Zero is the first argument, so a NaN sum reads as 0 until the next recount.
double LevelBank::currentRmsMeanSquare_(int channel) const noexcept {
    return std::max(0.0, states_[static_cast<std::size_t>(channel)].rmsSum) / rmsWindowSamples_;
}

double LevelBank::currentKMeanSquare_(int channel) const noexcept {
    return std::max(0.0, states_[static_cast<std::size_t>(channel)].kSum) / kWindowSamples_;
}

// Reports the maxima since the previous read in decibels, then starts a new interval. Calling it
// has a side effect: a second reader would see only what came after the first. The output vectors
// may be resized, so it can throw.
void LevelBank::read(LevelRead& out) {
    out.samples = samplesSinceRead_;
    out.sampleRate = sampleRate_;
    out.aes17 = aes17_;
    out.rmsWindowSamples = rmsWindowSamples_;
    out.kWindowSamples = kWindowSamples_;

    const auto n = static_cast<std::size_t>(numChannels_);
    for (auto* v : {&out.peak, &out.rms, &out.vu, &out.ppm1, &out.ppm2, &out.kRms, &out.kPeak, &out.crest}) {
        resizeIfDifferent(*v, n);
    }

    // The option moves only the plain RMS reading; kRms below gets the offset either way.
    const double rmsOffset = aes17_ ? kSineRmsOffsetDb : 0.0;
    for (std::size_t c = 0; c < n; ++c) {
        const ChannelMaxima& mx = maxima_[c];
        out.peak[c] = ampDb(mx.peak);
        out.rms[c] = powDb(mx.rmsMeanSquare) + rmsOffset;
        out.vu[c] = ampDb(mx.vu);
        out.ppm1[c] = ampDb(mx.ppm1);
        out.ppm2[c] = ampDb(mx.ppm2);
        out.kRms[c] = powDb(mx.kMeanSquare) + kSineRmsOffsetDb;
        out.kPeak[c] = ampDb(mx.kPeak);

        const int ch = static_cast<int>(c);
        // Crest is the present window peak over the present RMS, not the held maxima, and leaves
        // out the sine offset. A steady sine of amplitude 1 gives 0 - (-3.01), about 3.01 dB.
        // Silence gives minus infinity.
        const double peakNow = windowPeak(ch);
        const double rmsNow = std::sqrt(currentRmsMeanSquare_(ch));
        out.crest[c] = (peakNow > 0.0 && rmsNow > 0.0) ? windowPeakDb_[c](peakNow) - ampDb(rmsNow)
                                                       : -std::numeric_limits<double>::infinity();
    }

    for (std::size_t c = 0; c < n; ++c) {
        const ChannelState& s = states_[c];
        const int ch = static_cast<int>(c);
        // Must follow the loop above, which still needs the old maxima. The sample peak restarts
        // at 0; the others restart from their present readings, so a meter that only falls during
        // the next interval still reports where it began. The order must match the fields of
        // ChannelMaxima.
        maxima_[c] = ChannelMaxima{
            0.0,
            currentRmsMeanSquare_(ch),
            s.vuOut,
            ppmReading_(ppm1_, s.ppm1A, s.ppm1B),
            ppmReading_(ppm2_, s.ppm2A, s.ppm2B),
            currentKMeanSquare_(ch),
            s.kPeak,
        };
    }
    samplesSinceRead_ = 0;
}

// Present reading as a linear amplitude, without the sine offset and without touching the held
// maxima. A bad channel or unknown name gives NaN.
double LevelBank::linear(const char* meterName, int channel) const noexcept {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (channel < 0 || channel >= numChannels_) return nan;
    const ChannelState& s = states_[static_cast<std::size_t>(channel)];
    switch (meterByName(meterName)) {
    case Meter::rms:
        return std::sqrt(currentRmsMeanSquare_(channel));
    case Meter::kRms:
        return std::sqrt(currentKMeanSquare_(channel));
    case Meter::vu:
        return s.vuOut;
    case Meter::ppm1:
        return ppmReading_(ppm1_, s.ppm1A, s.ppm1B);
    case Meter::ppm2:
        return ppmReading_(ppm2_, s.ppm2A, s.ppm2B);
    case Meter::kPeak:
        return s.kPeak;
    case Meter::unknown:
        break;
    }
    return nan;
}

double LevelBank::value(const char* meterName, int channel) const noexcept {
    const double v = linear(meterName, channel);
    // NaN has to leave here: ampDb() would turn it into minus infinity, and an unknown meter would
    // look like silence.
    if (std::isnan(v)) return v;
    const Meter meter = meterByName(meterName);
    const bool sineOffset = meter == Meter::kRms || (meter == Meter::rms && aes17_);
    return ampDb(v) + (sineOffset ? kSineRmsOffsetDb : 0.0);
}

// Covers the completed blocks and the one in progress, so a peak can stay up to nearly one block
// longer than the rounded-up window. A bad channel gives 0, not NaN as in linear().
double LevelBank::windowPeak(int channel) const noexcept {
    if (channel < 0 || channel >= numChannels_) return 0.0;
    const float* const blocks =
        blockPeaks_.data() + static_cast<std::size_t>(channel) * static_cast<std::size_t>(numBlocks_);
    // Widening is exact and keeps the order, so the largest float widened is the largest widened.
    return std::max(states_[static_cast<std::size_t>(channel)].blockPeak,
                    static_cast<double>(largestBlockPeak(blocks, numBlocks_)));
}

// Unit step response of a second-order low-pass with natural angular frequency 1, so t has no
// unit. Damping of 1 or more uses the critically damped form, which also keeps wd from being 0 as
// a divisor.
double LevelBank::stepResponse(double t, double damping) noexcept {
    if (damping >= 1.0) return 1.0 - (t + 1.0) * std::exp(-t);
    const double wd = std::sqrt(1.0 - damping * damping);
    return 1.0 - std::exp(-damping * t) * (damping / wd * std::sin(wd * t) + std::cos(wd * t));
}

// Finds the damping from the overshoot and then the frequency at which the needle reaches 99 % in
// t99Ms. An overshoot of 1.25 % gives a damping of about 0.8127; zero or less gives critical
// damping.
LevelBank::VuDesign LevelBank::vuDesign(double t99Ms, double overshootPercent) noexcept {
    VuDesign d;
    if (overshootPercent > 0.0) {
        const double lnP = std::log(overshootPercent / 100.0);
        d.damping = -lnP / std::sqrt(lnP * lnP + kPi * kPi);
    } else {
        d.damping = 1.0;
    }
    // Coarse walk to the first crossing of 99 %, then refine inside the last step. The walk is
    // capped so an absurd damping cannot spin forever.
    constexpr double kStep = 0.001;
    constexpr double kMaxT = 1.0e4;
    double t = 0.0;
    while (stepResponse(t, d.damping) < 0.99 && t < kMaxT) t += kStep;
    // The crossing lies within the last step. Each halving keeps lo below 99 % and hi at or above
    // it, unless the walk ended at its cap.
    double lo = std::max(0.0, t - kStep);
    double hi = t;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (stepResponse(mid, d.damping) < 0.99) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // Dividing the unitless time by the wanted seconds gives the angular frequency: for the VU
    // values about 4.05 / 0.3 s = 13.5 rad/s, or 2.15 Hz.
    d.naturalAngular = hi / (t99Ms / 1000.0);
    d.naturalFrequencyHz = d.naturalAngular / (2.0 * kPi);
    return d;
}

LevelBank::PpmCoefficients LevelBank::designPpm(const Ballistics& b, double sampleRate) {
    PpmCoefficients c;
    // Share of the gap closed per sample by a one-pole attack: a time constant of 1 ms at 48000 Hz
    // gives about 0.0206.
    c.attackA = 1.0 - std::exp(-1.0 / (b.attackATimeConstantS * sampleRate));
    c.attackB = 1.0 - std::exp(-1.0 / (b.attackBTimeConstantS * sampleRate));
    c.mix = b.mix;
    c.fallMultiplier = std::pow(10.0, -b.fallDbPerSecond / (20.0 * sampleRate));

    // Calibrate on a steady full-scale 1 kHz tone: the largest reading once both stages settled.
    const long runSamples = std::lround(kCalibrationRunS * sampleRate);
    // At 48000 Hz the run is 28800 samples, of which only the last 4800 are searched for the
    // largest reading, so the initial rise does not count.
    const long tailSamples = std::lround(kCalibrationTailS * sampleRate);
    double stageA = 0.0, stageB = 0.0, largest = 0.0;
    for (long i = 0; i < runSamples; ++i) {
        const double in = calibrationSine(i, sampleRate);
        // Repeats the recursion of ppmStage() without its floor. A change to one must be made in
        // the other, or the gain no longer fits the meter.
        stageA *= c.fallMultiplier;
        if (in > stageA) stageA += (in - stageA) * c.attackA;
        stageB *= c.fallMultiplier;
        if (in > stageB) stageB += (in - stageB) * c.attackB;
        if (i >= runSamples - tailSamples) {
            largest = std::max(largest, c.mix * stageA + (1.0 - c.mix) * stageB);
        }
    }
    // A largest mix of 0.8 gives a gain of 1.25. If the tone gave no reading, the gain stays 1 and
    // nothing is divided by zero.
    c.calibrationGain = largest > 0.0 ? 1.0 / largest : 1.0;
    return c;
}

} // namespace kirvo
