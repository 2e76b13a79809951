// Stream validation of ProgrammeIngester::consume: the hop, mapping and loss rules.
#include "programme/ProgrammeIngester.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kirvo {
namespace {

// Decides whether a hop, mapping or loss may follow what the cursor has recorded, then stores it
// and moves the cursor on. Field checks look at one event alone; admitData and the consume methods
// then compare it with the cursor's epoch, clocks and hop numbering. Rings and counters change
// only after the last refusal, but admitData may already have entered a new epoch in the cursor,
// so a caller must not carry on with the cursor of a refused event. Hops and mappings interlock:
// an accepted hop waits for the mapping that ends at the same place, and a loss relaxes just the
// rules whose evidence was dropped.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kHeldSamplesLimit = std::uint64_t{1} << 63;

using Cursor = ProgrammeIngester::Cursor;

enum class Admission { Refused, Continue, NewEpoch };

// Where an event of epoch `e` stands against the cursor. The first event of a stream always enters
// its epoch by data.
Admission admitEpoch(const Cursor& c, std::uint64_t e) noexcept {
    if (!c.started) return Admission::NewEpoch;
    // The last epoch value has no successor, and e == c.epoch + 1 would wrap to 0, so this case is
    // settled before the additions below.
    if (c.epoch == kMaxU64) return (e == c.epoch && !c.epochClosed) ? Admission::Continue : Admission::Refused;
    if (c.epochClosed) return e == c.epoch + 1 ? Admission::NewEpoch : Admission::Refused;
    if (e == c.epoch) return Admission::Continue;
    // An open epoch is normally left through a boundary, which arrives as a mapping event. The
    // step to the next epoch without one is accepted only if the stream has no mappings or a loss
    // may have hidden the boundary: from open epoch 5 with mappings and no loss, epoch 6 is
    // refused.
    if (e == c.epoch + 1 && (!c.streamHasMappings || c.lossSinceData)) return Admission::NewEpoch;
    return Admission::Refused;
}

void enterEpoch(Cursor& c, std::uint64_t e, bool byLoss) noexcept {
    const bool byData = !byLoss;
    c.epoch = e;
    c.gapInEpoch = byLoss;
    c.lastProgrammeEnd = 0;
    // Must be read before closedByReset is cleared below. After a reset the next epoch is known to
    // begin at the capture position where the last one closed; after an irregular end, or on entry
    // by loss, the origins stay unknown.
    const bool originsKnown = byData && c.closedByReset;
    c.captureOriginSet = originsKnown;
    c.hopOriginSet = originsKnown;
    if (byData) {
        c.captureOrigin = c.closedAtCapture;
        c.hopOriginCapture = c.closedAtCapture;
    }
    c.hopOriginProgramme = 0;
    c.mappingOpen = false;
    c.normalMappingSeen = false;
    c.hopAwaitingMapping = false;
    c.hopRunKnown = false;
    c.epochClosed = false;
    c.lossSinceData = false;
    c.closedByReset = false;
    c.lastHopSequence = 0;
    c.hopRunDropped = 0;
    // With lastHopSequence at 0, a known sequence forces the first hop of an epoch entered by data
    // to be number 1. Entered by loss, the epoch may resume at any higher number.
    c.hopSequenceKnown = byData;
    c.hopRunContinuous = true;
    // Stops the first mapping of the new epoch from being merged into an older row.
    c.coalesceBarrier = true;
}

// The continuity check shared by hops, mappings and a loss's first endpoint: epoch admission, the
// capture clock never moving back, a new epoch starting at or after everything seen (entered by data
// into `c`), and the programme position never moving back within the epoch.
bool admitData(Cursor& c, std::uint64_t epoch, std::int64_t captureBegin, std::int64_t captureEnd,
               std::int64_t programmeEnd) noexcept {
    const Admission a = admitEpoch(c, epoch);
    if (a == Admission::Refused) return false;
    if (c.started && captureEnd < c.lastCaptureEnd) return false;
    if (a == Admission::NewEpoch) {
        // Only a new epoch is held to this. Within an epoch events may overlap on the capture
        // clock, since a hop and its mappings cover the same stretch.
        if (captureBegin < c.lastCaptureEnd) return false;
        enterEpoch(c, epoch, false);
    }
    // enterEpoch has set lastProgrammeEnd to 0, so for a new epoch this compares with 0 and not
    // with the end of the previous epoch.
    return programmeEnd >= c.lastProgrammeEnd;
}

// isfinite rules out NaN and infinities; negative zero is accepted.
bool finiteNonNegative(double v) noexcept { return std::isfinite(v) && !(v < 0.0); }

bool spansOrdered(std::int64_t captureBegin, std::int64_t captureEnd, std::int64_t programmeBegin,
                  std::int64_t programmeEnd) noexcept {
    // Once this holds, all four positions are non-negative and ordered, so callers can subtract
    // begin from end without signed overflow.
    return captureBegin >= 0 && programmeBegin >= 0 && captureEnd >= captureBegin && programmeEnd >= programmeBegin;
}

bool addU64(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept { return !__builtin_add_overflow(a, b, &out); }

} // namespace

bool ProgrammeIngester::hopEndMatches_(std::uint64_t hopSequence, std::int64_t programmeEnd) const noexcept {
    // Hop n has to end at n times the hop length, counted from the start of its epoch: with a
    // length of 100, hop 3 ends at 300. Number 0, a number too large for the signed cast and an
    // overflowing product all count as no match.
    if (hopSequence == 0 || hopSequence > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    std::int64_t end = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(hopSequence), static_cast<std::int64_t>(hopLength_), &end))
        return false;
    return end == programmeEnd;
}

