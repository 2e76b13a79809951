/*
 * Turns blocks of audio into sliding loudness sums, maxima, histogram entries and observer
 * records. A block is cut into chunks, the channel kernel reduces each chunk to per-sample
 * energies and peaks, and the chunk is then walked in runs that stop at programme hops, so that a
 * hop end reads the windows right after its last sample. One ring takes all samples and the other
 * only running ones, which is why held audio moves the capture clock but not the programme clock.
 */
#include <algorithm>
#include <bit>

#include "meter/ChannelKernel.h"
#include "meter/MeterCore.h"
#include "meter/MeterCoreConstants.h"

namespace kirvo {

// Pushes n energies into N rings in one pass and raises the maxima, which come in pairs: entry 2r
// is ring r's momentary maximum and 2r + 1 its short-term one. A ring is exactly one short-term
// window long, so the slot at the write position holds the value that leaves that window. A null
// ungated skips only the final store of that sum.
template <int N>
void MeterCore::pushRings_(Ring* const (&rings)[N], const double* energy, int n, double* const (&maxima)[2 * N],
                           double* ungated) noexcept {
    const std::int32_t length = shortTermLength_;
    const std::int32_t momentaryLength = momentaryLength_;
    // The rings' figures in locals: the stores into the rings could otherwise alias them.
    double* values[N];
    std::int32_t write[N], recount[N];
    double momentary[N], shortTerm[N], cycleMomentary[N], cycleShortTerm[N], mMax[N], sMax[N];
    for (int r = 0; r < N; ++r) {
        values[r] = rings[r]->values.data();
        write[r] = rings[r]->write;
        recount[r] = rings[r]->recount;
        momentary[r] = rings[r]->momentary;
        shortTerm[r] = rings[r]->shortTerm;
        cycleMomentary[r] = rings[r]->cycleMomentary;
        cycleShortTerm[r] = rings[r]->cycleShortTerm;
        mMax[r] = *maxima[2 * r];
        sMax[r] = *maxima[2 * r + 1];
    }
    double ungatedSum = ungated != nullptr ? *ungated : 0.0;
    for (int i = 0; i < n; ++i) {
        const double e = energy[i];
        ungatedSum += e;
#pragma GCC unroll 2
        for (int r = 0; r < N; ++r) {
            // With a length of 30, a momentary length of 4 and the write position at 2, this gives
            // -2 and wraps to 28, the oldest of slots 28, 29, 0 and 1.
            std::int32_t oldIndex = write[r] - momentaryLength;
            if (oldIndex < 0) oldIndex += length;
            const double oldMomentary = values[r][oldIndex];
            // Must be read before the store below, which overwrites this slot.
            const double oldShortTerm = values[r][write[r]];
            values[r][write[r]] = e;
            if (++write[r] == length) write[r] = 0;
            // A periodic exact recount bounds the drift of the incremental sums. The window at a
            // recount holds exactly the values pushed since the one before, so its exact sums
            // build up push by push, oldest first, instead of in one walk over the whole window.
            cycleShortTerm[r] += e;
            // Only the last momentaryLength pushes of a cycle belong to the momentary window: with
            // lengths 30 and 4, those at counts 26 to 29.
            if (recount[r] >= length - momentaryLength) cycleMomentary[r] += e;
            if (++recount[r] == length) {
                recount[r] = 0;
                momentary[r] = cycleMomentary[r];
                shortTerm[r] = cycleShortTerm[r];
                cycleMomentary[r] = 0.0;
                cycleShortTerm[r] = 0.0;
            } else {
                momentary[r] += e - oldMomentary;
                shortTerm[r] += e - oldShortTerm;
                // Rounding can leave a sum slightly below zero once loud audio has left the
                // window, and an energy sum cannot be negative.
                if (momentary[r] < 0.0) momentary[r] = 0.0;
                if (shortTerm[r] < 0.0) shortTerm[r] = 0.0;
            }
            mMax[r] = raiseTo(mMax[r], momentary[r]);
            sMax[r] = raiseTo(sMax[r], shortTerm[r]);
        }
    }
    for (int r = 0; r < N; ++r) {
        rings[r]->write = write[r];
        rings[r]->recount = recount[r];
        rings[r]->momentary = momentary[r];
        rings[r]->shortTerm = shortTerm[r];
        rings[r]->cycleMomentary = cycleMomentary[r];
        rings[r]->cycleShortTerm = cycleShortTerm[r];
        *maxima[2 * r] = mMax[r];
        *maxima[2 * r + 1] = sMax[r];
    }
    if (ungated != nullptr) *ungated = ungatedSum;
}

// The running flag is read once, so it holds for the whole block. A block may have any length,
// even zero, and hops carry over from one block to the next.
void MeterCore::process(const float* const* data, int frames) noexcept {
    const bool run = running;
    // Only the change from held to running arms the holdoff; later running blocks count down what
    // is left, and held blocks leave it alone.
    if (run && !prevRunning_) truePeakHoldoff = 12;
    prevRunning_ = run;
    // Set even for an empty block; both attach calls refuse from here until obsReset_ clears it.
    audioSinceBoundary_ = true;

    const bool observe = observerAttached_;
    const bool mapping = observe && mappingCallback_ != nullptr;
    if (observe) {
        // A span carries a single running state, so each block starts a new one.
        spanCapture_ = capturePosition;
        spanProgramme_ = programmePosition_;
        spanAvailability_ = 0;
    }

    if (frames > 0) {
        const int holdoffAtStart = run ? std::max(truePeakHoldoff, 0) : 0;
        int done = 0;
        while (done < frames) {
            int n = std::min(frames - done, kProcessChunk);
            // A clock hop reads the plain-RMS smoothers after its last sample: end the chunk there.
            if (clockCallback_ != nullptr) n = std::min(n, hopLength_ - clockFill_);
            // The holdoff counts from the block's start: with 12 samples left, a chunk starting at
            // 8 gets 4 and one starting at 12 gets none.
            processChunk_(data, done, n, run, observe, std::max(0, holdoffAtStart - done));
            done += n;
        }
        // A short block uses up only part of it: 12 left and a block of 5 leaves 7.
        if (holdoffAtStart > 0) truePeakHoldoff -= std::min(holdoffAtStart, frames);
        intervalSamples_ += frames;
    }

    // Covers what follows the last hop end in this block. The span is empty when the block ended
    // exactly on a hop or had no frames.
    if (mapping) emitSpan_(capturePosition, programmePosition_, run, false, false, 0);
}

// Expects at most kProcessChunk frames and, with a clock observer, none beyond the end of the
// clock hop; process cuts its chunks to fit both.
void MeterCore::processChunk_(const float* const* data, int offset, int frames, bool run, bool observe,
                              int holdoffSamples) noexcept {
    double* const energy = chunkEnergy_.data();
    double* const rawPower = chunkRawPower_.data();
    double* const candidate = chunkCandidate_.data();
    // Per-sample true peaks are requested only for a clock observer, whose hop maximum is their
    // one use below.
    double* const truePeak = clockCallback_ != nullptr ? chunkTruePeak_.data() : nullptr;
    // These buffers are members reused by every chunk, so values from the chunk before have to go
    // first.
    std::fill_n(energy, frames, 0.0);
    std::fill_n(rawPower, frames, 0.0);
    std::fill_n(candidate, frames, 0.0);
    if (truePeak != nullptr) std::fill_n(truePeak, frames, 0.0);

    std::uint32_t availability = 0;
    const float** const sources = chunkSources_.data();
    for (int c = 0; c < channels_; ++c) {
        // A null block or channel pointer marks the channel as absent, which keeps its
        // availability bit clear. With channels 0 and 2 present the mask is 5.
        const float* src = data != nullptr && data[c] != nullptr ? data[c] + offset : nullptr;
        if (src != nullptr && c < kMaxAvailabilityChannels) availability |= 1u << c;
        sources[c] = src;
    }
    const ChunkInput in{sources, channels_, frames, tpPos_, holdoffSamples, run, rmsAlpha_, &coefs_};
    const ChannelStateArrays states{
        shelfZ1_.data(),      shelfZ2_.data(),    highPassW1_.data(),    highPassW2_.data(),      rmsState_.data(),
        intervalPeak_.data(), intervalTp_.data(), intervalSumSq_.data(), intervalKEnergy_.data(), tpMaxLin_.data(),
        peakMaxLin_.data(),   tpHistory_.data(),  weights_.data()};
    runChannels(simdPath_, in, states, ChannelKernelOutputs{energy, rawPower, candidate, truePeak});
    // Moves on only after the kernel has run, since the chunk input carries the position at which
    // the chunk starts.
    tpPos_ = (tpPos_ + frames) % kTruePeakTaps;

    // Correlation needs the product of the first two channels, sample by sample, cleaned as the
    // kernel cleans them.
    if (channels_ >= 2 && data != nullptr && data[1] != nullptr) {
        // A missing first channel counts as silence and adds nothing to the sum, just as skipping
        // the loop does for a missing second one.
        const float* left = data[0] != nullptr ? data[0] + offset : nullptr;
        const float* right = data[1] + offset;
        double cross = crossSum_;
        for (int i = 0; i < frames; ++i) {
            const double l = left != nullptr ? static_cast<double>(finiteOrZero(left[i])) : 0.0;
            cross += l * static_cast<double>(finiteOrZero(right[i]));
        }
        crossSum_ = cross;
    }

    const auto availabilityBits = static_cast<std::uint64_t>(std::popcount(availability));
    const bool clock = clockCallback_ != nullptr;
    // Runs of samples up to the next programme hop, whose end reads the windows after its last
    // sample; a clock hop ends only with the chunk (see process). The sums keep their sample
    // order; a run's window maxima are the largest of its samples' (none is ever NaN).
    for (int i = 0; i < frames;) {
        // A programme hop still has at least one sample to go here, since hopFill_ returns to zero
        // when it is full, so the loop always advances. Held audio does not fill the hop and needs
        // no cut.
        const int n = run ? std::min(frames - i, hopLength_ - hopFill_) : frames - i;
        const double* const e = energy + i;
        // Every sample goes into the capture windows; running ones into the programme windows and
        // the ungated sum too, in the same pass.
        double mMax = kMinusInf, sMax = kMinusInf;
        if (run && ringsAlike_) {
            // One ring's sums serve both; the maxima never meet a NaN, so the run's largest raise
            // the interval's as each sample's would.
            const std::int32_t from = allRing_.write;
            pushRings_({&allRing_}, e, n, {&mMax, &sMax}, &ungatedSum_);
            intervalMMaxSum_ = raiseTo(intervalMMaxSum_, mMax);
            intervalSMaxSum_ = raiseTo(intervalSMaxSum_, sMax);
            mirrorRing_(from, n);
        } else if (run) {
            // The first pair of maxima follows allRing_ and serves the interval; the second
            // follows runRing_ and serves the hop and the programme.
            pushRings_({&allRing_, &runRing_}, e, n, {&intervalMMaxSum_, &intervalSMaxSum_, &mMax, &sMax},
                       &ungatedSum_);
        } else {
            // Held samples enter allRing_ alone, so the two rings differ from now on and a single
            // push can no longer stand for both.
            ringsAlike_ = false;
            pushRings_({&allRing_}, e, n, {&intervalMMaxSum_, &intervalSMaxSum_}, nullptr);
        }

        if (observe) {
            // Held samples count towards availability too, in the span as well as in the hop.
            spanAvailability_ |= availability;
            hopAcc_.availability |= availability;
            if (run) {
                double kEnergySum = hopAcc_.kEnergySum, rawPowerSum = hopAcc_.rawPowerSum, tpMax = hopAcc_.tpMax;
                std::uint64_t over = 0;
                for (int j = i; j < i + n; ++j) {
                    kEnergySum += energy[j];
                    rawPowerSum += rawPower[j];
                    tpMax = raiseTo(tpMax, candidate[j]);
                    // A candidate of exactly 1.0 is not an over.
                    over += candidate[j] > 1.0 ? 1 : 0;
                }
                hopAcc_.kEnergySum = kEnergySum;
                hopAcc_.rawPowerSum = rawPowerSum;
                hopAcc_.tpMax = tpMax;
                hopAcc_.overCount += over;
                hopAcc_.activeSamples += n;
                // Counts channel-samples: two present channels over a run of 100 samples add 200.
                hopAcc_.rawPowerDenominator += availabilityBits * static_cast<std::uint64_t>(n);
            } else {
                hopAcc_.heldSamples += static_cast<std::uint64_t>(n);
            }
        }

        capturePosition += n - 1; // a hop's end takes the run's last sample as the current one
        if (run) {
            // Unlike the capture position, this takes the whole run at once, so endHop_ reads it
            // as an exclusive end without adding one.
            programmePosition_ += n;
            if (observe) {
                // Has to happen before endHop_, which copies the accumulator into the event and
                // then clears it.
                hopAcc_.maxMEnergy = raiseTo(hopAcc_.maxMEnergy, mMax);
                hopAcc_.maxSEnergy = raiseTo(hopAcc_.maxSEnergy, sMax);
            }
            mMaxSum_ = raiseTo(mMaxSum_, mMax);
            sMaxSum_ = raiseTo(sMaxSum_, sMax);
            ungatedCount_ += n;
            hopFill_ += n;
            if (hopFill_ == hopLength_) {
                hopFill_ = 0;
                endHop_();
            }
        }

        if (clock) {
            // The clock hop fills with held and running samples alike; the held ones are only
            // counted apart.
            if (!run) clockHeld_ += n;
            double tpMax = clockTpMax_;
            for (int j = i; j < i + n; ++j) tpMax = raiseTo(tpMax, truePeak[j]);
            clockTpMax_ = tpMax;
            clockFill_ += n;
            // Equality is enough because no chunk crosses a clock hop's end. If both kinds of hop
            // end on the same sample, the programme hop is reported first.
            if (clockFill_ == hopLength_) endClockHop_(run);
        }
        // Completes the advance: after a run of 4800 samples from 0, the hop ends saw 4799 and
        // reported 4800 as the end, and the position now becomes 4800.
        capturePosition += 1;
        i += n;
    }
}

// Feeds the histograms whether or not anyone observes, then reports the hop and starts the next
// one.
void MeterCore::endHop_() noexcept {
    // Only a filled window may enter a histogram, so the first hops of a programme add nothing.
    // Dividing the sum by the window length gives mean power.
    if (programmePosition_ >= momentaryLength_) {
        momentaryHist_.add(runRing_.momentary / static_cast<double>(momentaryLength_), false);
        integratedDirty_ = true;
    }
    if (programmePosition_ >= shortTermLength_) {
        shortTermHist_.add(runRing_.shortTerm / static_cast<double>(shortTermLength_), true);
        rangeDirty_ = true;
    }
    if (!observerAttached_) return;

    const std::int64_t captureEnd = capturePosition + 1; // after this sample
    const std::int64_t programmeEnd = programmePosition_;
    hopSequence_ += 1;
    if (hopCallback_ != nullptr) {
        const std::int64_t h = hopLength_;
        // The accumulator supplies the sums, counts and maxima; positions and window figures are
        // filled in on the copy.
        ProgrammeHopEvent ev = hopAcc_;
        ev.epoch = epoch_;
        ev.sequence = hopSequence_;
        ev.captureBegin = lastHopCapture_;
        ev.captureEnd = captureEnd;
        ev.programmeBegin = lastHopProgramme_;
        ev.programmeEnd = programmeEnd;
        ev.channels = channels_;
        // With a hop of 4800, the third hop ends at 14400, short of 19200, so support is partial
        // and begins at 0. The fifth ends at 24000 and its support begins at 4800.
        ev.mFullSupport = programmeEnd >= 4 * h;
        ev.sFullSupport = programmeEnd >= 30 * h;
        ev.mSupportBegin = std::max<std::int64_t>(0, programmeEnd - 4 * h);
        ev.mSupportEnd = programmeEnd;
        ev.sSupportBegin = std::max<std::int64_t>(0, programmeEnd - 30 * h);
        ev.sSupportEnd = programmeEnd;
        ev.mEnergyEnd = runRing_.momentary;
        ev.sEnergyEnd = runRing_.shortTerm;
        hopCallback_(observerContext_, ev);
    }
    if (mappingCallback_ != nullptr) emitSpan_(captureEnd, programmeEnd, true, true, false, hopSequence_);
    // The ends move only after both callbacks, which report the old ones as their begins.
    lastHopCapture_ = captureEnd;
    lastHopProgramme_ = programmeEnd;
    spanCapture_ = captureEnd;
    spanProgramme_ = programmeEnd;
    spanAvailability_ = 0;
    obsResetPartial_();
}

// Reports one hop of the capture clock from allRing_, so held audio is included. The flag passed
// in is the state at the hop's last sample; earlier samples may differ, as the held and active
// counts show.
void MeterCore::endClockHop_(bool run) noexcept {
    const std::int64_t h = hopLength_;
    ClockHop hop;
    hop.epoch = epoch_;
    hop.sequence = clockSequence_ + 1;
    hop.captureBegin = clockHopStart_;
    hop.captureEnd = capturePosition + 1;
    hop.channels = channels_;
    hop.heldSamples = clockHeld_;
    hop.activeSamples = hopLength_ - clockHeld_;
    hop.mPower = allRing_.momentary / static_cast<double>(momentaryLength_);
    hop.sPower = allRing_.shortTerm / static_cast<double>(shortTermLength_);
    // Support counts from the attach position, not from zero: attached at 10000 with a hop of
    // 4800, momentary support is full from 29200 on.
    hop.mFullSupport = hop.captureEnd - clockBase_ >= 4 * h;
    hop.sFullSupport = hop.captureEnd - clockBase_ >= 30 * h;
    hop.tpMax = clockTpMax_;
    hop.hasTp = true;
    hop.hasRun = true;
    hop.running = run;
    hop.rmsDb = capturePlainRmsDb_();
    hop.hasRms = true;
    clockCallback_(clockContext_, hop);
    clockSequence_ += 1;
    clockHopStart_ = hop.captureEnd;
    clockFill_ = 0;
    clockHeld_ = 0;
    clockTpMax_ = 0.0;
}

} // namespace kirvo
