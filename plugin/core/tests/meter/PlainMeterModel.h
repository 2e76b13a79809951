/*
 * Computes loudness, peaks, correlation and observer events from a sample stream, as the reference
 * for MeterCore. process passes each frame to sample, which filters the channels and pushes their
 * weighted energy into two rings: all_ takes every sample, run_ only running ones. After h_
 * running samples endHop fills the gated histograms and reports a hop, while endClockHop closes
 * spans of h_ samples whether running or not. snapshot turns the sums into readings and then
 * clears the interval, so two calls in a row do not read the same. The order of the arithmetic is
 * part of the result, since regrouping a sum can change its last bits.
 */
#pragma once

// A plain, slow model of the meter core written from its description, one sample at a time and
// one step after the other, without chunks, caches, kernels or vector code. The tests feed it and
// MeterCore the same input and expect the same bits in every reading and observer record.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "meter/KWeighting.h"
#include "meter/MeterCore.h"
#include "meter/SpeakerLayout.h"

namespace kirvo::test {

class PlainMeterModel {
public:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    // Bins are 0.01 LU wide from -70 LUFS, so the last one starts at 29.99 and also takes louder
    // blocks.
    static constexpr int kBins = 10000;

    // What MeterCore reports to its observers, in arrival order.
    std::vector<ProgrammeHopEvent> hops;
    std::vector<ProgrammeMappingEvent> mappings;
    std::vector<MeterCore::ClockHop> clocks;

    bool running = true;
    // Samples left in which the running maximum takes the sample peak instead of the true peak. It
    // counts down only on running samples.
    std::int32_t truePeakHoldoff = 0;
    // Counts samples fed, running or not. reset leaves it alone and configure sets it to 0.
    std::int64_t capturePosition = 0;

    PlainMeterModel(double fs, int channels, const std::vector<double>* weights) : fs_(fs) {
        // The exponential is rounded to float before the subtraction. At 48 kHz this gives
        // 0x1.e56p-13; in double throughout it would be 0x1.e5654ap-13.
        alpha_ = static_cast<float>(1.0 - static_cast<double>(static_cast<float>(std::exp(-1.0 / (0.09 * fs)))));
        // Hop, momentary and short-term lengths in samples: 4800, 19200 and 144000 at 48 kHz. The
        // windows are built from the rounded hop, so they stay whole multiples of it.
        h_ = static_cast<int>(std::lround(fs / 10.0));
        m_ = 4 * h_;
        s_ = 30 * h_;
        design();
        all_.ring.assign(static_cast<std::size_t>(s_), 0.0);
        run_.ring.assign(static_cast<std::size_t>(s_), 0.0);
        mh_.clear();
        sh_.clear();
        configure(channels, weights);
    }

    // Observers attach at an epoch start (the caller checks that MeterCore agrees).
    void attachProgramme() {
        observer_ = true;
        spanCap_ = lastHopCap_;
        spanProg_ = lastHopProg_;
        spanAvail_ = 0;
        hop_ = ProgrammeHopEvent{};
    }
    void attachClock() {
        clock_ = true;
        restartClock();
    }

    void configure(int channels, const std::vector<double>* weights) {
        if (observer_) {
            // Runs while n_ and the positions still describe the old layout, which the boundary
            // event reports. It also clears audio_, so the reset below does not report a second
            // boundary.
            boundary();
            // The availability mask has 32 bits, one per channel. The observer is dropped after it
            // has received the boundary.
            if (channels >= 33) {
                observer_ = false;
                hop_ = ProgrammeHopEvent{};
            }
        } else {
            // The constructor's call comes this way and makes the first epoch 1.
            ++epoch_;
        }
        n_ = channels >= 2 ? channels : 1;
        // Weights of the wrong length are ignored as a whole: three weights for two channels give
        // the layout's own.
        if (weights != nullptr && static_cast<int>(weights->size()) == n_) {
            w_ = *weights;
        } else {
            w_.clear();
            for (int c = 0; c < n_; ++c) w_.push_back(weightOf(layoutLabel(n_, c)));
        }
        // Fresh channels also clear the filter delays and the smoothed square, which reset alone
        // leaves running.
        ch_.assign(static_cast<std::size_t>(n_), Channel{});
        // Must precede reset, which copies the position into the hop, span and clock starts.
        capturePosition = 0;
        reset();
    }

