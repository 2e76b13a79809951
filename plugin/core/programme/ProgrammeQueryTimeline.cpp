/*
 * Folds retained hops into one point per second, on a grid that starts at the first captured
 * sample or at a given earlier origin. TimelineRun::run validates the request, sizes the page,
 * finds the first relevant hop by binary search, and sends hops in order through a Scan into
 * addHop_, which merges each into its second. RMS is derived once all hops are in, because a
 * second's power is complete only then. timelineSelected owns the page and basis during the run
 * and hands both over at the end, whatever the status.
 */
#include "programme/ProgrammeIngester.h"
#include "programme/ProgrammeQuery.h"
#include "programme/ProgrammeQueryScan.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace kirvo {
namespace {

using page_scan::kLeadHops;

// The time grid is computed in extended precision: second boundaries of a day-long programme at
// 44.1 kHz must not drift by a sample.
using Grid = long double;

// Works on references to the caller's page and basis and reports through page.status, so an early
// return still leaves the basis fields filled up to that point.
struct TimelineRun {
    const ProgrammeIngester& ingester;
    const Selection& selection;
    ProgrammeQuery::TimelinePage& page;
    ProgrammeQuery::TimelineBasis& basis;

    bool readRow(std::uint64_t index, std::uint64_t revision, HopRow& out) const {
        const Page<HopRow> p = ingester.pageHops(index, 1, revision);
        if (p.status != kPageOk || p.rows.size() != 1) return false;
        out = p.rows.front();
        return true;
    }

    void run(std::uint64_t offsetSeconds, std::uint64_t count, std::uint64_t revision,
             std::uint64_t selectionRevision, const ProgrammeQuery::TimelineBasisPin* pin,
             std::optional<std::int64_t> origin) {
        const IngesterState state = ingester.state();
        const double rate = ingester.envelope().sampleRate;
        page_scan::fillBasis(basis, state, selection.revision(), rate);
        // Default for the returns below that set no status of their own: nothing retained, an
        // unusable rate or capture range, and a changed basis.
        page.status = ProgrammeQuery::kPageNoHops;
        page.revision = state.revision;
        page.selectionRevision = selection.revision();
        page.sampleRate = rate;

        if (revision != state.revision || selectionRevision != selection.revision()) {
            page.status = ProgrammeQuery::kPageStale;
            return;
        }
        if (count < 1 || count > ProgrammeQuery::kMaxPagePoints) {
            page.status = ProgrammeQuery::kPageCountOutOfRange;
            return;
        }
        const std::uint64_t retained = state.hops.retained;
        if (retained == 0) {
            page.basisChanged = !page_scan::pinMatches(pin, basis);
            return;
        }
        HopRow oldest, newest;
        if (!readRow(0, revision, oldest) || !readRow(retained - 1, revision, newest)) {
            page.status = ProgrammeQuery::kPageReadFailed;
            return;
        }
        basis.firstCapture = page.firstCapture = oldest.event.captureBegin;
        basis.lastCapture = page.lastCapture = newest.event.captureEnd;
        basis.lastHopOrdinalValid = true;
        basis.lastHopOrdinal = newest.ordinal;
        // Written as a negation so that a NaN rate is refused too; the rate divides everything
        // below.
        if (!(rate > 0.0) || basis.lastCapture <= basis.firstCapture) {
            page.basisChanged = !page_scan::pinMatches(pin, basis);
            return;
        }
        const Grid gridRate = static_cast<Grid>(rate);
        // Rounded up so that a partial last second gets a point: 120000 samples at 48000 Hz are
        // 2.5 seconds, hence 3 points.
        basis.totalSeconds = page.totalSeconds = static_cast<std::uint64_t>(
            std::ceil(static_cast<Grid>(basis.lastCapture - basis.firstCapture) / gridRate));
        // Cannot be tested earlier for a non-empty ingester, because the pin also compares
        // firstCapture, known only after the oldest row is read.
        if (!page_scan::pinMatches(pin, basis)) {
            page.basisChanged = true;
            return;
        }
        const std::int64_t zero = origin.value_or(basis.firstCapture);
        // An origin may only move the grid start back, within 0 to firstCapture. With captures
        // from 96000 to 216000 at 48000 Hz, origin 0 gives 5 seconds instead of 3, the first two
        // without hops. Only the page changes; the basis keeps its own totals, so pins do not
        // depend on the origin.
        if (origin) {
            if (zero < 0 || zero > basis.firstCapture) {
                page.status = ProgrammeQuery::kPageOutOfRange;
                return;
            }
            page.firstCapture = zero;
            page.totalSeconds =
                static_cast<std::uint64_t>(std::ceil(static_cast<Grid>(basis.lastCapture - zero) / gridRate));
        }
        if (offsetSeconds >= page.totalSeconds) {
            page.status = ProgrammeQuery::kPageOutOfRange;
            return;
        }
        const std::uint64_t n = std::min(count, page.totalSeconds - offsetSeconds);
        // Every requested second gets a numbered point, including those no hop falls into.
        page.points.resize(n);
        for (std::uint64_t k = 0; k < n; ++k) page.points[k].second = offsetSeconds + k;

        // The page covers start up to but not including end, in samples.
        const Grid start = static_cast<Grid>(zero) + static_cast<Grid>(offsetSeconds) * gridRate;
        const Grid end = static_cast<Grid>(zero) + static_cast<Grid>(offsetSeconds + n) * gridRate;

        // First retained hop ending beyond the page start.
        std::uint64_t lo = 0, hi = retained;
        // Relies on captureEnd not decreasing with the index. Each probe reads a single row, so a
        // late page does not require reading all the hops before it.
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            HopRow row;
            if (!readRow(mid, revision, row)) return fail_();
            if (static_cast<Grid>(row.event.captureEnd) > start)
                hi = mid;
            else
                lo = mid + 1;
        }