bool ProgrammeIngester::hopFieldsValid_(const ProgrammeHopEvent& e) const noexcept {
    const std::int64_t h = hopLength_;
    // 1. channels and availability
    if (e.channels != static_cast<std::int32_t>(envelope_.channels) || (e.availability & ~channelMask_) != 0)
        return false;
    // 2. positions
    if (!spansOrdered(e.captureBegin, e.captureEnd, e.programmeBegin, e.programmeEnd)) return false;
    const std::int64_t captureSpan = e.captureEnd - e.captureBegin;
    const std::int64_t programmeSpan = e.programmeEnd - e.programmeBegin;
    // 3. one hop of running samples
    if (e.activeSamples != hopLength_ || programmeSpan != e.activeSamples) return false;
    // 4. held samples fill the rest of the capture span
    if (e.heldSamples >= kHeldSamplesLimit) return false;
    // Held samples are the capture time during which the programme stood still: a capture span of
    // 150 with a programme span of 100 needs 50 held. The unsigned difference may wrap when
    // capture is the shorter span, and the second condition refuses that case.
    if (static_cast<std::uint64_t>(captureSpan) - static_cast<std::uint64_t>(programmeSpan) != e.heldSamples ||
        captureSpan < programmeSpan)
        return false;
    // 5. position of the hop in its epoch
    if (!hopEndMatches_(e.sequence, e.programmeEnd)) return false;
    // 6, 7. window flags and bounds
    if (e.mFullSupport != (e.programmeEnd >= 4 * h) || e.sFullSupport != (e.programmeEnd >= 30 * h)) return false;
    // Window starts are clamped to 0 while the window is still filling. With a hop length of 100,
    // hop 6 ends at 600: the M window is 200 to 600 and full, the S window is 0 to 600 and not yet
    // full.
    if (e.mSupportBegin != std::max<std::int64_t>(0, e.programmeEnd - 4 * h) || e.mSupportEnd != e.programmeEnd ||
        e.sSupportBegin != std::max<std::int64_t>(0, e.programmeEnd - 30 * h) || e.sSupportEnd != e.programmeEnd)
        return false;
    // 8. energies
    for (double v : {e.kEnergySum, e.rawPowerSum, e.tpMax, e.mEnergyEnd, e.sEnergyEnd, e.maxMEnergy, e.maxSEnergy})
        if (!finiteNonNegative(v)) return false;
    // A running maximum has to cover the value at the hop's end; equality is allowed.
    if (e.mEnergyEnd > e.maxMEnergy || e.sEnergyEnd > e.maxSEnergy) return false;
    // 9. raw power denominator
    const auto present = static_cast<std::uint64_t>(std::popcount(e.availability));
    // Each available channel can contribute at most one hop of samples: two availability bits and
    // a hop length of 100 allow up to 200.
    if (e.rawPowerDenominator > present * static_cast<std::uint64_t>(h)) return false;
    if (e.rawPowerSum != 0.0 && e.rawPowerDenominator == 0) return false;
    // 10. overs
    return e.overCount <= static_cast<std::uint64_t>(h);
}

