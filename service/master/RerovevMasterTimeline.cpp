/*
 * Folds a stream of 100 ms hops into rows of up to ten hops and keeps the closed rows in a ring
 * that overwrites its oldest entry when full. Each accepted hop is compared with the last one in
 * add, which inserts gap rows at a break and merges the hop into the open row; flushPartial closes
 * that row and appendRow_ stores it. Readers get rows by number, and ring positions are derived
 * from head_ and total_. Storage that cannot be had sets failed_, which stops adding and reading
 * until clear or a successful restore.
 */
#include "master/RerovevMasterTimeline.h"

#include "limits/CoreLimits.h"
#include "programme/ProgrammeLoudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace kirvo {
namespace {

using programme_loudness::decibelsOf;
using programme_loudness::loudnessOf;

constexpr std::uint64_t kMaxSequence = std::numeric_limits<std::uint64_t>::max();
constexpr double kMomentaryHops = 4.0;
constexpr double kShortTermHops = 30.0;

// The negated comparisons also catch NaN, so silence or a row without samples gives minus
// infinity. A sum of 48 over 4,800 gives 0.01, or -20 dB.
float rmsLevelDb(double powerSum, double powerDenominator) noexcept {
    if (!(powerSum > 0.0) || !(powerDenominator > 0.0)) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(10.0 * std::log10(powerSum / powerDenominator));
}

} // namespace

std::unique_ptr<RerovevMasterTimeline::Row[]> RerovevMasterTimeline::allocateRows(std::size_t rows) noexcept {
    return std::unique_ptr<Row[]>(new (std::nothrow) Row[rows]);
}

RerovevMasterTimeline::RerovevMasterTimeline(Storage storage, RowAllocator allocator) noexcept
    : allocator_(allocator != nullptr ? allocator : &allocateRows) {
    if (storage == Storage::Full) ensureStorage(kMaxRows);
}

bool RerovevMasterTimeline::ensureStorage(std::uint64_t rows) noexcept {
    if (capacity_ >= rows) return true;
    // Appending to an empty on-demand timeline gives capacities of 1, 2, 4 and so on to 65,536,
    // then 86,400 because the next doubling exceeds the cap.
    const std::uint64_t wanted = std::min(std::max(capacity_ * 2, rows), kMaxRows);
    if (capacity_ >= wanted) return true;
    std::unique_ptr<Row[]> grown = allocator_(static_cast<std::size_t>(wanted));
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    // Copying from index 0 keeps the order because head_ wraps at kMaxRows, not at capacity_: a
    // ring that can still grow has never wrapped.
    std::copy(rows_.get(), rows_.get() + capacity_, grown.get());
    rows_ = std::move(grown);
    capacity_ = wanted;
    return true;
}

void RerovevMasterTimeline::appendRow_(const Row& row) noexcept {
    if (failed_ || !ensureStorage(head_ + 1)) return;
    rows_[head_] = row;
    head_ = (head_ + 1) % kMaxRows;
    size_ = std::min(size_ + 1, kMaxRows);
    total_ += 1;
    revision_ += 1;
}

bool RerovevMasterTimeline::continuesLast_(const ProgrammeHopEvent& hop, std::int32_t generation) const noexcept {
    // The test against kMaxSequence keeps lastSequence_ + 1 from wrapping and taking sequence 0
    // for the next hop.
    return generation == lastGeneration_ && hop.epoch == lastEpoch_ && lastSequence_ != kMaxSequence &&
           hop.sequence == lastSequence_ + 1 && hop.captureBegin == lastCaptureEnd_ &&
           hop.programmeBegin == lastProgrammeEnd_;
}

std::uint64_t RerovevMasterTimeline::gapRowsBefore_(const ProgrammeHopEvent& hop,
                                                    std::int32_t generation) const noexcept {
    // Within one run of the producer the sequence says how many hops went missing; across runs,
    // or when it went back, one gap row marks the break.
    if (generation != lastGeneration_ || hop.epoch != lastEpoch_ || hop.sequence <= lastSequence_) return 1;
    // After sequence 7, a hop with sequence 12 gives 4 rows. A hop with sequence 8 that breaks
    // only in its positions gives 0, which the clamp raises to 1; a huge jump writes at most one
    // full ring.
    return std::clamp<std::uint64_t>(hop.sequence - lastSequence_ - 1, 1, kMaxRows);
}

