/*
 * Turns a range of retained hops into one endpoint row each, plus the peak and RMS of the whole
 * range. endpointsSelected fills a basis from the ingester state, checks revisions, count, pin and
 * offset in that order, then feeds the hops oldest first through a Scan, whose view of each hop
 * pointOf converts to levels. The walk starts before the requested offset because the scan must
 * already have seen a window's earlier hops. Page and basis are built locally and handed over
 * together, so a failed read returns false with the caller's objects untouched.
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

// Position 0 is the oldest retained hop. Any status but OK, or a row count other than one, returns
// false and leaves out unchanged.
bool readRow(const ProgrammeIngester& ingester, std::uint64_t index, std::uint64_t revision, HopRow& out) {
    const Page<HopRow> p = ingester.pageHops(index, 1, revision);
    if (p.status != kPageOk || p.rows.size() != 1) return false;
    out = p.rows.front();
    return true;
}

// Also adds the hop's raw power to the caller's running sums, but only past the two early returns,
// so deleted and inactive hops do not weigh on the page RMS.
ProgrammeQuery::EndpointPoint pointOf(const page_scan::HopView& view, const HopRow& row,
                                      const SupportEligibility& support, double& powerSum, double& denominator) {
    const ProgrammeHopEvent& h = row.event;
    ProgrammeQuery::EndpointPoint p;
    p.ordinal = row.ordinal;
    p.epoch = h.epoch;
    p.sequence = h.sequence;
    p.captureBegin = h.captureBegin;
    p.captureEnd = h.captureEnd;
    p.gap = view.gap;
    p.hasRun = h.activeSamples > 0;
    p.hasHold = h.heldSamples > 0;
    p.inputIncomplete = !support.inputComplete;
    // A deleted hop keeps its identity, gap and run/hold flags, but carries no levels.
    if (!view.kept) {
        p.deleted = true;
        return p;
    }
    if (h.activeSamples <= 0) return p;
    if (view.hasM) {
        p.mEndpoint = view.m;
        p.hasM = true;
    }
    if (view.hasS) {
        p.sEndpoint = view.s;
        p.hasS = true;
    }
    // Zero is kept away from log10. A peak of 0.5 gives about -6.02 dB.
    if (h.tpMax > 0.0) {
        p.tpMaxDb = 20.0 * std::log10(h.tpMax);
        p.hasTp = true;
    }
    // Tells measured silence from a missing peak: the input must be complete and the power zero
    // over a non-empty denominator.
    p.tpZero = h.tpMax == 0.0 && support.inputComplete && h.rawPowerSum == 0.0 && h.rawPowerDenominator > 0;
    if (h.rawPowerDenominator > 0) {
        const double denominatorHop = static_cast<double>(h.rawPowerDenominator);
        p.rmsDb = 10.0 * std::log10(h.rawPowerSum / denominatorHop);
        // Zero power gives minus infinity, so the row has no RMS, yet its denominator still counts
        // and lowers the page RMS.
        p.hasRms = std::isfinite(p.rmsDb);
        powerSum += h.rawPowerSum;
        denominator += denominatorHop;
    }
    return p;
}

} // namespace

bool ProgrammeQuery::endpointsSelected(std::uint64_t offsetHops, std::uint64_t count, std::uint64_t revision,
                                       std::uint64_t selectionRevision, const TimelineBasisPin* pin,
                                       EndpointPage& page, EndpointBasis& basis) const noexcept {
    try {
        const IngesterState state = ingester_.state();
        const double rate = ingester_.envelope().sampleRate;
        const std::uint64_t retained = state.hops.retained;
        EndpointBasis b;
        page_scan::fillBasis(b, state, selection_.revision(), rate);
        b.totalHops = retained;
        b.actualStep = static_cast<std::uint32_t>(ingester_.hopLength());
        // Read ahead of the request checks because the pin comparison needs firstCapture and even
        // a refused request returns the basis.
        if (retained > 0) {
            HopRow oldest, newest;
            if (!readRow(ingester_, 0, state.revision, oldest) ||
                !readRow(ingester_, retained - 1, state.revision, newest))
                return false;
            b.firstCapture = oldest.event.captureBegin;
            b.lastCapture = newest.event.captureEnd;
            b.captureBoundsValid = true;
            b.lastHopOrdinalValid = true;
            b.lastHopOrdinal = newest.ordinal;
        }

        EndpointPage p;
        p.status = kPageNoHops;
        p.revision = state.revision;
        p.selectionRevision = selection_.revision();
        p.totalHops = retained;
        p.firstCapture = b.firstCapture;
        p.lastCapture = b.lastCapture;
        p.sampleRate = rate;
        p.actualStep = b.actualStep;

        const auto finish = [&](std::uint32_t status) {
            p.status = status;
            page = std::move(p);
            basis = b;
            return true;
        };
        if (revision != state.revision || selectionRevision != selection_.revision()) return finish(kPageStale);
        if (count < 1 || count > kMaxPagePoints) return finish(kPageCountOutOfRange);
        // Both cases share one status; basisChanged tells a moved basis from an empty ingester.
        if (retained == 0 || !page_scan::pinMatches(pin, b)) {
            p.basisChanged = !page_scan::pinMatches(pin, b);
            return finish(kPageNoHops);
        }
        if (offsetHops >= retained) return finish(kPageOutOfRange);

        // The offset is below retained here, so the subtraction cannot wrap. With 100 retained,
        // offset 90 and count 20, stop is 100.
        const std::uint64_t stop = offsetHops + std::min(count, retained - offsetHops);
        page_scan::Scan scan(selection_, static_cast<double>(ingester_.hopLength()), state.hops.evicted);
        double powerSum = 0.0, denominator = 0.0;
        p.rows.reserve(static_cast<std::size_t>(std::min(count, stop - offsetHops)));
        // Offset 100 starts at 71, making hop 100 the 30th visit, which a short-term value
        // requires; offset 10 starts at 0.
        for (std::uint64_t index = offsetHops >= kLeadHops ? offsetHops - kLeadHops : 0; index < stop;) {
            const std::uint64_t want = std::min<std::uint64_t>(kMaxPageRows, stop - index);
            const Page<HopRow> hops = ingester_.pageHops(index, want, revision);
            const Page<SupportEligibility> support = ingester_.pageSupport(index, want, revision);
            // Rows are paired by position, so the sizes must agree. An empty page would leave
            // index where it is and the loop would not end.
            if (hops.status != kPageOk || support.status != kPageOk || hops.rows.size() != support.rows.size() ||
                hops.rows.empty())
                return false;
            for (std::size_t i = 0; i < hops.rows.size() && p.rows.size() < count; ++i, ++index) {
                const page_scan::HopView view = scan.visit(index, hops.rows[i], support.rows[i]);
                if (index < offsetHops) continue;
                p.rows.push_back(pointOf(view, hops.rows[i], support.rows[i], powerSum, denominator));
            }
            if (p.rows.size() >= count) break;
        }
        for (const EndpointPoint& row : p.rows)
            if (row.hasTp) p.tpMaxDb = std::max(p.tpMaxDb, row.tpMaxDb);
        // Power is summed before the logarithm, not averaged in dB: sums 100 and 0 over
        // denominators of 100 each give 0.5, about -3.01 dB.
        if (powerSum > 0.0 && denominator > 0.0) p.rmsDb = 10.0 * std::log10(powerSum / denominator);
        return finish(kPageFilled);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace kirvo