bool ProgrammeIngester::mappingFieldsValid_(const ProgrammeMappingEvent& e) const noexcept {
    if (e.channels != static_cast<std::int32_t>(envelope_.channels) || (e.availability & ~channelMask_) != 0)
        return false;
    if (!spansOrdered(e.captureBegin, e.captureEnd, e.programmeBegin, e.programmeEnd)) return false;
    // The programme may stand still while capture runs on, but it can never advance further than
    // capture did.
    return e.programmeEnd - e.programmeBegin <= e.captureEnd - e.captureBegin;
}

bool ProgrammeIngester::mappingSlopeHolds_(const ProgrammeMappingEvent& e) const noexcept {
    const std::int64_t captureSpan = e.captureEnd - e.captureBegin;
    const std::int64_t programmeSpan = e.programmeEnd - e.programmeBegin;
    // A running mapping advances both clocks equally and a held one leaves the programme still. A
    // mixture, such as 100 captured and 60 played, passes mappingFieldsValid_ but fails here,
    // which is how consumeMapping_ recognises an irregular end.
    if (e.running ? programmeSpan != captureSpan : programmeSpan != 0) return false;
    if (e.isHopBoundary) {
        if (!e.running || captureSpan <= 0) return false;
        if (!hopEndMatches_(e.hopSequence, e.programmeEnd)) return false;
    }
    return true;
}

bool ProgrammeIngester::endpointValid_(const LossEndpoint& e) const noexcept {
    if (e.channels != static_cast<std::int32_t>(envelope_.channels) || (e.availability & ~channelMask_) != 0)
        return false;
    if (!spansOrdered(e.captureBegin, e.captureEnd, e.programmeBegin, e.programmeEnd)) return false;
    const std::int64_t captureSpan = e.captureEnd - e.captureBegin;
    const std::int64_t programmeSpan = e.programmeEnd - e.programmeBegin;
    if (e.kind == kSlotTypeHop) {
        if (!e.running || !e.isHopBoundary || e.isResetBoundary || e.hopSequence == 0) return false;
        // A hop can contain held time, so its capture span may exceed the hop length, while its
        // programme span must equal it.
        if (captureSpan < hopLength_ || programmeSpan != hopLength_) return false;
        return hopEndMatches_(e.hopSequence, e.programmeEnd);
    }
    if (e.kind == kSlotTypeMapping) {
        if (programmeSpan > captureSpan) return false;
        // A reset carries no hop number. For other mappings the hop flag and a non-zero number
        // must come together, the same rule consumeMapping_ applies to data.
        if (e.isResetBoundary) {
            if (e.isHopBoundary || e.hopSequence != 0) return false;
        } else if (e.isHopBoundary != (e.hopSequence != 0)) {
            return false;
        }
        if (e.isHopBoundary) {
            if (!e.running || captureSpan <= 0 || programmeSpan != captureSpan) return false;
            if (!hopEndMatches_(e.hopSequence, e.programmeEnd)) return false;
        }
        return true;
    }
    return false;
}