    void reset() {
        // Must come first, since the boundary event reads the hop start, programme position and
        // availability cleared below. If process has not been called since the last reset, there
        // is no event and the epoch stays.
        if (audio_) boundary();
        hopSeq_ = 0;
        audio_ = false;
        clearRing(all_);
        clearRing(run_);
        // Makes the current state the known one, so process sees no off-to-on change caused by the
        // reset.
        prevRunning_ = running;
        truePeakHoldoff = 0;
        for (auto& c : ch_) {
            std::fill(std::begin(c.hist), std::end(c.hist), 0.0);
            c.tpMax = c.peakMax = 0.0;
        }
        tpPos_ = 0;
        prog_ = 0;
        hopFill_ = 0;
        ungSum_ = 0.0;
        ungCount_ = 0;
        restartClock();
        mh_.clear();
        sh_.clear();
        mMax_ = sMax_ = 0.0;
        resetInterval();
        // The new epoch goes on from the current capture position, with the programme back at 0.
        lastHopCap_ = capturePosition;
        lastHopProg_ = 0;
        spanCap_ = capturePosition;
        spanProg_ = 0;
        spanAvail_ = 0;
        hop_ = ProgrammeHopEvent{};
    }

    // Called by reset and at the end of snapshot, so interval readings cover the samples since the
    // later of the two.
    void resetInterval() {
        for (auto& c : ch_) c.ipeak = c.itp = c.isq = c.ik = 0.0;
        intervalSamples_ = 0;
        cross_ = 0.0;
        iMMax_ = iSMax_ = 0.0;
    }

    void process(const float* const* data, int frames) {
        // Read once, so running holds for the whole block.
        const bool run = running;
        if (run && !prevRunning_) truePeakHoldoff = 12;
        prevRunning_ = run;
        // Set even for a block of zero frames, so a reset after it still reports a boundary.
        audio_ = true;
        if (observer_) {
            // Each block opens a span of its own; endHop moves the start forward when a hop ends
            // inside the block.
            spanCap_ = capturePosition;
            spanProg_ = prog_;
            spanAvail_ = 0;
        }
        for (int i = 0; i < frames; ++i) sample(data, i, run);
        if (frames > 0) intervalSamples_ += frames;
        // The trailing span runs from the block start, or the last hop end within it, to the block
        // end. It is sent even when empty.
        if (observer_) mapping(capturePosition, prog_, run, false, false, 0);
    }

    void snapshot(Snapshot& out) {
        // At least 1, so an empty interval gives zeros rather than 0 / 0.
        const double n = static_cast<double>(std::max<std::int64_t>(intervalSamples_, 1));
        out = Snapshot{};
        out.tpMaxDb = -kInf;
        for (const auto& c : ch_) {
            out.peak.push_back(c.ipeak);
            out.tp.push_back(c.itp);
            out.rms.push_back(std::sqrt(c.isq / n));
            out.loudK.push_back(loudness(c.ik / n));
            out.tpMax.push_back(peakDb(c.tpMax));
            out.peakMax.push_back(peakDb(c.peakMax));
            out.tpMaxDb = std::max(out.tpMaxDb, out.tpMax.back());
        }
        const double d = n_ >= 2 ? std::sqrt(ch_[0].isq * ch_[1].isq) : 0.0;
        // Near silence and mono read 0; two identical channels above the floor read 1.
        out.corr = n_ >= 2 && d > 1e-20 ? cross_ / d : 0.0;
        loudnessRange(out.lra, out.lraLow, out.lraHigh);
        out.samples = intervalSamples_;
        out.since = prog_;
        out.seconds = static_cast<double>(prog_) / fs_;
        out.running = running;
        // Divides by the full window even before it has filled: after one hop of steady signal the
        // momentary reading is 10 log10(1/4), about 6 LU, low.
        out.m = loudness(all_.m / m_);
        out.s = loudness(all_.s / s_);
        out.i = integrated(-10.0);
        out.iG8 = integrated(-8.0);
        out.mMax = loudness(mMax_ / m_);
        out.sMax = loudness(sMax_ / s_);
        out.mMaxInterval = loudness(iMMax_ / m_);
        out.sMaxInterval = loudness(iSMax_ / s_);
        out.leq = ungCount_ != 0 ? loudness(ungSum_ / static_cast<double>(ungCount_)) : -kInf;
        const float db = plainRmsDb();
        // Before the first sample the reading is -144 and the last field false. Silence after that
        // also reads -144, but with the field true.
        out.plainRms = {epoch_, capturePosition, capturePosition > 0 && std::isfinite(db) ? db : -144.0f,
                        capturePosition > 0 && std::isfinite(db)};
        // Mono repeats its one mean square for the right channel and the cross term.
        out.msL = ch_[0].isq / n;
        out.msR = n_ >= 2 ? ch_[1].isq / n : out.msL;
        out.xy = n_ >= 2 ? cross_ / n : out.msL;
        resetInterval();
    }