        page_scan::Scan scan(selection, static_cast<double>(ingester.hopLength()), state.hops.evicted);
        bool done = false;
        // Starts up to 29 hops early to fill the scan's windows; addHop_ discards those that fall
        // in seconds before the page.
        for (std::uint64_t index = lo >= kLeadHops ? lo - kLeadHops : 0; !done && index < retained;) {
            const Page<HopRow> hops = ingester.pageHops(index, kMaxPageRows, revision);
            const Page<SupportEligibility> support = ingester.pageSupport(index, kMaxPageRows, revision);
            if (hops.status != kPageOk || support.status != kPageOk || hops.rows.size() != support.rows.size() ||
                hops.rows.empty())
                return fail_();
            for (std::size_t i = 0; i < hops.rows.size(); ++i, ++index) {
                const HopRow& row = hops.rows[i];
                // A hop that begins before end but finishes beyond it is still visited; addHop_
                // then drops it as belonging to the next page.
                if (static_cast<Grid>(row.event.captureBegin) >= end) {
                    done = true;
                    break;
                }
                addHop_(scan.visit(index, row, support.rows[i]), row, support.rows[i], zero, gridRate,
                        offsetSeconds, n);
            }
        }
        // Needs the full sums of each second, so it cannot be done hop by hop.
        for (ProgrammeQuery::TimelinePoint& p : page.points) {
            if (p.rawPowerSum > 0.0 && p.rawPowerDenominator > 0.0) {
                p.rmsDb = 10.0 * std::log10(p.rawPowerSum / p.rawPowerDenominator);
                p.hasRms = std::isfinite(p.rmsDb);
            }
        }
        page.status = ProgrammeQuery::kPageFilled;
    }

    // Merges one hop into its point: flags are OR-ed, powers summed, and levels kept as maxima.
    void addHop_(const page_scan::HopView& view, const HopRow& row, const SupportEligibility& support, std::int64_t zero,
                 Grid gridRate, std::uint64_t offsetSeconds, std::uint64_t n) {
        const ProgrammeHopEvent& h = row.event;
        // A hop belongs to the second of its last sample.
        const Grid second = std::floor(static_cast<Grid>((h.captureEnd - 1) - zero) / gridRate);
        // Compared before the conversion to an index, which would wrap for a lead hop in an
        // earlier second.
        if (second < static_cast<Grid>(offsetSeconds) || second >= static_cast<Grid>(offsetSeconds + n)) return;
        ProgrammeQuery::TimelinePoint& p = page.points[static_cast<std::size_t>(second) - offsetSeconds];
        p.gap |= view.gap;
        p.hasRun |= h.activeSamples > 0;
        p.hasHold |= h.heldSamples > 0;
        p.inputIncomplete |= !support.inputComplete;
        // One deleted hop marks the whole second, while kept hops in the same second still supply
        // its levels. The flags above include deleted hops.
        if (!view.kept) {
            p.deleted = true;
            return;
        }
        if (h.activeSamples <= 0) return;
        if (h.rawPowerDenominator > 0) {
            p.rawPowerSum += h.rawPowerSum;
            p.rawPowerDenominator += static_cast<double>(h.rawPowerDenominator);
        }
        if (h.tpMax > 0.0) {
            const double db = 20.0 * std::log10(h.tpMax);
            // The first value replaces the field's default instead of being compared with it; mMax
            // and sMax do the same.
            p.tpMaxDb = p.hasTp ? std::max(p.tpMaxDb, db) : db;
            p.hasTp = true;
        }
        if (view.hasM) {
            p.mMax = p.hasM ? std::max(p.mMax, view.m) : view.m;
            p.hasM = true;
        }
        if (view.hasS) {
            p.sMax = p.hasS ? std::max(p.sMax, view.s) : view.s;
            p.hasS = true;
        }
    }

    // Drops the points already filled, so a failed page carries no partial seconds.
    void fail_() {
        page.points.clear();
        page.status = ProgrammeQuery::kPageReadFailed;
    }
};

} // namespace

void ProgrammeQuery::timelineSelected(std::uint64_t offsetSeconds, std::uint64_t count, std::uint64_t revision,
                                      std::uint64_t selectionRevision, const TimelineBasisPin* pin,
                                      TimelinePage& page, TimelineBasis& basis,
                                      std::optional<std::int64_t> origin) const noexcept {
    // Built in locals so that the caller's page and basis are replaced only once the run has
    // ended.
    TimelinePage p;
    TimelineBasis b;
    TimelineRun run{ingester_, selection_, p, b};
    try {
        run.run(offsetSeconds, count, revision, selectionRevision, pin, origin);
    } catch (const std::bad_alloc&) {
        // The function is noexcept, so running out of memory becomes a failed page with no points;
        // the basis keeps what was filled before.
        p.points = {};
        p.status = kPageReadFailed;
    }
    page = std::move(p);
    basis = b;
}

} // namespace kirvo
