// The master programme's 100 ms timelines: one row per hop, read from the live ingester or from an
// archived segment, with the hop's readings, its host clock and its programme span.

#include "master/RerovevMasterProgramme.h"

#include "limits/CoreLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo {

namespace {

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

/// Loudness of a window's energy, minus infinity when the window or the value is empty.
double windowLoudness(double energy, std::int64_t begin, std::int64_t end) noexcept {
    if (end <= begin || !(energy > 0.0)) return -std::numeric_limits<double>::infinity();
    // Mean energy per frame: an energy of 480 over 4800 frames is 0.1, which gives -10 - 0.691 =
    // -10.691.
    const double mean = energy / static_cast<double>(end - begin);
    if (!(mean > 0.0)) return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(mean) - 0.691;
}

} // namespace

// run is the number of contiguous hops ending at this one, capped at kFullRun. Readings whose
// window would reach across a break keep the row's defaults.
RerovevMasterTimeline::Row RerovevMasterProgramme::shortTimelineReading(const ProgrammeHopEvent& hop,
                                                                        std::uint64_t run) noexcept {
    RerovevMasterTimeline::Row row{};
    // Four hops of 100 ms make up the 400 ms momentary window.
    if (run >= 4 && hop.mFullSupport)
        row.mMax = static_cast<float>(windowLoudness(hop.mEnergyEnd, hop.mSupportBegin, hop.mSupportEnd));
    if (run >= kFullRun && hop.sFullSupport) {
        row.sMax = static_cast<float>(windowLoudness(hop.sEnergyEnd, hop.sSupportBegin, hop.sSupportEnd));
        // A silent window leaves sMin at its default, so minus infinity does not become the
        // minimum.
        if (std::isfinite(row.sMax)) row.sMin = row.sMax;
    }
    // The peak is a linear amplitude, hence the factor 20: 0.5 becomes about -6.02 dB. The mean
    // power below takes 10.
    if (hop.tpMax > 0.0) row.tp = static_cast<float>(20.0 * std::log10(hop.tpMax));
    if (hop.rawPowerSum > 0.0 && hop.rawPowerDenominator > 0)
        row.rms = static_cast<float>(10.0 * std::log10(hop.rawPowerSum / static_cast<double>(hop.rawPowerDenominator)));
    return row;
}

bool RerovevMasterProgramme::liveShortTimeline(std::optional<std::uint64_t> after, std::uint64_t limit,
                                               RerovevMasterTimeline::Page& page, Spans& spans, double& rate,
                                               bool all) const {
    if (limit < 1 || limit > kMaxShortPageRows || !ingester || !limits::isSupportedSampleRate(sampleRate)) return false;
    const IngesterState state = ingester->state();
    const std::uint64_t retained = liveRetainedHops(state), evicted = liveEvictedHops(state);
    const std::uint64_t epoch = ingester->revision();
    // Rows are numbered from the start of the measurement, evicted hops included, so a reader's
    // cursor stays good as old hops drop out. With 1000 evicted and 500 retained, total is 1500
    // and the oldest readable row is 1000.
    page.total = evicted + retained;
    page.retained = all ? retained : std::min(retained, kLiveShortWindow);
    page.hasPartial = false;
    // Revision 0 is reported as 1, so a filled page never carries 0.
    page.revision = epoch == 0 ? 1 : epoch;
    const std::uint64_t first = page.total - page.retained;
    page.cursorEvicted = page.total != page.retained && RerovevMasterTimeline::cursorEvictedBefore(first, after);
    rate = sampleRate;

    std::uint64_t m = RerovevMasterTimeline::firstRowAfter(first, after);
    // No new rows is a success: the page has its totals and an empty row list.
    if (m >= page.total) return true;
    // Reads some earlier hops so that run is known at the first row returned. It cannot reach past
    // the oldest retained hop: with m at 1002 and 1000 evicted, at most two are read.
    const std::uint64_t leadIn = std::min<std::uint64_t>(activeHeal ? kShortLeadIn : 1, m - evicted);
    const std::uint64_t count = std::min(limit, page.total - m) + leadIn;
    // liveHops counts from the oldest retained hop, hence the subtraction of evicted. A short read
    // fails the call, because the rows would no longer line up with m.
    const Page<HopRow> hops = liveHops(m - evicted - leadIn, count, epoch);
    if (hops.status != kPageOk || hops.rows.size() != count) return false;

    const std::int64_t hopLength = ingester->hopLength();
    std::uint64_t run = 0;
    for (std::size_t i = 0; i < hops.rows.size(); ++i) {
        const ProgrammeHopEvent& hop = hops.rows[i].event;
        const bool continues = i > 0 && contiguousHops(hops.rows[i - 1].event, hop);
        run = continues ? std::min(run + 1, kFullRun) : 1;
        // Lead-in hops have done their work by extending run and are not returned.
        if (i < leadIn) continue;
        if (hop.programmeBegin >= hop.programmeEnd) return false;
        // Without a heal the full run is passed, so the hop's own support flags alone decide which
        // readings are filled.
        RerovevMasterTimeline::Row row = shortTimelineReading(hop, activeHeal ? run : kFullRun);
        if (journal) row.clock = hostClock(*journal, hop);
        row.clock.sampleRate = sampleRate;
        if (!activeHeal && i > 0 && !continues) row.clock.marks |= kHostClockMarkBreak;
        if (activeHeal) {
            // Healed rows are laid end to end, whatever their own programme positions.
            if (hopLength <= 0 || m >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / hopLength))
                return false;
            const std::int64_t begin = static_cast<std::int64_t>(m) * hopLength;
            spans.emplace_back(begin, begin + hopLength);
        } else {
            spans.emplace_back(hop.programmeBegin, hop.programmeEnd);
        }
        page.rows.emplace_back(m, row);
        ++m;
    }
    return true;
}

