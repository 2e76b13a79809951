#pragma once

// Shared by the timeline and endpoint pages: the per-hop scan state and the page basis.

#include "programme/IngesterReads.h"
#include "programme/ProgrammeLoudness.h"
#include "programme/ProgrammeQuery.h"
#include "programme/ProgrammeRows.h"

#include <array>
#include <cstdint>

namespace kirvo::page_scan {

/// Hops a scan visits before the first hop it reports, so that the first reported hop has its
/// short-term window and its link in view.
inline constexpr std::uint64_t kLeadHops = 29;

/// What a scan knows about one visited hop.
struct HopView {
    bool kept = false;
    bool gap = false;
    bool hasM = false;
    double m = programme_loudness::kMinusInf;
    bool hasS = false;
    double s = programme_loudness::kMinusInf;
};

/// Kept flags of the last 30 visited hops and the link to the previous one.
class Scan {
public:
    Scan(const Selection& selection, double hopSamples, std::uint64_t hopsEvicted) noexcept
        : selection_(selection), hop_(hopSamples), hopsEvicted_(hopsEvicted) {}

    /// Visits the hop at `retainedIndex` (0 = oldest retained).
    HopView visit(std::uint64_t retainedIndex, const HopRow& row, const SupportEligibility& support) noexcept {
        const ProgrammeHopEvent& h = row.event;
        HopView view;
        view.kept = selection_.kept(row.ordinal);
        const bool linked = hasPrevious_ && previous_.epoch == h.epoch && previous_.sequence + 1 == h.sequence &&
                            previous_.captureEnd == h.captureBegin;
        view.gap = !linked && !(retainedIndex == 0 && hopsEvicted_ == 0 && h.sequence < 2);
        kept_[visits_ % kRing] = view.kept;
        ++visits_;
        previous_ = h;
        hasPrevious_ = true;

        if (view.kept && support.eligibleM && visits_ >= 4 && previousKept_(3) && h.mEnergyEnd > 0.0) {
            view.hasM = true;
            view.m = programme_loudness::loudnessOf(h.mEnergyEnd / (4.0 * hop_));
        }
        if (view.kept && support.eligibleS && visits_ >= 30 && previousKept_(29) && h.sEnergyEnd > 0.0) {
            view.hasS = true;
            view.s = programme_loudness::loudnessOf(h.sEnergyEnd / (30.0 * hop_));
        }
        return view;
    }

private:
    static constexpr std::uint64_t kRing = 30;
    bool previousKept_(std::uint64_t n) const noexcept {
        for (std::uint64_t k = 1; k <= n; ++k)
            if (!kept_[(visits_ - 1 - k) % kRing]) return false;
        return true;
    }

    const Selection& selection_;
    double hop_;
    std::uint64_t hopsEvicted_;
    std::array<bool, kRing> kept_{};
    std::uint64_t visits_ = 0;
    bool hasPrevious_ = false;
    ProgrammeHopEvent previous_{};
};

/// The fields both bases take from the ingester state and the selection.
template <typename Basis>
void fillBasis(Basis& b, const IngesterState& s, std::uint64_t selectionRevision, double sampleRate) noexcept {
    b.hasHops = s.hops.retained > 0;
    b.sampleRate = sampleRate;
    b.revision = s.revision;
    b.selectionRevision = selectionRevision;
    b.nextExpectedOrdinal = s.nextSequence;
    b.oldestValid = s.hops.hasOldest;
    b.oldestOrdinal = s.hops.oldestOrdinal;
    b.hopsRetained = s.hops.retained;
    b.hopsEvicted = s.hops.evicted;
    b.hopsDropped = s.droppedHops;
    b.mappingsRetained = s.mappings.retained;
    b.mappingsEvicted = s.mappings.evicted;
    b.mappingsDropped = s.droppedMappings;
    b.lossesRetained = s.losses.retained;
    b.lossesEvicted = s.losses.evicted;
    b.boundariesRetained = s.boundaries.retained;
    b.boundariesEvicted = s.boundaries.evicted;
    b.retainedLowValid = s.hasOldest;
    b.retainedLowOrdinal = s.oldestRetainedOrdinal;
}

/// A pin that is not valid matches everything.
template <typename Basis>
bool pinMatches(const ProgrammeQuery::TimelineBasisPin* pin, const Basis& b) noexcept {
    if (pin == nullptr || !pin->valid) return true;
    return pin->hasHops == b.hasHops && pin->firstCapture == b.firstCapture && pin->oldestValid == b.oldestValid &&
           pin->oldestOrdinal == b.oldestOrdinal && pin->hopsEvicted == b.hopsEvicted;
}

} // namespace kirvo::page_scan
