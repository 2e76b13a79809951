#pragma once

#include "programme/ProgrammeTransportTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kirvo {

/// Folds transport steps into runs of contiguous transport, kept in a ring of at most
/// kSpanCapacity spans (the oldest are overwritten once it is full). A journal that dropped spans or
/// recorded a gap is incomplete: it cannot prove the transport of every retained hop.
/// Not thread-safe; used by one thread (the programme worker, or the room authority under its lock).
class ProgrammeTransportJournal {
public:
    static constexpr std::size_t kSpanCapacity = 65536;

    /// Sizes the ring to kSpanCapacity spans and empties it (both flags false). Until this has run
    /// the journal stores no span (it still records gaps in `gapRecorded`). Throws std::bad_alloc
    /// when the ring cannot be allocated; the journal is then unchanged.
    void prepare();

    /// Takes one consumed queue slot. A loss slot sets `gapRecorded` and stores a gap span; a data
    /// slot extends the newest span when it continues it exactly, else opens a new span. Storing into
    /// a full ring first drops the oldest span and sets `spansEvicted`. Never allocates.
    void append(const ProgrammeTransportSlot& slot) noexcept;

    /// Replaces the spans by `spans` (taken over), head 0, count = spans.size(); `gapRecorded` is set
    /// exactly when a span is a gap span. The caller has checked the list (validTransportSpans) and
    /// its length (at most kSpanCapacity).
    void restore(std::vector<ProgrammeTransportSpan>&& spans, bool spansEvicted) noexcept;

    /// The spans, oldest first.
    std::vector<ProgrammeTransportSpan> snapshot() const;

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    /// The i-th oldest span; i < size().
    const ProgrammeTransportSpan& at(std::size_t i) const noexcept { return ring_[(head_ + i) % ring_.size()]; }

    bool prepared() const noexcept { return !ring_.empty(); }
    bool spansEvicted() const noexcept { return spansEvicted_; }
    bool gapRecorded() const noexcept { return gapRecorded_; }
    /// Neither spans evicted nor a gap recorded.
    bool complete() const noexcept { return !spansEvicted_ && !gapRecorded_; }

private:
    void store_(const ProgrammeTransportSpan& span) noexcept;
    bool extends_(const ProgrammeTransportSpan& newest, const ProgrammeTransportSlot& slot) const noexcept;

    std::vector<ProgrammeTransportSpan> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool spansEvicted_ = false;
    bool gapRecorded_ = false;
};

/// The check applied to span lists read from stored segments and checkpoints. An empty list is
/// valid. Each span: captureBegin ≥ 0, captureEnd ≥ captureBegin, firstOrdinal ≤ lastOrdinal; a base
/// of 0 allows neither pulldown nor drop and a non-zero base is at most 255; a gap span has playing,
/// hasEditOrigin and hasHostSample clear and base 0; a non-gap span with an edit origin has a finite
/// one. Each later span begins at or after the previous captureEnd and has a firstOrdinal above the
/// previous lastOrdinal.
bool validTransportSpans(const std::vector<ProgrammeTransportSpan>& spans) noexcept;

} // namespace kirvo