std::uint32_t ProgrammeIngester::consumeHop_(Cursor& c, std::uint64_t seq, const ProgrammeHopEvent& e) noexcept {
    if (!hopFieldsValid_(e)) return kIngestHopRejected;
    // 11. continuity
    if (!admitData(c, e.epoch, e.captureBegin, e.captureEnd, e.programmeEnd)) return kIngestHopRejected;
    // 12. in a stream with mappings every hop is followed by its hop-end mapping
    if (c.hopAwaitingMapping && c.streamHasMappings) return kIngestHopRejected;
    // 13. hop numbering
    if (e.sequence <= c.lastHopSequence) return kIngestHopRejected;
    // Numbers always rise, and while numbering is known they rise by exactly one. After a loss
    // that made it unknown, a jump is allowed here and the dropped-hop count below may still pin
    // the number.
    if (c.hopSequenceKnown && e.sequence != c.lastHopSequence + 1) return kIngestHopRejected;
    // 14. the hop starts where the previous one ended
    if (c.hopOriginSet && (e.captureBegin != c.hopOriginCapture || e.programmeBegin != c.hopOriginProgramme))
        return kIngestHopRejected;
    // 15. numbering across dropped hops
    if (c.hopRunKnown && c.hopRunContinuous) {
        std::uint64_t expected = 0;
        // If hop 7 was the last one received and 3 were dropped since, expected is 10 and only hop
        // 11 fits. The kMaxU64 test keeps expected + 1 from wrapping.
        if (!addU64(c.hopRunSequence, c.hopRunDropped, expected) || expected == kMaxU64 || e.sequence != expected + 1)
            return kIngestHopRejected;
    }

    HopRow evictedRow;
    // Keeps retainedActiveSamples_ equal to the sum over the hops still in the ring: what the
    // evicted row added is taken off again.
    if (hops_.push(HopRow{seq, e}, &evictedRow)) retainedActiveSamples_ -= evictedRow.event.activeSamples;
    retainedActiveSamples_ += e.activeSamples;

    c.nextSequence = seq + 1;
    c.lastCaptureEnd = e.captureEnd;
    c.lastProgrammeEnd = e.programmeEnd;
    c.lastHopSequence = e.sequence;
    c.hopSequenceKnown = true;
    c.hopOriginSet = true;
    c.hopOriginCapture = e.captureEnd;
    c.hopOriginProgramme = e.programmeEnd;
    // Only hop 1 of an epoch without a gap begins where the epoch begins, so a later hop must not
    // set the capture origin.
    if (e.sequence == 1 && !c.gapInEpoch && !c.captureOriginSet) {
        c.captureOrigin = e.captureBegin;
        c.captureOriginSet = true;
    }
    // From here consumeMapping_ accepts only a mapping with this number and these two end
    // positions. A stream that has shown no mappings may go straight to its next hop.
    c.hopAwaitingMapping = true;
    c.pendingHopSequence = e.sequence;
    c.pendingHopCaptureEnd = e.captureEnd;
    c.pendingHopProgrammeEnd = e.programmeEnd;
    c.hopRunKnown = true;
    c.hopRunSequence = e.sequence;
    c.hopRunDropped = 0;
    c.hopRunContinuous = true;
    c.streamHasHops = true;
    return kIngestAccepted;
}