    // Integrated loudness with relative gate `gate` (LU) over the momentary histogram.
    double integrated(double gate) const {
        if (mh_.blocks == 0.0) return -kInf;
        const double mean = mh_.energy / mh_.blocks;
        // The histogram already excludes blocks at or below -70, so this mean is the one the
        // relative gate builds on. A mean of -20 LUFS with a gate of -10 puts t near -30 and the
        // search starts near bin 4000.
        const double t = mean > 0.0 ? 10.0 * std::log10(mean) - 0.691 + gate : -kInf;
        double e = 0.0, k = 0.0;
        for (int b = firstBin(t); b < kBins; ++b) {
            if (mh_.count[b] == 0.0) continue;
            // A bin passes or fails as a whole, judged by its own mean power, so the bin around
            // the threshold is not split.
            const double q = mh_.binEnergy[b] / mh_.count[b];
            if (q > 0.0 && 10.0 * std::log10(q) - 0.691 > t) {
                e += mh_.binEnergy[b];
                k += mh_.count[b];
            }
        }
        return k != 0.0 && e / k > 0.0 ? 10.0 * std::log10(e / k) - 0.691 : -kInf;
    }

    // The loudness range and its two percentiles over the short-term histogram.
    void loudnessRange(double& lra, double& low, double& high) const {
        lra = low = high = -kInf;
        if (sh_.blocks == 0.0) return;
        const double t = 10.0 * std::log10(sh_.energy / sh_.blocks) - 0.691 + kRangeGate;
        // Bins 7,999 and up count as one bin at 7,999.
        std::vector<double> e(sh_.binEnergy.begin(), sh_.binEnergy.begin() + 8000);
        std::vector<double> k(sh_.count.begin(), sh_.count.begin() + 8000);
        // Bin 7999 was copied above and is added again by the loop, so it is emptied first.
        e[7999] = k[7999] = 0.0;
        for (int b = 7999; b < kBins; ++b) {
            e[7999] += sh_.binEnergy[b];
            k[7999] += sh_.count[b];
        }
        const int start = std::clamp(floorBin(t), 0, 7999);
        std::vector<int> qualifying;
        double total = 0.0;
        for (int b = start; b <= 7999; ++b) {
            // An empty bin divides 0 by 0, and the NaN fails the comparison, which skips it.
            if (10.0 * std::log10(e[b] / k[b]) - 0.691 > t) {
                qualifying.push_back(b);
                total += k[b];
            }
        }
        // A range needs two blocks above the gate; with fewer, the three results stay at minus
        // infinity.
        if (total < 2.0) return;
        // Ranks count from 1: with 21 blocks the low percentile is the 3rd block and the high one
        // the 20th.
        const double kLow = roundRank(0.10 * (total - 1.0) + 1.0);
        const double kHigh = roundRank(0.95 * (total - 1.0) + 1.0);
        double accumulated = 0.0;
        for (const int b : qualifying) {
            accumulated += k[b];
            // The percentile is the middle of its bin: bin 4000 gives -29.995.
            const double centre = (b + 0.5) / 100.0 - 70.0;
            if (low == -kInf && accumulated >= kLow) low = centre;
            if (accumulated >= kHigh) {
                high = centre;
                break;
            }
        }
        lra = static_cast<double>(static_cast<float>(high - low));
    }

    float plainRmsDb() const {
        double sum = 0.0;
        for (const auto& c : ch_) {
            // The root is taken in float and squared again in double. Summing c.s directly would
            // differ in the last bits.
            const double r = std::sqrt(std::max(c.s, 0.0f));
            sum = std::fma(r, r, sum);
        }
        const float level = std::sqrt(static_cast<float>(sum / n_));
        // float(20 x float(log10(level))), as the page's core writes it: the two cores agree bit for bit.
        if (!(level > 1.0e-7f)) return -144.0f;
        const float lg = static_cast<float>(std::log10(static_cast<double>(level)));
        return static_cast<float>(20.0 * static_cast<double>(lg));
    }