// Pages through one archived segment, found by its exact base; the binary search needs the archive
// sorted by base. Rows are numbered within the segment, not across the measurement. A false result
// can leave rows already added to page and spans, so callers must check it.
bool RerovevMasterProgramme::archivedShortTimeline(std::uint64_t base, std::optional<std::uint64_t> after,
                                                   std::uint64_t limit, RerovevMasterTimeline::Page& page, Spans& spans,
                                                   double& rate, std::int32_t& generation) const {
    if (limit < 1 || limit > kMaxShortPageRows) return false;
    const auto segment = std::lower_bound(archive.begin(), archive.end(), base,
                                          [](const ArchivedSegment& s, std::uint64_t b) { return s.base < b; });
    if (segment == archive.end() || segment->base != base) return false;
    const std::vector<HopRow>& hops = segment->hops;
    // The first k hops are trimmed: they still count in total and in the row numbers but are not
    // read.
    const std::uint64_t n = hops.size(), k = segment->hopTrimmed;
    if (k >= n) return false;
    page.total = n;
    page.retained = n - k;
    page.hasPartial = false;
    page.revision = historyRevision;
    page.cursorEvicted = RerovevMasterTimeline::cursorEvictedBefore(k, after);
    rate = segment->sampleRate;
    generation = segment->generation;

    const std::uint64_t e = RerovevMasterTimeline::firstRowAfter(k, after);
    if (e >= n) return true;
    // The lead-in stops at the first untrimmed hop. With k at 100 and e at 102, reading starts no
    // earlier than 100.
    const std::uint64_t from = e - std::min<std::uint64_t>(e - k, kShortLeadIn);
    // Taking the smaller of the two before adding keeps end at or below n.
    const std::uint64_t end = e + std::min(n - e, limit);
    std::uint64_t run = 0;
    for (std::uint64_t p = from; p < end; ++p) {
        const ProgrammeHopEvent& hop = hops[p].event;
        // Hop k never continues a run, as its predecessor is trimmed, so run starts again at 1
        // there.
        const bool continues = p > k && contiguousHops(hops[p - 1].event, hop);
        run = continues ? std::min(run + 1, kFullRun) : 1;
        if (p < e) continue;
        if (hop.programmeBegin >= hop.programmeEnd) return false;
        // The counted run is passed in every case here, so rows soon after a break lack momentary
        // or short-term values.
        RerovevMasterTimeline::Row row = shortTimelineReading(hop, run);
        row.clock = hostClock(segment->spans, hop);
        row.clock.sampleRate = segment->sampleRate;
        // Marks a break between neighbouring hops even where the spans show none. The first
        // untrimmed hop is left out, having no readable neighbour to compare with.
        if (p > k && !continues) row.clock.marks |= kHostClockMarkBreak;
        page.rows.emplace_back(p, row);
        spans.emplace_back(hop.programmeBegin, hop.programmeEnd);
    }
    return true;
}

} // namespace kirvo