std::uint32_t ProgrammeIngester::consumeMapping_(Cursor& c, std::uint64_t seq,
                                                 const ProgrammeMappingEvent& e) noexcept {
    // One refusal code for the shared checks, chosen by the reset flag before anything is
    // classified.
    const std::uint32_t r = e.isResetBoundary ? kIngestBoundaryRejected : kIngestMappingRejected;
    // 1, 2. fields and flags
    if (!mappingFieldsValid_(e)) return r;
    if (e.isResetBoundary) {
        if (e.isHopBoundary || e.hopSequence != 0) return kIngestBoundaryRejected;
    } else if (e.isHopBoundary != (e.hopSequence != 0)) {
        return kIngestMappingRejected;
    }
    // 3. continuity; a hop waiting for its mapping accepts only its own hop-end mapping
    if (!admitData(c, e.epoch, e.captureBegin, e.captureEnd, e.programmeEnd)) return r;
    bool confirmsHop = false;
    if (c.hopAwaitingMapping) {
        // A reset boundary is refused here too, as it never has the hop flag: the hop's own
        // mapping has to come first.
        if (!e.isHopBoundary || e.hopSequence != c.pendingHopSequence || e.captureEnd != c.pendingHopCaptureEnd ||
            e.programmeEnd != c.pendingHopProgrammeEnd)
            return r;
        confirmsHop = true;
    }
    // 4, 5. classify: reset boundary, irregular end of the epoch, or a normal mapping
    const bool slope = mappingSlopeHolds_(e);
    const std::int64_t captureSpan = e.captureEnd - e.captureBegin;
    bool boundary = e.isResetBoundary;
    if (!boundary && !e.isHopBoundary && captureSpan > 0) {
        // A detach or boundary span restates the partial hop since the last hop end. When a loss has
        // hidden where that hop began, a span that overlaps the open run and ends exactly where it
        // ends is the same restatement; refusing it would fault every programme stopped right after
        // an overflow.
        const bool overlapsOpenRun = c.mappingOpen && e.captureBegin < c.mappingCaptureEnd;
        const bool restatesHop =
            overlapsOpenRun &&
            (c.hopOriginSet ? (e.captureBegin == c.hopOriginCapture && e.programmeBegin == c.hopOriginProgramme)
                            : (c.gapInEpoch && e.captureEnd == c.mappingCaptureEnd));
        // Suppose the last hop ended at 200 and the open run reaches 250. A span from 200 to 250
        // restates the partial hop and closes the epoch, though its slope holds; a span from 250
        // to 300 just continues the run.
        boundary = !slope || restatesHop;
    }

    if (boundary) {
        // A boundary covers the partial hop from its beginning, so a known hop origin must match
        // on both clocks. Without an origin and without a gap, the programme has to begin at 0.
        if (c.hopOriginSet && (e.captureBegin != c.hopOriginCapture || e.programmeBegin != c.hopOriginProgramme))
            return kIngestBoundaryRejected;
        if (!c.hopOriginSet && !c.gapInEpoch && e.programmeBegin != 0) return kIngestBoundaryRejected;
        if (c.mappingOpen) {
            // The open run already covers this stretch through normal mappings, so the boundary
            // may add nothing beyond its end.
            if (e.captureEnd != c.mappingCaptureEnd || e.programmeEnd != c.mappingProgrammeEnd)
                return kIngestBoundaryRejected;
        } else {
            if (c.started && e.captureEnd < c.lastCaptureEnd) return kIngestBoundaryRejected;
            // Reached with no open run. If the epoch has no gap, has a known origin and has had no
            // normal mapping, nothing has been mapped yet, so the boundary must end at the origin
            // itself.
            if (!(c.gapInEpoch || c.normalMappingSeen || !c.captureOriginSet) && e.captureEnd != c.captureOrigin)
                return kIngestBoundaryRejected;
        }
        boundaries_.push(BoundaryRow{seq, e.isResetBoundary ? kBoundaryReset : kBoundaryIrregular, e});
        c.nextSequence = seq + 1;
        c.lastCaptureEnd = e.captureEnd;
        c.lastProgrammeEnd = e.programmeEnd;
        c.hopAwaitingMapping = false;
        c.streamHasMappings = true;
        c.coalesceBarrier = true;
        // After this only the next epoch is admitted. closedByReset and closedAtCapture are what
        // enterEpoch uses to give that epoch its starting point.
        c.epochClosed = true;
        c.closedByReset = e.isResetBoundary;
        c.closedAtCapture = e.captureEnd;
        return kIngestAccepted;
    }

    // Normal path.
    if (!slope) return kIngestMappingRejected;
    if (c.mappingOpen) {
        // Normal mappings tile the epoch: each one begins where the open run ends on both clocks.
        // The first one in an epoch without a gap begins at programme 0 and, if known, at the
        // capture origin.
        if (e.captureBegin != c.mappingCaptureEnd || e.programmeBegin != c.mappingProgrammeEnd)
            return kIngestMappingRejected;
    } else if (!c.gapInEpoch && !c.normalMappingSeen) {
        if (e.programmeBegin != 0) return kIngestMappingRejected;
        if (c.captureOriginSet && e.captureBegin != c.captureOrigin) return kIngestMappingRejected;
    }
    if (e.isHopBoundary && !confirmsHop) {
        // Hop-end mappings that confirm no hop belong to streams without hops or follow a loss.
        // Where hops are present and numbering is known, the hop itself must arrive first.
        if (c.hopSequenceKnown && c.streamHasHops) return kIngestMappingRejected;
        if (e.hopSequence <= c.lastHopSequence) return kIngestMappingRejected;
        if (c.hopSequenceKnown && e.hopSequence != c.lastHopSequence + 1) return kIngestMappingRejected;
        // The mapping may cover just the last part of the hop, so the hop's start is worked out
        // from its end: with a length of 100 and an origin at 300, it must end at 400.
        if (c.hopOriginSet && e.programmeEnd - hopLength_ != c.hopOriginProgramme) return kIngestMappingRejected;
    }

    bool merged = false;
    // Adjacent mappings in the same state share one row: 0 to 50 and 50 to 100, both running,
    // become 0 to 100 with an eventCount of 2. The barrier, raised by losses, boundaries and epoch
    // changes, prevents joining across them.
    if (!c.coalesceBarrier && !mappings_.empty()) {
        NormalMappingRow& row = mappings_.newest();
        if (row.epoch == e.epoch && row.channels == e.channels && row.running == e.running &&
            row.availability == e.availability && row.captureEnd == e.captureBegin &&
            row.programmeEnd == e.programmeBegin) {
            row.lastOrdinal = seq;
            ++row.eventCount;
            row.captureEnd = e.captureEnd;
            row.programmeEnd = e.programmeEnd;
            if (e.isHopBoundary) {
                // 0 means the row holds no hop end yet; it cannot clash with a real number,
                // because hop-end mappings with number 0 were refused above.
                if (row.firstHopSequence == 0) row.firstHopSequence = e.hopSequence;
                row.lastHopSequence = e.hopSequence;
                ++row.hopBoundaryCount;
            }
            ++coalescedMappings_;
            merged = true;
        }
    }
    if (!merged) {
        NormalMappingRow row;
        row.firstOrdinal = seq;
        row.lastOrdinal = seq;
        row.eventCount = 1;
        row.firstHopSequence = e.hopSequence;
        row.lastHopSequence = e.hopSequence;
        row.hopBoundaryCount = e.isHopBoundary ? 1 : 0;
        row.epoch = e.epoch;
        row.channels = e.channels;
        row.captureBegin = e.captureBegin;
        row.captureEnd = e.captureEnd;
        row.programmeBegin = e.programmeBegin;
        row.programmeEnd = e.programmeEnd;
        row.running = e.running;
        row.availability = e.availability;
        mappings_.push(row);
    }

    c.nextSequence = seq + 1;
    c.lastCaptureEnd = e.captureEnd;
    c.lastProgrammeEnd = e.programmeEnd;
    c.mappingOpen = true;
    c.mappingCaptureEnd = e.captureEnd;
    c.mappingProgrammeEnd = e.programmeEnd;
    // The first mapping of an epoch without a gap fixes where the epoch starts. The first hop is
    // tied to the same place unless a hop origin is already known.
    if (!c.normalMappingSeen && !c.gapInEpoch && !c.captureOriginSet) {
        c.captureOrigin = e.captureBegin;
        c.captureOriginSet = true;
        if (!c.hopOriginSet) {
            c.hopOriginSet = true;
            c.hopOriginCapture = e.captureBegin;
            c.hopOriginProgramme = 0;
        }
    }
    c.normalMappingSeen = true;
    // Only a hop end moves the hop origin. Plain mappings leave it at the start of the partial
    // hop, which is what a later boundary has to restate.
    if (e.isHopBoundary) {
        c.lastHopSequence = e.hopSequence;
        c.hopSequenceKnown = true;
        c.hopOriginSet = true;
        c.hopOriginCapture = e.captureEnd;
        c.hopOriginProgramme = e.programmeEnd;
    }
    c.hopAwaitingMapping = false;
    c.coalesceBarrier = false;
    c.streamHasMappings = true;
    return kIngestAccepted;
}