    float alpha() const { return alpha_; }

private:
    static constexpr double kRangeGate = -20.0;

    // z1 to w2 are the delays of the two filter stages and s is the smoothed square. The next four
    // double fields after hist belong to the interval; tpMax and peakMax last until reset.
    struct Channel {
        double z1 = 0, z2 = 0, w1 = 0, w2 = 0;
        float s = 0.0f;
        // Twelve samples stored twice, 12 places apart, so the newest twelve can be read in one
        // stretch without wrapping.
        double hist[24] = {};
        double ipeak = 0, itp = 0, isq = 0, ik = 0;
        double tpMax = 0, peakMax = 0;
    };
    // Sums over the last m_ and s_ energies. w is the next slot to write, which holds the oldest
    // entry; recount counts pushes since the sums were last rebuilt.
    struct Ring {
        std::vector<double> ring;
        int w = 0, recount = 0;
        double m = 0.0, s = 0.0;
    };
    struct Hist {
        std::vector<double> binEnergy, count;
        double blocks = 0.0, energy = 0.0;
        void clear() {
            binEnergy.assign(kBins, 0.0);
            count.assign(kBins, 0.0);
            blocks = energy = 0.0;
        }
        // The bin follows from the loudness l, while the sums take the power p. The caller has
        // already refused loudness at or below -70.
        void add(double p, double l) {
            const int b = std::min(floorBin(l), kBins - 1);
            binEnergy[b] += p;
            count[b] += 1.0;
            blocks += 1.0;
            energy += p;
        }
    };

    static int floorBin(double l) {
        const double b = std::floor((l + 70.0) * 100.0);
        // The limits come before the cast, as converting a NaN or a value too large for int is
        // undefined. -23 LUFS gives bin 4700.
        return b < 0.0 || std::isnan(b) ? 0 : (b > 1e6 ? 1000000 : static_cast<int>(b));
    }
    static int firstBin(double l) { return std::clamp(floorBin(l), 0, kBins - 1); }
    static double roundRank(double v) { return std::round(v); }
    static double loudness(double p) { return p > 0.0 ? 10.0 * std::log10(p) - 0.691 : -kInf; }
    static double peakDb(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -kInf; }

    // Loudness weight of a speaker label: 0 for LFE*, 1.41 at the sides, else 1.
    static double weightOf(const std::string& label) {
        // LFE matches in upper or lower case and with any suffix, while the side labels below must
        // match exactly.
        if (label.size() >= 3 && std::toupper(label[0]) == 'L' && std::toupper(label[1]) == 'F' &&
            std::toupper(label[2]) == 'E')
            return 0.0;
        for (const char* side : {"Ls", "Rs", "Lss", "Rss", "Lw", "Rw"})
            if (label == side) return 1.41;
        return 1.0;
    }
    static std::string layoutLabel(int n, int c) {
        const std::vector<std::string> known = defaultLayout(n); // the table itself has its own tests
        // The index is not checked, so the layout must supply a label for each of the n channels.
        return known[static_cast<std::size_t>(c)];
    }

    void design() {
        double K = std::tan(5284.078578647628 / fs_);
        double Q = 0.7071752369554196;
        const double Vh = 1.5848647011308556, Vb = 1.2587209302325617;
        double a0 = 1.0 + K / Q + K * K;
        b0_ = (Vh + Vb * K / Q + K * K) / a0;
        b1_ = 2.0 * (K * K - Vh) / a0;
        b2_ = (Vh - Vb * K / Q + K * K) / a0;
        a1_ = 2.0 * (K * K - 1.0) / a0;
        a2_ = (1.0 - K / Q + K * K) / a0;
        // K, Q and a0 are used again for the second stage, so the first stage must be finished
        // here. Its numerator of 1, -2, 1 is written out in sample, which is why only ha1_ and
        // ha2_ are kept.
        K = std::tan(119.8061151453059 / fs_);
        Q = 0.5003270373238773;
        a0 = 1.0 + K / Q + K * K;
        ha1_ = 2.0 * (K * K - 1.0) / a0;
        ha2_ = (1.0 - K / Q + K * K) / a0;
    }

    // The clock base moves to the capture position; a partial clock hop is dropped.
    void restartClock() {
        clockSeq_ = 0;
        clockFill_ = 0;
        clockHeld_ = 0;
        clockTp_ = 0.0;
        clockBase_ = capturePosition;
        clockStart_ = capturePosition;
    }

