/*
 * Carries audio blocks from a writer thread to a reader through a ring of slots and keeps the
 * newest stretch in a circular window. push cuts a block into pieces, stamps each with its feed
 * sample index and publishes it by raising the slot's full flag. snapshot drains the full slots in
 * order, updates the window and the host, clock and timecode runs, lowers the flags, and then
 * copies the requested tail out. Those flags hand a slot's contents from one thread to the other,
 * while the window and run state belong to the reader. A jump in the sample index tells the reader
 * that pieces were dropped, and the window restarts there.
 */
#include "feed/AnalysisFeed.h"

#include "limits/Labels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace kirvo {
namespace {

// The first value with a bit above 10, since bits 0 to 10 reach 2,047 at most.
constexpr std::uint32_t kTimecodeWordLimit = 1u << 11;

// Labels are taken as bytes here: size and uniqueness only.
bool validLabels(const std::vector<std::string>& labels) noexcept {
    if (labels.empty() || labels.size() > static_cast<std::size_t>(limits::kMaxChannels)) return false;
    return limits::labelListFault(labels, {.utf8 = false}) == limits::LabelFault::None;
}

// A word with bits above 10 or without a base rate means no timecode; the origin
// only counts with its known bit, and only when finite.
AnalysisTimecodeBlock normalisedTimecode(AnalysisTimecodeBlock tc) noexcept {
    // For base rate 30, word 0x41E keeps a finite origin, 0x01E has its origin zeroed, and 0x800
    // becomes {0, 0.0}. The result is still a present timecode, so a malformed word is recorded as
    // a run with word 0.
    if (tc.frameRateWord >= kTimecodeWordLimit || (tc.frameRateWord & kTimecodeBaseRateMask) == 0) {
        return {0, 0.0};
    }
    if ((tc.frameRateWord & kTimecodeOriginKnownBit) == 0) {
        tc.editOriginSeconds = 0.0;
    } else if (!std::isfinite(tc.editOriginSeconds)) {
        // Runs are merged by comparing origins for equality, and a NaN equals nothing, itself
        // included, so leaving one in would start a new run at every piece.
        tc.frameRateWord &= ~kTimecodeOriginKnownBit;
        tc.editOriginSeconds = 0.0;
    }
    return tc;
}

// Both ranges are half-open, so ranges that merely touch do not overlap: [0, 512) and [512, 1,024)
// give false.
bool overlaps(std::int64_t begin, std::int64_t end, std::int64_t windowBegin, std::int64_t windowEnd) noexcept {
    return begin < windowEnd && end > windowBegin;
}

} // namespace

AnalysisFeed::AnalysisFeed() = default;

