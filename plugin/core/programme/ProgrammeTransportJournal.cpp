/*
 * Run-length encodes the stream of transport slots into spans held in a ring. append either
 * lengthens the newest span, when extends_ finds that the step continues it, or passes a new span
 * to store_, which overwrites the oldest when the ring is full. Slots must be appended in sequence
 * order, because merging relies on consecutive step numbers. snapshot and restore move the spans
 * out and back in as a plain list, and validTransportSpans checks such a list.
 */
#include "programme/ProgrammeTransportJournal.h"

#include <cmath>
#include <limits>
#include <utility>

namespace kirvo {
namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr double kEditOriginToleranceSeconds = 1e-9;
constexpr std::uint32_t kMaxFrameRateBase = 255;

// A step with no usable length yields an empty range at its captureBegin, so it still gets a span
// carrying its step number and continuity code.
std::int64_t stepCaptureEnd(const ProgrammeTransportStep& step) noexcept {
    if (step.frames <= 0 || step.captureBegin > kMaxI64 - step.frames) return step.captureBegin;
    return step.captureBegin + step.frames;
}

} // namespace

void ProgrammeTransportJournal::prepare() {
    // Allocating into a local first means a throw leaves every member as it was.
    std::vector<ProgrammeTransportSpan> ring(kSpanCapacity);
    ring_ = std::move(ring);
    head_ = 0;
    count_ = 0;
    spansEvicted_ = false;
    gapRecorded_ = false;
}

void ProgrammeTransportJournal::store_(const ProgrammeTransportSpan& span) noexcept {
    if (ring_.empty()) return;
    const std::size_t size = ring_.size();
    if (count_ == size) {
        // With size 4, head 3 and count 4, head becomes 0 and count 3, so the new span lands at
        // index 3, the place just freed.
        head_ = (head_ + 1) % size;
        --count_;
        spansEvicted_ = true;
    }
    ring_[(head_ + count_) % size] = span;
    ++count_;
}

bool ProgrammeTransportJournal::extends_(const ProgrammeTransportSpan& newest,
                                         const ProgrammeTransportSlot& slot) const noexcept {
    const ProgrammeTransportStep& step = slot.step;
    // The step after a gap opens its own span even if its code is kTransportContinuous, since the
    // producer's clock also saw the dropped steps.
    if (step.continuity != kTransportContinuous || newest.gap) return false;
    if (newest.captureEnd != step.captureBegin) return false;
    if (newest.hasHostSample != step.hasHostSample || newest.playing != step.playing ||
        newest.frameRateBase != step.frameRateBase || newest.frameRatePulldown != step.frameRatePulldown ||
        newest.frameRateDrop != step.frameRateDrop || newest.hasEditOrigin != step.hasEditOrigin)
        return false;
    // The origin is compared with that of the span's first step, so tiny changes cannot add up
    // unnoticed along a run. The negated comparison also refuses NaN.
    if (step.hasEditOrigin && !(std::fabs(step.editOriginSeconds - newest.editOriginSeconds) <= kEditOriginToleranceSeconds))
        return false;
    if (step.hasHostSample) {
        std::int64_t advance = 0;
        // The host position is predicted from the start of the span: one opened at capture 1000
        // and host 48000 expects host 49024 at capture 2024 while playing. When stopped, advance
        // stays 0 and the host sample must not move.
        if (step.playing && __builtin_sub_overflow(step.captureBegin, newest.captureBegin, &advance)) return false;
        std::int64_t expected = 0;
        if (__builtin_add_overflow(newest.hostSampleBegin, advance, &expected)) return false;
        if (step.hostSampleBegin != expected) return false;
    }
    // The maximum is excluded first because adding 1 would wrap to 0.
    if (newest.lastOrdinal == std::numeric_limits<std::uint64_t>::max() || newest.lastOrdinal + 1 != slot.sequence)
        return false;
    return true;
}

void ProgrammeTransportJournal::append(const ProgrammeTransportSlot& slot) noexcept {
    if (slot.loss) {
        gapRecorded_ = true;
        ProgrammeTransportSpan gap{};
        gap.captureBegin = slot.gapCaptureBegin;
        gap.captureEnd = slot.gapCaptureEnd;
        gap.firstOrdinal = slot.gapFirstSequence;
        gap.lastOrdinal = slot.gapLastSequence;
        gap.gap = true;
        store_(gap);
        return;
    }
    const ProgrammeTransportStep& step = slot.step;
    const std::int64_t captureEnd = stepCaptureEnd(step);
    // A non-zero count also means the ring has storage, so the modulo below never divides by zero.
    if (count_ > 0) {
        ProgrammeTransportSpan& newest = ring_[(head_ + count_ - 1) % ring_.size()];
        if (extends_(newest, slot)) {
            newest.captureEnd = captureEnd;
            newest.lastOrdinal = slot.sequence;
            return;
        }
    }
    ProgrammeTransportSpan span{};
    span.captureBegin = step.captureBegin;
    span.captureEnd = captureEnd;
    span.hostSampleBegin = step.hostSampleBegin;
    span.firstOrdinal = slot.sequence;
    span.lastOrdinal = slot.sequence;
    span.boundary = step.continuity;
    span.frameRateBase = step.frameRateBase;
    span.frameRatePulldown = step.frameRatePulldown;
    span.frameRateDrop = step.frameRateDrop;
    span.editOriginSeconds = step.editOriginSeconds;
    span.hasEditOrigin = step.hasEditOrigin;
    span.hasHostSample = step.hasHostSample;
    span.playing = step.playing;
    span.gap = false;
    store_(span);
}

void ProgrammeTransportJournal::restore(std::vector<ProgrammeTransportSpan>&& spans, bool spansEvicted) noexcept {
    bool anyGap = false;
    for (const auto& s : spans) anyGap = anyGap || s.gap;
    ring_ = std::move(spans);
    head_ = 0;
    // The ring is exactly as large as the list and therefore already full.
    count_ = ring_.size();
    spansEvicted_ = spansEvicted;
    gapRecorded_ = anyGap;
}

std::vector<ProgrammeTransportSpan> ProgrammeTransportJournal::snapshot() const {
    std::vector<ProgrammeTransportSpan> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) out.push_back(at(i));
    return out;
}

bool validTransportSpans(const std::vector<ProgrammeTransportSpan>& spans) noexcept {
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const ProgrammeTransportSpan& s = spans[i];
        if (s.captureBegin < 0 || s.captureEnd < s.captureBegin || s.firstOrdinal > s.lastOrdinal) return false;
        if (s.frameRateBase == 0 && (s.frameRatePulldown || s.frameRateDrop)) return false;
        if (s.frameRateBase > kMaxFrameRateBase) return false;
        if (s.gap && (s.playing || s.hasEditOrigin || s.hasHostSample || s.frameRateBase != 0)) return false;
        if (!s.gap && s.hasEditOrigin && !std::isfinite(s.editOriginSeconds)) return false;
        if (i > 0) {
            const ProgrammeTransportSpan& p = spans[i - 1];
            // Holes between spans are allowed, overlaps are not: after a span ending at capture
            // 512 with last ordinal 7, the next may start at 512 or later with ordinal 8 or
            // higher.
            if (s.captureBegin < p.captureEnd || s.firstOrdinal <= p.lastOrdinal) return false;
        }
    }
    return true;
}

} // namespace kirvo