    static void clearRing(Ring& r) {
        std::fill(r.ring.begin(), r.ring.end(), 0.0);
        r.w = r.recount = 0;
        r.m = r.s = 0.0;
    }

    void push(Ring& r, double e) const {
        // Slot of the entry that leaves the momentary window: at 48 kHz with w = 0 it is 144000 -
        // 19200 = 124800. Both leaving values must be read before the write below.
        int old = r.w - m_;
        if (old < 0) old += s_;
        const double oldM = r.ring[old];
        const double oldS = r.ring[r.w];
        r.ring[r.w] = e;
        if (++r.w == s_) r.w = 0;
        // Once per s_ pushes the sums are rebuilt from the ring, oldest entry first, which drops
        // the rounding error that adding and subtracting builds up.
        if (++r.recount == s_) {
            r.recount = 0;
            r.m = r.s = 0.0;
            for (int k = 0; k < s_; ++k) {
                const double v = r.ring[(r.w + k) % s_];
                r.s += v;
                if (k >= s_ - m_) r.m += v;
            }
        } else {
            r.m += e - oldM;
            r.s += e - oldS;
            // Rounding can leave a sum just below zero when a loud passage leaves the window.
            if (r.m < 0.0) r.m = 0.0;
            if (r.s < 0.0) r.s = 0.0;
        }
    }

    void sample(const float* const* data, int i, bool run) {
        const bool held = truePeakHoldoff > 0 && run;
        double E = 0.0, R = 0.0, U = 0.0, T = 0.0;
        std::uint32_t avail = 0;
        for (int c = 0; c < n_; ++c) {
            Channel& ch = ch_[static_cast<std::size_t>(c)];
            // A missing channel is fed as zeros so that its filters and history keep moving, but
            // it sets no availability bit and adds no raw power.
            const bool present = data != nullptr && data[c] != nullptr;
            float xf = present ? data[c][i] : 0.0f;
            if (!std::isfinite(xf)) xf = 0.0f; // a broken sample reads as silence
            const double x = xf;
            // The fused steps round once each; separate multiplication and addition could give
            // other bits.
            const float r = std::fma(xf, xf, -ch.s);
            ch.s = std::fma(alpha_, r, ch.s);
            if (present) {
                R += x * x;
                if (c < 32) avail |= 1u << c;
            }
            const double y1 = b0_ * x + ch.z1;
            ch.z1 = b1_ * x - a1_ * y1 + ch.z2;
            ch.z2 = b2_ * x - a2_ * y1;
            const double y = y1 + ch.w1;
            ch.w1 = -2.0 * y1 - ha1_ * y + ch.w2;
            ch.w2 = y1 - ha2_ * y;
            const double e = y * y;
            // The weight enters the sum across channels, while ik keeps the channel's own energy
            // without it.
            E += w_[static_cast<std::size_t>(c)] * e;
            ch.ik += e;
            ch.isq += x * x;
            const double a = std::fabs(x);
            ch.ipeak = std::max(ch.ipeak, a);
            if (run) ch.peakMax = std::max(ch.peakMax, a);
            ch.hist[tpPos_] = x;
            ch.hist[tpPos_ + 12] = x;
            // Starting from the sample peak keeps the true peak from falling below it.
            double t = a;
            for (int k = 0; k < 4; ++k) {
                double phase = 0.0;
                // j = 0 is the newest sample at tpPos_ + 12 and j = 11 the oldest at tpPos_ + 1.
                for (int j = 0; j < 12; ++j) phase += kTruePeakFir[12 * k + j] * ch.hist[tpPos_ + 12 - j];
                t = std::max(t, std::fabs(phase));
            }
            ch.itp = std::max(ch.itp, t);
            T = std::max(T, t);
            // The interval true peak and the clock hop take t in any case; running and the
            // hold-off affect just the maximum since reset and the hop's peak.
            const double u = run ? (held ? a : t) : 0.0;
            ch.tpMax = std::max(ch.tpMax, u);
            U = std::max(U, u);
        }
        // The channels share one write position, so it moves after the channel loop.
        tpPos_ = (tpPos_ + 1) % 12;
        if (n_ >= 2 && data != nullptr && data[1] != nullptr) {
            float l = data[0] != nullptr ? data[0][i] : 0.0f;
            float r = data[1][i];
            if (!std::isfinite(l)) l = 0.0f;
            if (!std::isfinite(r)) r = 0.0f;
            cross_ += static_cast<double>(l) * static_cast<double>(r);
        }
        push(all_, E);
        // Interval maxima come from all_, so they also rise while stopped. The maxima since reset
        // further down use run_.
        iMMax_ = std::max(iMMax_, all_.m);
        iSMax_ = std::max(iSMax_, all_.s);
        if (observer_) {
            spanAvail_ |= avail;
            hop_.availability |= avail;
            if (run) {
                hop_.activeSamples += 1;
                hop_.kEnergySum += E;
                hop_.rawPowerSum += R;
                // Counts the channels present in this sample: two channels over a hop of 4800
                // samples give 9600.
                hop_.rawPowerDenominator += static_cast<std::uint64_t>(std::popcount(avail));
                hop_.tpMax = std::max(hop_.tpMax, U);
                // U is the largest peak across channels, so a sample counts once however many
                // channels are over.
                if (U > 1.0) hop_.overCount += 1;
            } else {
                hop_.heldSamples += 1;
            }
        }
        if (run) {
            push(run_, E);
            // Advanced before endHop, which uses prog_ as the exclusive end of the hop.
            prog_ += 1;
            if (observer_) {
                hop_.maxMEnergy = std::max(hop_.maxMEnergy, run_.m);
                hop_.maxSEnergy = std::max(hop_.maxSEnergy, run_.s);
            }
            mMax_ = std::max(mMax_, run_.m);
            sMax_ = std::max(sMax_, run_.s);
            ungSum_ += E;
            ungCount_ += 1;
            if (++hopFill_ == h_) {
                hopFill_ = 0;
                endHop();
            }
        }
        // Placed after the programme part, so a hop event and its mapping precede a clock hop
        // ending on the same sample.
        if (clock_) {
            clockTp_ = std::max(clockTp_, T);
            if (!run) clockHeld_ += 1;
            if (++clockFill_ == h_) endClockHop(run);
        }
        if (held) truePeakHoldoff -= 1;
        // Moves last, which is why the hop ends above use capturePosition + 1.
        capturePosition += 1;
    }

