/*
 * Walks the retained hops from oldest to newest and accumulates loudness windows, maxima, energies
 * and counters for the hops the selection keeps. fillEvidenceSelected checks both revisions, then
 * passes each hop with its support row to Walk::visit, which pushes it into the VisitRing before
 * asking whether the hops behind it were kept. Totals are added straight into the caller's
 * Evidence, so a failure during the walk leaves partial figures there, and finalize runs only
 * after the last hop.
 */
#include "programme/ProgrammeIngester.h"
#include "programme/ProgrammeLoudness.h"
#include "programme/ProgrammeQuery.h"

#include <algorithm>
#include <array>

namespace kirvo {
namespace {

using programme_loudness::loudnessOf;

constexpr std::uint64_t kRingRows = 31;  // the current hop and the 30 before it
// Window lengths in hops. The end-of-hop tests look at one hop fewer than this behind the current
// one. The maxima tests look at the full number, since a 4-hop window ending partway through a hop
// begins partway through the hop four back.
constexpr std::uint64_t kMomentaryHops = 4;
constexpr std::uint64_t kShortTermHops = 30;

// The last 31 visited hops. `visits` counts every visited hop, the current one included.
class VisitRing {
public:
    // Overwrites the oldest entry once 31 hops are held. Must run before any query about a hop,
    // because back = 0 means the latest push.
    void push(const ProgrammeHopEvent& event, bool kept) noexcept {
        Entry& e = entries_[visits_ % kRingRows];
        e.event = event;
        e.kept = kept;
        ++visits_;
    }
    std::uint64_t visits() const noexcept { return visits_; }
    /// The hop `back` visits before the current one (0 = current); back < min(visits, 31).
    const ProgrammeHopEvent& event(std::uint64_t back) const noexcept { return at_(back).event; }
    bool kept(std::uint64_t back) const noexcept { return at_(back).kept; }
    /// The `n` hops before the current one were all kept (and visited).
    bool previousKept(std::uint64_t n) const noexcept {
        // Too little history counts as not kept: n = 3 needs four visits.
        if (visits_ < n + 1) return false;
        for (std::uint64_t k = 1; k <= n; ++k)
            if (!kept(k)) return false;
        return true;
    }
    /// Each of the `links` links back from the current hop joins direct successors and every
    /// earlier hop on the way is kept.
    bool runBackKept(std::uint64_t links) const noexcept {
        // The current hop's own kept flag is not tested here; visit has already returned for a
        // deleted hop.
        if (visits_ < links + 1) return false;
        for (std::uint64_t k = 0; k < links; ++k)
            if (!contiguousHops(event(k + 1), event(k)) || !kept(k + 1)) return false;
        return true;
    }

private:
    struct Entry {
        ProgrammeHopEvent event{};
        bool kept = false;
    };
    // After 33 visits, back = 0 maps to slot 32 % 31 = 1. A back of visits_ or more would wrap the
    // unsigned subtraction.
    const Entry& at_(std::uint64_t back) const noexcept { return entries_[(visits_ - 1 - back) % kRingRows]; }

    std::array<Entry, kRingRows> entries_{};
    std::uint64_t visits_ = 0;
};

// State of one pass. Hops must arrive oldest first and without skips, since the ring treats visit
// order as hop order.
struct Walk {
    ProgrammeQuery::Evidence& ev;
    const Selection& selection;
    double hop;           // hop length in samples
    double sampleRate;
    VisitRing ring;
    std::uint64_t firstEpoch = 0;

