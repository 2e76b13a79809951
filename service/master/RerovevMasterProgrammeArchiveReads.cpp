// The archive's inventory and the viewport: which archived segments (and live hops) hold rows, and
// which of their hops the host transport played inside a window of seconds.

#include "master/RerovevMasterProgramme.h"

#include <algorithm>
#include <cmath>

namespace kirvo {

namespace {

using Programme = RerovevMasterProgramme;

/// The capture range of a span that a window of seconds covers, widened by one hop on each side;
/// none when the span does not take part in the clock asked for or the range is empty.
struct CaptureRange {
    long double begin = 0;
    long double end = 0;
};

std::optional<CaptureRange> windowInSpan(const ProgrammeTransportSpan& span, double rate, double windowBegin,
                                         double windowEnd, bool daw) noexcept {
    if (span.gap || !span.playing || !span.hasHostSample) return std::nullopt;
    const bool timecode = span.frameRateBase > 0 && span.hasEditOrigin;
    const bool finiteOrigin = timecode && std::isfinite(span.editOriginSeconds);
    if (daw == finiteOrigin) return std::nullopt; // a span serves exactly one of the two clocks
    const long double origin = daw ? 0.0L : static_cast<long double>(span.editOriginSeconds);
    const long double r = rate, hop = std::lround(rate / 10.0);
    CaptureRange range;
    range.end = std::min<long double>(span.captureBegin + r * (windowEnd - origin) - span.hostSampleBegin + hop,
                                      span.captureEnd);
    range.begin = std::max<long double>(r * (windowBegin - origin) - span.hostSampleBegin + span.captureBegin - hop,
                                        span.captureBegin + 1);
    if (range.end < range.begin) return std::nullopt;
    return range;
}

bool whollyInSpan(const ProgrammeHopEvent& hop, const ProgrammeTransportSpan& span) noexcept {
    return hop.programmeBegin < hop.programmeEnd &&
           hop.captureEnd - (hop.programmeEnd - hop.programmeBegin) >= span.captureBegin;
}

enum class Chosen { None, Found, Failed };

/// The hops (of `count`, read through `hopAt(i, hop)`, ordered by captureEnd) that end inside the
/// range and, from the first one lying wholly in the span on, until the last that ends in it.
template <typename HopAt>
Chosen chooseHops(std::uint64_t count, const CaptureRange& range, const ProgrammeTransportSpan& span, HopAt hopAt,
                  std::uint64_t& first, std::uint64_t& end) {
    // First index whose captureEnd passes `pass`.
    const auto firstWhere = [&](auto pass, std::uint64_t& at) {
        std::uint64_t lo = 0, hi = count;
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            ProgrammeHopEvent hop{};
            if (!hopAt(mid, hop)) return false;
            if (pass(static_cast<long double>(hop.captureEnd)))
                hi = mid;
            else
                lo = mid + 1;
        }
        at = lo;
        return true;
    };
    std::uint64_t lo = 0, hi = 0;
    if (!firstWhere([&](long double e) { return e >= range.begin; }, lo) ||
        !firstWhere([&](long double e) { return e > range.end; }, hi))
        return Chosen::Failed;
    for (; lo < hi; ++lo) {
        ProgrammeHopEvent hop{};
        if (!hopAt(lo, hop)) return Chosen::Failed;
        if (whollyInSpan(hop, span)) break;
    }
    if (lo >= hi) return Chosen::None;
    first = lo;
    end = hi;
    return Chosen::Found;
}

/// Merges a range into the last one of its segment when they touch; false at the 129th range.
bool addRange(std::vector<Programme::ArchivedShortRange>& ranges, const Programme::ArchivedShortRange& range) {
    if (!ranges.empty()) {
        Programme::ArchivedShortRange& last = ranges.back();
        if (last.base == range.base && last.live == range.live && last.end >= range.first) {
            last.end = std::max(last.end, range.end);
            return true;
        }
    }
    if (ranges.size() >= Programme::kMaxViewportRanges) return false;
    ranges.push_back(range);
    return true;
}

} // namespace

bool RerovevMasterProgramme::archivedShortInventory(std::optional<std::uint64_t> after, std::uint64_t limit,
                                                    std::vector<ArchivedShortInfo>& infos, bool& more) const {
    if (limit < 1 || limit > kMaxInventoryEntries) return false;
    more = false;
    auto s = archive.begin();
    if (after)
        s = std::upper_bound(archive.begin(), archive.end(), *after,
                             [](std::uint64_t base, const ArchivedSegment& seg) { return base < seg.base; });
    std::uint64_t listed = 0;
    for (; s != archive.end(); ++s) {
        if (s->hopTrimmed >= s->hops.size()) continue;
        if (listed == limit) {
            more = true;
            break;
        }
        ArchivedShortInfo info;
        info.base = s->base;
        info.generation = s->generation;
        info.sampleRate = s->sampleRate;
        info.first = s->hopTrimmed;
        info.total = s->hops.size();
        info.firstClock = hostClock(s->spans, s->hops[s->hopTrimmed].event);
        info.firstClock.sampleRate = s->sampleRate;
        info.lastClock = hostClock(s->spans, s->hops.back().event);
        info.lastClock.sampleRate = s->sampleRate;
        infos.push_back(info);
        ++listed;
    }
    return true;
}

bool RerovevMasterProgramme::archivedShortViewport(double windowBegin, double windowEnd, bool daw,
                                                   std::vector<ArchivedShortRange>& ranges, bool all) const {
    for (const ArchivedSegment& s : archive) {
        if (s.hopTrimmed >= s.hops.size()) continue;
        if (all && s.transportIncomplete) return false;
        const std::uint64_t k = s.hopTrimmed;
        const auto hopAt = [&](std::uint64_t i, ProgrammeHopEvent& hop) {
            hop = s.hops[k + i].event;
            return true;
        };
        for (const ProgrammeTransportSpan& span : s.spans) {
            const auto range = windowInSpan(span, s.sampleRate, windowBegin, windowEnd, daw);
            std::uint64_t first = 0, end = 0;
            if (!range || chooseHops(s.hops.size() - k, *range, span, hopAt, first, end) != Chosen::Found) continue;
            if (!addRange(ranges, {s.base, s.generation, s.sampleRate, first + k, end + k, false})) return false;
        }
    }
    if (!all || !ingester || !journal) return true;
    if (!journal->complete()) return false;
    const IngesterState state = ingester->state();
    const std::uint64_t retained = liveRetainedHops(state), evicted = liveEvictedHops(state);
    if (retained == 0 || journal->size() == 0) return true;
    const std::uint64_t epoch = ingester->revision();
    const auto hopAt = [&](std::uint64_t i, ProgrammeHopEvent& hop) {
        const Page<HopRow> one = liveHops(i, 1, epoch);
        if (one.status != kPageOk || one.rows.empty()) return false;
        hop = one.rows.front().event;
        return true;
    };
    for (std::size_t i = 0; i < journal->size(); ++i) {
        const ProgrammeTransportSpan& span = journal->at(i);
        const auto range = windowInSpan(span, sampleRate, windowBegin, windowEnd, daw);
        if (!range) continue;
        std::uint64_t first = 0, end = 0;
        const Chosen chosen = chooseHops(retained, *range, span, hopAt, first, end);
        if (chosen == Chosen::Failed) return false;
        if (chosen == Chosen::None) continue;
        if (!addRange(ranges, {0, view.generation, sampleRate, first + evicted, end + evicted, true})) return false;
    }
    return true;
}

} // namespace kirvo