bool AnalysisFeed::configure(const std::vector<std::string>& labels, double sampleRate) {
    if (!limits::isSupportedSampleRate(sampleRate)) return false;
    if (!validLabels(labels)) return false;
    const auto channels = static_cast<std::size_t>(labels.size());
    try {
        // Build everything aside first so a failure leaves the previous configuration.
        std::vector<Slot> slots(kSlotCount);
        for (auto& slot : slots) {
            slot.samples.assign(channels * kSlotFrames, 0.0f);
            slot.missing.assign(channels, 1);
        }
        std::vector<float> windowSamples(channels * kWindowFrames, 0.0f);
        std::vector<std::uint8_t> windowAvailability(channels * kWindowFrames, 1);
        std::vector<std::uint8_t> windowTransport(kWindowFrames, 0);
        std::vector<std::string> newLabels = labels;

        // From here on the steps are moves of finished buffers, so an allocation failure can only
        // strike before the old configuration is touched.
        slots_ = std::move(slots);
        windowSamples_ = std::move(windowSamples);
        windowAvailability_ = std::move(windowAvailability);
        windowTransport_ = std::move(windowTransport);
        labels_ = std::move(newLabels);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Relaxed stores are enough because no push or snapshot may overlap configure; the caller's
    // own locking orders these writes before the next use.
    for (auto& full : slotFull_) full.store(false, std::memory_order_relaxed);
    writeIndex_ = 0;
    readIndex_ = 0;
    sampleRate_ = sampleRate;
    channels_ = static_cast<std::int32_t>(channels);
    framesPushed_.store(0, std::memory_order_relaxed);
    droppedFrames_.store(0, std::memory_order_relaxed);
    writePosition_ = 0;
    filled_ = 0;
    windowStart_ = 0;
    windowEnd_ = 0;
    hostRunNext_ = 0;
    hostRunCount_ = 0;
    clockRuns_.clear();
    timecodeRuns_.clear();
    mappingValid_ = false;
    lastHostKnown_ = false;
    lastHostPosition_ = 0;
    mappingLocalBegin_ = mappingLocalEnd_ = mappingHostBegin_ = mappingHostEnd_ = 0;
    continuityEpoch_ = 0;
    // Counted up rather than reset, so a reader can tell that sample indices, which restart at 0,
    // belong to a new configuration.
    ++generation_;
    configured_ = true;
    std::atomic_thread_fence(std::memory_order_release);
    return true;
}

bool AnalysisFeed::push(const float* const* channels, int count, int frames, std::optional<std::int64_t> hostSample,
                        std::uint8_t transport, std::optional<AnalysisClockBlock> clock,
                        std::optional<AnalysisTimecodeBlock> timecode) noexcept {
    if (!configured_ || count <= 0 || frames <= 0 || channels == nullptr || count != channels_) return false;
    if (timecode) timecode = normalisedTimecode(*timecode);
    // Compares against the maximum minus frames, so the test itself cannot overflow and every
    // later hostSample + offset stays in range.
    const bool hostKnown = hostSample.has_value() && *hostSample <= std::numeric_limits<std::int64_t>::max() - frames;
    if (transport != kTransportStopped && transport != kTransportPlaying) transport = kTransportUnknown;
    if (clock && !std::isfinite(clock->seconds)) clock.reset();

    bool stored = true;
    // A block of 1,200 frames becomes pieces of 512, 512 and 176 at offsets 0, 512 and 1,024. Each
    // finds its own slot, so a block can be stored in part while push returns false.
    for (int offset = 0; offset < frames; offset += kSlotFrames) {
        const int width = std::min(kSlotFrames, frames - offset);
        // The counter advances even for a refused piece, so the next stored piece
        // shows the gap to the reader.
        const std::int64_t start = framesPushed_.fetch_add(width, std::memory_order_relaxed);
        auto& full = slotFull_[static_cast<std::size_t>(writeIndex_)];
        // The acquire load pairs with the reader's release, so the writer reuses a slot after the
        // reader has finished with it. On a full slot writeIndex_ stays put and the next piece
        // tries the same slot, which keeps both indices in step.
        if (full.load(std::memory_order_acquire)) {
            droppedFrames_.fetch_add(width, std::memory_order_relaxed);
            stored = false;
            continue;
        }
        Slot& slot = slots_[static_cast<std::size_t>(writeIndex_)];
        for (int c = 0; c < count; ++c) {
            float* dst = slot.samples.data() + static_cast<std::size_t>(c) * kSlotFrames;
            const float* src = channels[c];
            if (src == nullptr) {
                // Slots are reused, so the zeros must be written to hide old audio; the missing
                // mark is what tells this silence from real silence.
                std::fill(dst, dst + width, 0.0f);
                slot.missing[static_cast<std::size_t>(c)] = 1;
                continue;
            }
            src += offset;
            for (int j = 0; j < width; ++j) dst[j] = std::isfinite(src[j]) ? src[j] : 0.0f;
            slot.missing[static_cast<std::size_t>(c)] = 0;
        }
        slot.frames = width;
        slot.start = start;
        slot.hostKnown = hostKnown;
        slot.hostSample = hostKnown ? *hostSample + offset : 0;
        slot.transport = transport;
        slot.clock = clock;
        // Subtracting the offset gives all pieces of a block the same origin, to which the clock
        // reading refers. For a block starting at 5,000, the piece at offset 1,024 has start 6,024
        // and blockStart 5,000.
        slot.blockStart = start - offset;
        slot.timecode = timecode;
        // Must come after every write to the slot: the release store publishes them to the reader,
        // and the writer may not touch the slot again until the flag is lowered.
        full.store(true, std::memory_order_release);
        writeIndex_ = (writeIndex_ + 1) % kSlotCount;
    }
    return stored;
}

// Extends the newest host run when the piece follows it without a gap, in the same held state and
// at the expected host position; otherwise opens a run, overwriting the oldest once 32 are kept. A
// playing run from local 0 at host 10,000 expects host 10,512 at local 512, while a held one still
// expects 10,000.
void AnalysisFeed::noteHostRun_(const Slot& s) {
    if (!s.hostKnown || s.frames <= 0 || s.hostSample > std::numeric_limits<std::int64_t>::max() - s.frames) return;
    const bool held = s.transport == kTransportStopped;
    if (hostRunCount_ > 0) {
        AnalysisHostRun& newest =
            hostRuns_[static_cast<std::size_t>((hostRunNext_ + kHostRunCapacity - 1) % kHostRunCapacity)];
        // The run's host position at s.start: held runs stay where they began.
        if (newest.localEnd == s.start && newest.held == held &&
            newest.hostSample + (held ? 0 : s.start - newest.localStart) == s.hostSample) {
            newest.localEnd = s.start + s.frames;
            return;
        }
    }
    hostRuns_[static_cast<std::size_t>(hostRunNext_)] = {s.start, s.start + s.frames, s.hostSample, held};
    hostRunNext_ = (hostRunNext_ + 1) % kHostRunCapacity;
    hostRunCount_ = std::min(hostRunCount_ + 1, kHostRunCapacity);
}

// Timecode runs can grow across blocks as long as word and origin stay the same. A clock run also
// needs the same blockStart, so it joins pieces of one block and each new block with a clock opens
// another.
void AnalysisFeed::noteClockAndTimecode_(const Slot& s) {
    const std::int64_t end = s.start + s.frames;
    if (s.timecode) {
        const auto& tc = *s.timecode;
        if (!timecodeRuns_.empty() && timecodeRuns_.back().localEnd == s.start &&
            timecodeRuns_.back().frameRateWord == tc.frameRateWord &&
            timecodeRuns_.back().editOriginSeconds == tc.editOriginSeconds) {
            timecodeRuns_.back().localEnd = end;
        } else {
            timecodeRuns_.push_back({s.start, end, tc.frameRateWord, tc.editOriginSeconds});
        }
    }
    if (s.clock) {
        const bool playing = s.clock->playing != 0;
        if (!clockRuns_.empty() && clockRuns_.back().localEnd == s.start &&
            clockRuns_.back().originSample == s.blockStart && clockRuns_.back().seconds == s.clock->seconds &&
            clockRuns_.back().playing == playing) {
            clockRuns_.back().localEnd = end;
        } else {
            clockRuns_.push_back({s.start, end, s.blockStart, s.clock->seconds, playing});
        }
    }
}

void AnalysisFeed::fillWindow_(const Slot& s, bool slotDiscontinuity) {
    const auto channels = static_cast<std::size_t>(channels_);
    // The piece lands in at most two contiguous runs of the ring: up to its end, then from 0.
    const auto at = static_cast<std::size_t>(writePosition_);
    const auto frames = static_cast<std::size_t>(s.frames);
    // At write position 32,700 a piece of 512 frames puts 68 at the end of the ring and 444 at its
    // start, and the next write position is 444.
    const std::size_t head = std::min(frames, static_cast<std::size_t>(kWindowFrames) - at);
    const std::size_t tail = frames - head;
    for (std::size_t c = 0; c < channels; ++c) {
        const float* src = s.samples.data() + c * kSlotFrames;
        float* dst = windowSamples_.data() + c * kWindowFrames;
        std::uint8_t* avail = windowAvailability_.data() + c * kWindowFrames;
        const std::uint8_t available = s.missing[c] ? 0 : 1;
        std::copy_n(src, head, dst + at);
        std::copy_n(src + head, tail, dst);
        std::fill_n(avail + at, head, available);
        std::fill_n(avail, tail, available);
    }
    std::fill_n(windowTransport_.data() + at, head, s.transport);
    std::fill_n(windowTransport_.data(), tail, s.transport);

    const bool wasEmpty = filled_ == 0;
    if (!wasEmpty && !slotDiscontinuity)
        windowStart_ += std::max(0, filled_ + s.frames - kWindowFrames);
    else
        windowStart_ = s.start;
    writePosition_ = (writePosition_ + s.frames) % kWindowFrames;
    filled_ = std::min(filled_ + s.frames, kWindowFrames);
    windowEnd_ = s.start + s.frames;

    // Uses the updated end and fill, so runs that have wholly left the window are dropped here,
    // which keeps both deques from growing without limit.
    const std::int64_t oldest = windowEnd_ - filled_;
    while (!clockRuns_.empty() && clockRuns_.front().localEnd <= oldest) clockRuns_.pop_front();
    while (!timecodeRuns_.empty() && timecodeRuns_.front().localEnd <= oldest) timecodeRuns_.pop_front();
}

// Takes one slot into the reader's state. The runs are noted before fillWindow_, which prunes them
// against the window's new end.
void AnalysisFeed::drainSlot_(Slot& s, bool& discontinuity) {
    bool slotDiscontinuity = false;
    // The window must hold consecutive samples. If it ends at 4,096 and the next piece starts at
    // 4,608, then 512 frames were dropped, and the window, runs and mapping start over from this
    // piece.
    if (filled_ > 0 && s.start != windowEnd_) {
        writePosition_ = 0;
        filled_ = 0;
        slotDiscontinuity = true;
        discontinuity = true;
        hostRunCount_ = 0;
        mappingValid_ = false;
        clockRuns_.clear();
        timecodeRuns_.clear();
    }

    // The mapping is one stretch in which local and host positions advance together. A piece that
    // continues both ends extends it, any other known position starts it anew, and an unknown one
    // invalidates it.
    if (s.hostKnown) {
        if (mappingValid_ && !slotDiscontinuity && s.start == mappingLocalEnd_ && s.hostSample == mappingHostEnd_) {
            mappingLocalEnd_ = s.start + s.frames;
        } else {
            mappingValid_ = true;
            mappingLocalBegin_ = s.start;
            mappingLocalEnd_ = s.start + s.frames;
            mappingHostBegin_ = s.hostSample;
        }
        mappingHostEnd_ = s.hostSample + s.frames;
    } else {
        mappingValid_ = false;
    }

    noteHostRun_(s);
    noteClockAndTimecode_(s);
    lastHostKnown_ = s.hostKnown;
    // The host position after this piece; it does not advance while stopped. Without a known host
    // position the value has no meaning, so read it together with lastHostKnown_.
    lastHostPosition_ = s.hostSample + (s.transport == kTransportStopped ? 0 : s.frames);
    fillWindow_(s, slotDiscontinuity);
}

void AnalysisFeed::fillOut_(int requested, AnalysisSnapshot& out) const {
    const auto channels = static_cast<std::size_t>(channels_);
    const int n = std::min(filled_, requested);
    // With fewer frames than requested, the snapshot still carries what there is, and ready stays
    // false.
    out.ready = filled_ >= requested;
    out.actualFrames = n;
    out.sampleStart = windowEnd_ - n;
    out.sampleEnd = windowEnd_;
    out.samples.resize(channels * static_cast<std::size_t>(n));
    out.availability.assign(channels, 1);
    out.transport.resize(static_cast<std::size_t>(n));
    // The newest n frames of the ring are at most two contiguous runs: up to its end, then from 0.
    const auto first = static_cast<std::size_t>((writePosition_ - n + kWindowFrames) % kWindowFrames);
    // With write position 444 and n 1,024, first is 32,188, so 580 frames come from the end of the
    // ring and 444 from its start.
    const std::size_t head = std::min(static_cast<std::size_t>(n), static_cast<std::size_t>(kWindowFrames) - first);
    const std::size_t tail = static_cast<std::size_t>(n) - head;
    for (std::size_t c = 0; c < channels; ++c) {
        const float* src = windowSamples_.data() + c * kWindowFrames;
        const std::uint8_t* avail = windowAvailability_.data() + c * kWindowFrames;
        // The output is packed at n frames per channel, unlike the window, whose channels lie
        // 32,768 apart.
        float* dst = out.samples.data() + c * static_cast<std::size_t>(n);
        std::copy_n(src + first, head, dst);
        std::copy_n(src, tail, dst + head);
        // Availability is stored per frame but reported per channel: a single missing frame in the
        // range marks the whole channel unavailable.
        if (std::memchr(avail + first, 0, head) != nullptr || std::memchr(avail, 0, tail) != nullptr)
            out.availability[c] = 0;
    }
    std::copy_n(windowTransport_.data() + first, head, out.transport.data());
    std::copy_n(windowTransport_.data(), tail, out.transport.data() + head);
    out.lastHostKnown = lastHostKnown_;
    out.lastHostSample = lastHostPosition_;

    // Host bounds are given only when one unbroken mapping covers the whole range. With local
    // 1,000 mapped to host 50,000, a range starting at 1,512 gets hostStart 50,512.
    if (mappingValid_ && mappingLocalBegin_ <= out.sampleStart && mappingLocalEnd_ >= out.sampleEnd) {
        out.hostMapped = true;
        out.hostStart = (out.sampleStart - mappingLocalBegin_) + mappingHostBegin_;
        out.hostEnd = out.hostStart + n;
    }

    for (int i = 0; i < hostRunCount_; ++i) {
        // Walks from the oldest run to the newest; with next 3 and count 5 the first index is 30.
        // Runs are copied whole, so one may begin before sampleStart.
        const auto& run = hostRuns_[static_cast<std::size_t>((hostRunNext_ - hostRunCount_ + i + kHostRunCapacity) %
                                                             kHostRunCapacity)];
        if (overlaps(run.localStart, run.localEnd, out.sampleStart, out.sampleEnd)) out.hostRuns.push_back(run);
    }
    for (const auto& run : clockRuns_)
        if (overlaps(run.localStart, run.localEnd, out.sampleStart, out.sampleEnd)) out.clockRuns.push_back(run);
    for (const auto& run : timecodeRuns_)
        if (overlaps(run.localStart, run.localEnd, out.sampleStart, out.sampleEnd)) out.timecodeRuns.push_back(run);
}

void AnalysisFeed::snapshot(int frames, AnalysisSnapshot& out) noexcept {
    try {
        out = AnalysisSnapshot{};
        out.generation = generation_;
        out.labels = labels_;
        out.channels = channels_;
        out.sampleRate = sampleRate_;
        if (!configured_) return;
        std::atomic_thread_fence(std::memory_order_acquire);
        const int requested = std::clamp(frames, 0, kWindowFrames);
        out.requestedFrames = requested;

        bool discontinuity = false;
        // Bounded by the slot count, so a writer that keeps refilling freed slots cannot hold the
        // reader in this loop.
        for (int drained = 0; drained < kSlotCount; ++drained) {
            auto& full = slotFull_[static_cast<std::size_t>(readIndex_)];
            if (!full.load(std::memory_order_acquire)) break;
            drainSlot_(slots_[static_cast<std::size_t>(readIndex_)], discontinuity);
            // Lowered after the slot has been read in full; any earlier and the writer could
            // overwrite samples still being copied.
            full.store(false, std::memory_order_release);
            readIndex_ = (readIndex_ + 1) % kSlotCount;
        }
        // Rises by one per snapshot however many gaps it drained, so a reader comparing epochs
        // learns of a break even if another call saw the discontinuity flag.
        if (discontinuity) ++continuityEpoch_;
        out.totalDroppedFrames = droppedFrames_.load(std::memory_order_relaxed);
        out.continuityEpoch = continuityEpoch_;
        out.discontinuity = discontinuity;

        // Tested after draining, so a request for 0 frames still empties the ring and keeps the
        // bookkeeping current.
        if (requested < 1 || filled_ == 0) {
            out.availability.assign(static_cast<std::size_t>(channels_), 0);
            return;
        }
        fillOut_(requested, out);
    } catch (const std::bad_alloc&) {
        // Saved before the reset so that even the empty result names the configuration it came
        // from.
        const std::uint32_t generation = out.generation;
        out = AnalysisSnapshot{};
        out.generation = generation;
    }
}

} // namespace kirvo