    void endHop() {
        // A block enters the histogram only when its window is full of running samples. At 48 kHz
        // the first momentary block comes at hop 4 and the first short-term one at hop 30.
        if (prog_ >= m_) {
            const double p = run_.m / m_;
            if (p > 0.0 && 10.0 * std::log10(p) - 0.691 > -70.0) mh_.add(p, 10.0 * std::log10(p) - 0.691);
        }
        if (prog_ >= s_) {
            const double p = run_.s / s_;
            if (p > 0.0) {
                // The short-term loudness is rounded to float and its power rebuilt from that. A
                // value just above -70 can round to -70 and is then refused.
                const double l = static_cast<float>(10.0 * std::log10(p) - 0.691);
                if (l > -70.0) sh_.add(std::pow(10.0, (l + 0.691) / 10.0), l);
            }
        }
        // The histograms above are filled with or without an observer.
        if (!observer_) return;
        hopSeq_ += 1;
        const std::int64_t h = h_;
        ProgrammeHopEvent ev = hop_;
        ev.epoch = epoch_;
        ev.sequence = hopSeq_;
        ev.captureBegin = lastHopCap_;
        ev.captureEnd = capturePosition + 1;
        ev.programmeBegin = lastHopProg_;
        ev.programmeEnd = prog_;
        ev.channels = n_;
        ev.mFullSupport = prog_ >= 4 * h;
        ev.sFullSupport = prog_ >= 30 * h;
        // The window starts before the programme in the first hops, so the support is cut at 0.
        ev.mSupportBegin = std::max<std::int64_t>(0, prog_ - 4 * h);
        ev.mSupportEnd = prog_;
        ev.sSupportBegin = std::max<std::int64_t>(0, prog_ - 30 * h);
        ev.sSupportEnd = prog_;
        ev.mEnergyEnd = run_.m;
        ev.sEnergyEnd = run_.s;
        hops.push_back(ev);
        // Uses the old span start, so it must come before the starts move on to the hop end.
        mapping(capturePosition + 1, prog_, true, true, false, hopSeq_);
        lastHopCap_ = spanCap_ = capturePosition + 1;
        lastHopProg_ = spanProg_ = prog_;
        spanAvail_ = 0;
        hop_ = ProgrammeHopEvent{};
    }