// Must run before add counts the hop, while partialHops_ and programmeSamples_ still describe what
// came before it. With 9,600 samples already in the row, a clock at host sample 100,000 is stored
// as 90,400. Marks are gathered even from hops whose clock is not taken.
void RerovevMasterTimeline::takeClock_(const RerovevHostClock& clock, double rate, bool takeAnyClock) noexcept {
    const std::uint8_t marks = open_.clock.marks | clock.marks;
    std::int64_t rowStart = 0;
    // The row's clock is the host sample at the row's start, so a later hop's clock is moved back
    // by the programme samples before it.
    if (!open_.clock.valid && clock.valid && (takeAnyClock || partialHops_ == 0) &&
        !__builtin_sub_overflow(clock.hostSample, programmeSamples_, &rowStart)) {
        open_.clock = clock;
        open_.clock.hostSample = rowStart;
        open_.clock.sampleRate = rate;
    }
    open_.clock.marks = marks;
}

bool RerovevMasterTimeline::add(const ProgrammeHopEvent& hop, std::int32_t generation, double rate,
                                const RerovevHostClock& clock, bool takeAnyClock) noexcept {
    if (!limits::isSupportedSampleRate(rate) || generation <= 0 || failed_) return false;

    if (hasLast_ && !continuesLast_(hop, generation)) {
        // The open row closes first, so that it stands before the gap rows and does not mix hops
        // from both sides of the break.
        flushPartial();
        const std::uint64_t gaps = gapRowsBefore_(hop, generation);
        Row gap{};
        gap.gap = true;
        for (std::uint64_t k = 0; k < gaps; ++k) appendRow_(gap);
    }
    lastGeneration_ = generation;
    lastEpoch_ = hop.epoch;
    lastSequence_ = hop.sequence;
    lastCaptureEnd_ = hop.captureEnd;
    lastProgrammeEnd_ = hop.programmeEnd;
    hasLast_ = true;

    // The energies cover whole windows, so dividing by the window's samples gives the mean: at
    // 48,000 Hz a hop is 4,800 samples, the momentary window 19,200 and the short-term window
    // 144,000.
    const double hopLength = static_cast<double>(std::lround(rate / 10.0));
    if (hop.mFullSupport) {
        const float momentary = static_cast<float>(loudnessOf(hop.mEnergyEnd / (kMomentaryHops * hopLength)));
        open_.mMax = std::max(open_.mMax, momentary);
    }
    if (hop.sFullSupport) {
        const float shortTerm = static_cast<float>(loudnessOf(hop.sEnergyEnd / (kShortTermHops * hopLength)));
        open_.sMax = std::max(open_.sMax, shortTerm);
        open_.sMin = std::min(open_.sMin, shortTerm);
    }
    takeClock_(clock, rate, takeAnyClock);
    // Saturating: positions no meter produces must not wrap the row's clock.
    std::int64_t length = 0;
    if (hop.programmeEnd > hop.programmeBegin &&
        !__builtin_sub_overflow(hop.programmeEnd, hop.programmeBegin, &length)) {
        if (__builtin_add_overflow(programmeSamples_, length, &programmeSamples_))
            programmeSamples_ = std::numeric_limits<std::int64_t>::max();
    }
    open_.tp = std::max(open_.tp, static_cast<float>(decibelsOf(hop.tpMax)));
    // Power is summed and turned into decibels only in closedOpenRow_, because averaging the hops'
    // decibel values would give another result.
    powerSum_ += hop.rawPowerSum;
    powerDenominator_ += static_cast<double>(hop.rawPowerDenominator);

    partialHops_ += 1;
    revision_ += 1;
    if (partialHops_ == kHopsPerRow) flushPartial();
    return true;
}

RerovevMasterTimeline::Row RerovevMasterTimeline::closedOpenRow_() const noexcept {
    // Works on a copy, so page and save can show the open row while later hops still add to it.
    Row row = open_;
    row.rms = rmsLevelDb(powerSum_, powerDenominator_);
    row.partial = partialHops_ < kHopsPerRow;
    return row;
}

void RerovevMasterTimeline::clearOpenRow_() noexcept {
    open_ = Row{};
    partialHops_ = 0;
    programmeSamples_ = 0;
    powerSum_ = 0.0;
    powerDenominator_ = 0.0;
}

void RerovevMasterTimeline::flushPartial() noexcept {
    if (partialHops_ == 0) return;
    appendRow_(closedOpenRow_());
    clearOpenRow_();
}