    void visit(const HopRow& row, const SupportEligibility& support) noexcept {
        const ProgrammeHopEvent& h = row.event;
        const bool kept = selection.kept(row.ordinal);
        // Deleted hops are pushed too, so that they break later windows: one deletion spoils the
        // momentary endpoint of the next 3 hops and the short-term endpoint of the next 29.
        ring.push(h, kept);
        const std::uint64_t v = ring.visits();
        if (v == 1)
            firstEpoch = h.epoch;
        else if (h.epoch != firstEpoch)
            ev.multipleEpochs = true;
        if (!kept) {
            ev.deletedHops += 1;
            return;
        }
        ev.seconds += static_cast<double>(h.activeSamples) / sampleRate;
        ev.measuredHops += 1;
        ev.overCount += h.overCount;
        if (!support.inputComplete) ev.incompleteInputHops += 1;

        // Each eligible hop counts as either kept or broken, so the two counters add up to
        // eligibleMHops. A silent window counts as kept but adds no value to the distribution.
        if (support.eligibleM) {
            ev.eligibleMHops += 1;
            if (v >= kMomentaryHops && ring.previousKept(kMomentaryHops - 1)) {
                ev.mWindowsKept += 1;
                const double p = h.mEnergyEnd / (static_cast<double>(kMomentaryHops) * hop);
                if (p > 0.0) ev.momentary.add(p, false);
            } else {
                ev.mWindowsBroken += 1;
            }
        }
        if (support.eligibleS) {
            ev.eligibleSHops += 1;
            if (v >= kShortTermHops && ring.previousKept(kShortTermHops - 1)) {
                ev.sWindowsKept += 1;
                const double p = h.sEnergyEnd / (static_cast<double>(kShortTermHops) * hop);
                if (p > 0.0) ev.shortTerm.add(p, true);
            } else {
                ev.sWindowsBroken += 1;
            }
        }

        const std::uint64_t s = h.sequence;
        bool mAdmitted;
        // Near the start of a sequence there are not enough earlier hops, so the run must reach
        // back to sequence 1 instead: s = 3 needs two kept, contiguous links. From s = 5 on, the
        // four previous hops must be contiguous and kept.
        if (s < kMomentaryHops + 1)
            mAdmitted = s == 1 || ring.runBackKept(s - 1);
        else
            mAdmitted = support.contiguousHops >= kMomentaryHops + 1 && v >= kMomentaryHops + 1 &&
                        ring.previousKept(kMomentaryHops);
        if (mAdmitted) {
            ev.mMaxCandidates += 1;
            const double p = h.maxMEnergy / (static_cast<double>(kMomentaryHops) * hop);
            if (p > 0.0) ev.mMax = std::max(ev.mMax, loudnessOf(p));
        } else {
            // Every kept hop lands in one of the two counters, so candidates plus rejected equals
            // measuredHops.
            ev.mMaxRejected += 1;
        }

        // These sums take every kept hop, whether or not its windows were admitted.
        ev.kEnergySum += h.kEnergySum;
        ev.activeSamples += static_cast<double>(h.activeSamples);
        ev.rawPowerSum += h.rawPowerSum;
        ev.rawPowerDenominator += static_cast<double>(h.rawPowerDenominator);
        ev.tpMax = std::max(ev.tpMax, h.tpMax);

        bool sAdmitted;
        // Same scheme over 30 hops. A contiguousHops of 30 covers the current hop and the 29
        // before it, so the link from the 29th to the 30th hop back is tested separately.
        if (s < kShortTermHops + 1)
            sAdmitted = s == 1 || ring.runBackKept(s - 1);
        else
            sAdmitted = support.contiguousHops == kShortTermHops && v >= kShortTermHops + 1 &&
                        contiguousHops(ring.event(kShortTermHops), ring.event(kShortTermHops - 1)) &&
                        ring.previousKept(kShortTermHops);
        if (sAdmitted) {
            ev.sMaxCandidates += 1;
            const double p = h.maxSEnergy / (static_cast<double>(kShortTermHops) * hop);
            if (p > 0.0) ev.sMax = std::max(ev.sMax, loudnessOf(p));
        } else {
            ev.sMaxRejected += 1;
        }
    }
};

} // namespace

std::uint32_t ProgrammeQuery::fillEvidenceSelected(std::uint64_t revision, std::uint64_t selectionRevision,
                                                   Evidence& evidence) const noexcept {
    // Both revision checks come before anything is written to evidence.
    if (selection_.revision() != selectionRevision) return kEvidenceSelectionRevision;
    const IngesterState state = ingester_.state();
    if (state.revision != revision) return kEvidenceIngesterRevision;

    Walk walk{evidence, selection_, static_cast<double>(ingester_.hopLength()), ingester_.envelope().sampleRate, {}};
    for (std::uint64_t offset = 0;; offset += kMaxPageRows) {
        const Page<HopRow> hops = ingester_.pageHops(offset, kMaxPageRows, revision);
        const Page<SupportEligibility> support = ingester_.pageSupport(offset, kMaxPageRows, revision);
        // The ingester may move on between two page reads; this is reported apart from a read
        // failure.
        if (hops.status == kPageRevisionMismatch || support.status == kPageRevisionMismatch)
            return kEvidenceIngesterRevision;
        // Normal end when nothing is retained or when the hop count is an exact multiple of the
        // page size; the result is still finalized.
        if (hops.status == kPageEmpty || hops.status == kPagePastEnd) break;
        if (hops.status != kPageOk || support.status != kPageOk || hops.rows.size() != support.rows.size())
            return kEvidenceReadFailed;
        for (std::size_t i = 0; i < hops.rows.size(); ++i) walk.visit(hops.rows[i], support.rows[i]);
        if (hops.rows.size() < kMaxPageRows) break;
    }
    evidence.hopsDropped = state.droppedHops;
    evidence.mappingsDropped = state.droppedMappings;
    evidence.hopsEvicted = state.hops.evicted;
    evidence.finalize();
    return kEvidenceOk;
}

} // namespace kirvo