    void endClockHop(bool run) {
        MeterCore::ClockHop c;
        c.epoch = epoch_;
        c.sequence = ++clockSeq_;
        c.captureBegin = clockStart_;
        c.captureEnd = capturePosition + 1;
        c.channels = n_;
        c.heldSamples = clockHeld_;
        c.activeSamples = h_ - clockHeld_;
        c.mPower = all_.m / m_;
        c.sPower = all_.s / s_;
        // Counted from the clock's last restart, not from how full the ring is: the fourth hop,
        // 19200 samples at 48 kHz, is the first with momentary support.
        c.mFullSupport = c.captureEnd - clockBase_ >= 4 * static_cast<std::int64_t>(h_);
        c.sFullSupport = c.captureEnd - clockBase_ >= 30 * static_cast<std::int64_t>(h_);
        c.tpMax = clockTp_;
        // The state at the hop's last sample; activeSamples and heldSamples tell how a mixed hop
        // divides.
        c.running = run;
        c.rmsDb = plainRmsDb();
        clocks.push_back(c);
        clockStart_ = c.captureEnd;
        clockFill_ = clockHeld_ = 0;
        clockTp_ = 0.0;
    }

    // Reports the open span but does not move its start; process and endHop do that.
    void mapping(std::int64_t capEnd, std::int64_t progEnd, bool run, bool hopEnd, bool resetEnd, std::uint64_t seq) {
        ProgrammeMappingEvent ev;
        ev.epoch = epoch_;
        ev.channels = n_;
        ev.captureBegin = spanCap_;
        ev.captureEnd = capEnd;
        ev.programmeBegin = spanProg_;
        ev.programmeEnd = progEnd;
        ev.running = run;
        ev.isHopBoundary = hopEnd;
        ev.isResetBoundary = resetEnd;
        ev.hopSequence = seq;
        ev.availability = spanAvail_;
        mappings.push_back(ev);
    }

    // The boundary of reset and configure: the reset mapping restates the partial hop.
    void boundary() {
        if (observer_) {
            ProgrammeMappingEvent ev;
            ev.epoch = epoch_;
            ev.channels = n_;
            // Goes back to the last hop end, not to the open span, and so repeats spans already
            // sent for earlier blocks. The availability comes from hop_ for the same reason.
            ev.captureBegin = lastHopCap_;
            ev.captureEnd = capturePosition;
            ev.programmeBegin = lastHopProg_;
            ev.programmeEnd = prog_;
            ev.running = running;
            ev.isResetBoundary = true;
            ev.availability = hop_.availability;
            mappings.push_back(ev);
        }
        // Raised after the event, which still belongs to the old epoch.
        ++epoch_;
        hopSeq_ = 0;
        audio_ = false;
    }

    double fs_;
    int h_ = 0, m_ = 0, s_ = 0;
    double b0_ = 0, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0, ha1_ = 0, ha2_ = 0;
    float alpha_ = 0.0f;
    int n_ = 1;
    std::vector<double> w_;
    std::vector<Channel> ch_;
    int tpPos_ = 0;
    bool prevRunning_ = true;
    Ring all_, run_;
    // prog_ and ungCount_ count running samples since reset; intervalSamples_ counts running and
    // idle ones since the last snapshot or reset.
    std::int64_t prog_ = 0, ungCount_ = 0, intervalSamples_ = 0;
    int hopFill_ = 0;
    // The maxima hold window sums, not means; snapshot divides them by the window length.
    double mMax_ = 0, sMax_ = 0, ungSum_ = 0, cross_ = 0, iMMax_ = 0, iSMax_ = 0;
    Hist mh_, sh_;
    bool observer_ = false, clock_ = false, audio_ = false;
    std::uint64_t epoch_ = 0, hopSeq_ = 0;
    // Starts of the current hop and of the open mapping span, on both timelines.
    std::int64_t lastHopCap_ = 0, lastHopProg_ = 0, spanCap_ = 0, spanProg_ = 0;
    std::uint32_t spanAvail_ = 0;
    ProgrammeHopEvent hop_{};
    std::uint64_t clockSeq_ = 0;
    // The base stays at the last restart for the support test, while the start moves on with each
    // clock hop.
    std::int64_t clockBase_ = 0, clockStart_ = 0;
    int clockFill_ = 0, clockHeld_ = 0;
    double clockTp_ = 0.0;
};

} // namespace kirvo::test