void RerovevMasterTimeline::markGap() noexcept {
    flushPartial();
    Row gap{};
    gap.gap = true;
    appendRow_(gap);
    // Without a last hop the next add finds no break to report, so the gap is not entered twice.
    hasLast_ = false;
}

const RerovevMasterTimeline::Row& RerovevMasterTimeline::rowAt_(std::uint64_t number) const noexcept {
    // Closed row n lies (total − n) positions behind head; head + kMaxRows keeps the sum unsigned.
    return rows_[(head_ + kMaxRows - (total_ - number)) % kMaxRows];
}

bool RerovevMasterTimeline::page(std::optional<std::uint64_t> after, std::size_t limit, Page& out) const {
    if (limit < 1 || limit > kMaxPageRows || failed_) return false;
    const std::uint64_t oldest = total_ - size_;
    const std::uint64_t first = firstRowAfter(oldest, after);

    std::vector<std::pair<std::uint64_t, Row>> rows;
    const std::uint64_t closed = first < total_ ? std::min<std::uint64_t>(total_ - first, limit) : 0;
    // The open row needs the page to reach total_ with space left. With total 100, cursor 97 and
    // limit 10 the page holds rows 98, 99 and the open row as 100; with limit 2 it stops after 99.
    // A reader that passes 100 back starts at 101 and skips that row once it is closed.
    const bool withOpen = first + closed == total_ && partialHops_ > 0 && closed < limit;
    rows.reserve(static_cast<std::size_t>(closed) + (withOpen ? 1 : 0));
    for (std::uint64_t n = first; n < first + closed; ++n) rows.emplace_back(n, rowAt_(n));
    if (withOpen) rows.emplace_back(total_, closedOpenRow_());

    out.total = total_;
    out.retained = size_;
    out.hasPartial = partialHops_ > 0;
    out.revision = revision_;
    out.cursorEvicted = cursorEvictedBefore(oldest, after);
    out.rows = std::move(rows);
    return true;
}

RerovevMasterTimeline::Saved RerovevMasterTimeline::save() const {
    Saved saved;
    if (failed_) return saved;
    const bool withOpen = partialHops_ > 0;
    saved.total = total_ + (withOpen ? 1 : 0);
    const std::uint64_t count = std::min(size_ + (withOpen ? 1 : 0), kMaxRows);
    saved.rows.reserve(static_cast<std::size_t>(count));
    // A full ring with an open row loses its oldest closed row to keep 86,400.
    const std::uint64_t closedCount = withOpen ? count - 1 : count;
    for (std::uint64_t n = total_ - closedCount; n < total_; ++n) saved.rows.push_back(rowAt_(n));
    if (withOpen) saved.rows.push_back(closedOpenRow_());
    return saved;
}

bool RerovevMasterTimeline::restore(const Saved& saved) noexcept {
    const std::uint64_t count = saved.rows.size();
    // The checks and the allocation come before clear, so a refused image leaves the present rows
    // in place.
    if (count > kMaxRows || saved.total < count || !ensureStorage(count)) return false;
    clear();
    std::copy(saved.rows.begin(), saved.rows.end(), rows_.get());
    head_ = count % kMaxRows;
    size_ = count;
    total_ = saved.total;
    revision_ = count + 1;
    // An impossible generation: the first hop after a non-empty image never continues it.
    hasLast_ = total_ != 0;
    lastGeneration_ = -1;
    return true;
}

bool RerovevMasterTimeline::saveClosedPrefix(std::uint64_t end, Saved& out) const noexcept {
    if (failed_ || end > total_) return false;
    if (end == 0) {
        out = Saved{};
        return true;
    }
    const std::uint64_t oldest = total_ - size_;
    if (end < oldest) return false;
    // The function is noexcept, so a failed allocation has to be caught here. When end equals
    // oldest, the image has no rows but still carries its total.
    try {
        std::vector<Row> rows;
        rows.reserve(static_cast<std::size_t>(end - oldest));
        for (std::uint64_t n = oldest; n < end; ++n) rows.push_back(rowAt_(n));
        out.total = end;
        out.rows = std::move(rows);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void RerovevMasterTimeline::clear() noexcept {
    head_ = 0;
    size_ = 0;
    total_ = 0;
    revision_ = 1;
    clearOpenRow_();
    hasLast_ = false;
    failed_ = false;
    lastGeneration_ = 0;
    lastEpoch_ = 0;
    lastSequence_ = 0;
    lastCaptureEnd_ = 0;
    lastProgrammeEnd_ = 0;
}

} // namespace kirvo