std::uint32_t ProgrammeIngester::consumeLoss_(Cursor& c, const Slot& slot, const LossDescriptor& d) noexcept {
    const LossEndpoint& f = d.firstEndpoint;
    const LossEndpoint& l = d.lastEndpoint;
    // 1 to 4. ordinals and counts
    if (slot.sequence >= kSequenceLimit || d.lastDroppedOrdinal >= kSequenceLimit) return kIngestMalformed;
    if (slot.sequence != d.lastDroppedOrdinal) return kIngestLossRejected;
    // The dropped range has to begin at the next expected ordinal, and the loss sits in the slot
    // of the last one dropped. With 10 expected and 10 to 14 dropped, the slot is 14, n is 5 and
    // the stream resumes at 15.
    if (d.firstDroppedOrdinal != c.nextSequence) return kIngestSequenceMismatch;
    if (d.lastDroppedOrdinal < d.firstDroppedOrdinal) return kIngestLossRejected;
    const std::uint64_t n = d.lastDroppedOrdinal - d.firstDroppedOrdinal + 1;
    // The first test guards the subtraction in the second, so n - d.hopDropped cannot wrap.
    if (d.hopDropped > n || d.mappingDropped != n - d.hopDropped) return kIngestLossRejected;
    // 5, 6. endpoints
    if (!endpointValid_(f) || !endpointValid_(l)) return kIngestLossRejected;
    if (d.hopDropped == 0 && (f.kind != kSlotTypeMapping || l.kind != kSlotTypeMapping)) return kIngestLossRejected;
    if (d.mappingDropped == 0 && (f.kind != kSlotTypeHop || l.kind != kSlotTypeHop)) return kIngestLossRejected;
    // 7 to 9. the descriptor is consistent with itself
    if (n == 1 && !(f == l)) return kIngestLossRejected;
    if (n > 1 && l.epoch < f.epoch) return kIngestLossRejected;
    if (d.spansEpoch != (f.epoch != l.epoch)) return kIngestLossRejected;
    if ((f.isResetBoundary || l.isResetBoundary) && !d.containsResetBoundary) return kIngestLossRejected;
    if (l.captureEnd < f.captureEnd) return kIngestLossRejected;
    // Once mappings are among the dropped events, a change of epoch inside the loss must be
    // explained by a reset. The same goes for a programme end that falls back within one epoch.
    if (d.spansEpoch && d.mappingDropped > 0 && !d.containsResetBoundary) return kIngestLossRejected;
    if (!d.spansEpoch && l.programmeEnd < f.programmeEnd && !d.containsResetBoundary) return kIngestLossRejected;

    // 10. the first dropped event continues the stream like a data event would
    const bool wasStarted = c.started;
    const std::uint64_t epochBefore = c.epoch;
    // Saved before admitData, which may enter the epoch of the first dropped event and so
    // overwrite both the epoch and hopRunKnown.
    const bool hopRunKnownBefore = c.hopRunKnown;
    if (!admitData(c, f.epoch, f.captureBegin, f.captureEnd, f.programmeEnd)) return kIngestLossRejected;
    const bool fHop = f.kind == kSlotTypeHop;
    bool skipOrderRules = false;
    bool onlyHopOrigin = false;
    if (c.hopAwaitingMapping) {
        if (!fHop) {
            if (!f.isHopBoundary || f.hopSequence != c.pendingHopSequence || f.captureEnd != c.pendingHopCaptureEnd)
                return kIngestLossRejected;
            // The first dropped event is the mapping the last hop was waiting for. Its number
            // already equals lastHopSequence, so the numbering rules below would wrongly refuse
            // it.
            skipOrderRules = true;
        } else {
            // With a hop still waiting, another hop can come next only in a stream without
            // mappings, and then no mapping can have been dropped either.
            if (d.mappingDropped != 0 || c.streamHasMappings) return kIngestLossRejected;
            onlyHopOrigin = true;
        }
    }
    // 11. hop numbering and origin
    if (!skipOrderRules && (fHop || f.isHopBoundary)) {
        if (!onlyHopOrigin) {
            if (f.hopSequence <= c.lastHopSequence) return kIngestLossRejected;
            if (!fHop && c.hopSequenceKnown && c.streamHasHops) return kIngestLossRejected;
            if (c.hopSequenceKnown && f.hopSequence != c.lastHopSequence + 1) return kIngestLossRejected;
            if (fHop && c.hopRunKnown && c.hopRunContinuous) {
                std::uint64_t expected = 0;
                if (!addU64(c.hopRunSequence, c.hopRunDropped, expected) || expected == kMaxU64 ||
                    f.hopSequence != expected + 1)
                    return kIngestLossRejected;
            }
        }
        if (fHop && c.hopOriginSet &&
            (f.captureBegin != c.hopOriginCapture || f.programmeBegin != c.hopOriginProgramme))
            return kIngestLossRejected;
    }
    // 12. a plain mapping continues the open run, or restates the partial hop as an irregular end
    if (!skipOrderRules && !fHop && !f.isHopBoundary && !f.isResetBoundary && c.mappingOpen &&
        f.captureBegin != c.mappingCaptureEnd) {
        // As for a data mapping: when an earlier loss has hidden the hop origin, the restatement is
        // recognised by overlapping the open run and ending exactly where it ends (two loss slots can
        // follow each other, the second holding only the detach restatement).
        const bool irregularEnd =
            f.captureEnd == c.mappingCaptureEnd &&
            (c.hopOriginSet ? (f.captureBegin == c.hopOriginCapture && c.hopOriginCapture < c.mappingCaptureEnd)
                            : (c.gapInEpoch && f.captureBegin < c.mappingCaptureEnd));
        if (!irregularEnd) return kIngestLossRejected;
    }

    // Accept.
    losses_.push(LossSlot{d.lastDroppedOrdinal, d});
    droppedHops_ += d.hopDropped;
    droppedMappings_ += d.mappingDropped;
    c.nextSequence = d.lastDroppedOrdinal + 1;
    if (d.mappingDropped > 0) c.streamHasMappings = true;
    if (d.hopDropped > 0) c.streamHasHops = true;
    const bool fInPreviousEpoch = wasStarted && f.epoch == epochBefore;
    const bool lInPreviousEpoch = wasStarted && l.epoch == epochBefore;
    // admitData may already have entered the first endpoint's epoch. A second entry is needed only
    // if the loss ends in yet another one, for instance when it starts in epoch 4 and ends in
    // epoch 5.
    if (l.epoch != c.epoch) enterEpoch(c, l.epoch, true);
    // Needed even without that entry, because admitData enters an epoch as if by data and clears
    // the flag.
    c.gapInEpoch = true;
    // When only mappings were lost inside the epoch already open, and no reset, hop numbering and
    // the hop origin still hold, so the next hop is checked as strictly as before.
    const bool quietLoss = fInPreviousEpoch && lInPreviousEpoch && !d.spansEpoch && !d.containsResetBoundary &&
                           d.hopDropped == 0;
    if (!quietLoss) {
        c.hopOriginSet = false;
        c.hopSequenceKnown = false;
    }
    c.mappingOpen = false;
    c.hopAwaitingMapping = false;
    c.closedByReset = false;
    c.coalesceBarrier = true;
    std::uint64_t runDropped = 0;
    // Consecutive losses add up: after hop 7, losses of 2 and then 1 hops leave 3 dropped, so hop
    // 11 comes next. If the count cannot be trusted across an epoch change or a reset, the check
    // is switched off until a hop is accepted again.
    if (fInPreviousEpoch && !d.spansEpoch && !d.containsResetBoundary && hopRunKnownBefore && c.hopRunKnown &&
        addU64(c.hopRunDropped, d.hopDropped, runDropped)) {
        c.hopRunDropped = runDropped;
    } else {
        c.hopRunContinuous = false;
    }
    c.lastCaptureEnd = std::max(c.lastCaptureEnd, l.captureEnd);
    // The loss ended on a reset, so the epoch is closed just as a reset received as data would
    // close it, and the next epoch starts at this capture position.
    if (l.isResetBoundary) {
        c.epochClosed = true;
        c.lossSinceData = true;
        c.closedByReset = true;
        c.closedAtCapture = l.captureEnd;
        return kIngestAccepted;
    }
    c.lastProgrammeEnd = std::max(c.lastProgrammeEnd, l.programmeEnd);
    c.lossSinceData = true;
    if (l.kind == kSlotTypeHop) {
        // The last dropped event was a hop whose mapping has not come yet, so the cursor waits for
        // it as it does after consumeHop_.
        c.hopAwaitingMapping = true;
        c.pendingHopSequence = l.hopSequence;
        c.pendingHopCaptureEnd = l.captureEnd;
        c.pendingHopProgrammeEnd = l.programmeEnd;
        c.lastHopSequence = l.hopSequence;
        c.hopSequenceKnown = true;
        c.hopOriginSet = true;
        c.hopOriginCapture = l.captureEnd;
        c.hopOriginProgramme = l.programmeEnd;
    } else {
        // The run stays open at the end of the last dropped mapping, so the next normal mapping
        // must start there. If that mapping was no hop end, a hop origin cleared above stays
        // unknown and a later restatement is recognised by its overlap instead.
        c.mappingOpen = true;
        c.mappingCaptureEnd = l.captureEnd;
        c.mappingProgrammeEnd = l.programmeEnd;
        c.normalMappingSeen = true;
        if (l.isHopBoundary) {
            c.lastHopSequence = l.hopSequence;
            c.hopSequenceKnown = true;
            c.hopOriginSet = true;
            c.hopOriginCapture = l.captureEnd;
            c.hopOriginProgramme = l.programmeEnd;
        }
    }
    return kIngestAccepted;
}

} // namespace kirvo
