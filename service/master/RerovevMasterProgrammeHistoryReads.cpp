// The master programme's row readers: the newest hops, and hops, mappings, losses and boundaries
// after a cursor, over the archived segments and the live ingester in one ordinal space.

#include "master/RerovevMasterProgramme.h"

#include <algorithm>
#include <utility>

namespace kirvo {

namespace {

using Programme = RerovevMasterProgramme;
using Segment = RerovevMasterProgramme::ArchivedSegment;
using HistoryState = RerovevMasterProgramme::HistoryState;

/// Where each row kind lives in a segment, in the history state and in the live ingester.
template <typename Row>
struct Kind;

// Hops are counted and paged through the programme and not straight from the ingester, because an
// active heal hides some of them.
template <>
struct Kind<HopRow> {
    static const std::vector<HopRow>& rows(const Segment& s) { return s.hops; }
    static std::uint64_t trimmed(const Segment& s) { return s.hopTrimmed; }
    static std::uint64_t retained(const HistoryState& h) { return h.retainedHops; }
    static std::uint64_t evicted(const HistoryState& h) { return h.evictedHops; }
    static std::uint64_t live(const Programme& p, const IngesterState& s) { return p.liveRetainedHops(s); }
    static Page<HopRow> page(const Programme& p, std::uint64_t offset, std::uint64_t count, std::uint64_t epoch) {
        return p.liveHops(offset, count, epoch);
    }
};

/// The kinds that the live ingester pages directly (a heal never touches them).
template <typename Row, auto Rows, auto Trimmed, auto Retained, auto Evicted, auto Ring, auto PageOf>
struct IngesterKind {
    static const std::vector<Row>& rows(const Segment& s) { return s.*Rows; }
    static std::uint64_t trimmed(const Segment& s) { return s.*Trimmed; }
    static std::uint64_t retained(const HistoryState& h) { return h.*Retained; }
    static std::uint64_t evicted(const HistoryState& h) { return h.*Evicted; }
    static std::uint64_t live(const Programme&, const IngesterState& s) { return (s.*Ring).retained; }
    static Page<Row> page(const Programme& p, std::uint64_t offset, std::uint64_t count, std::uint64_t epoch) {
        // Dereferences the ingester, so this may be called only while one exists. liveRows reports
        // a count of 0 without one, and the readers page live rows only when the count is above 0.
        return ((*p.ingester).*PageOf)(offset, count, epoch);
    }
};

template <>
struct Kind<NormalMappingRow>
    : IngesterKind<NormalMappingRow, &Segment::mappings, &Segment::mappingTrimmed, &HistoryState::retainedMappings,
                   &HistoryState::evictedMappings, &IngesterState::mappings, &ProgrammeIngester::pageMappings> {};

template <>
struct Kind<LossSlot>
    : IngesterKind<LossSlot, &Segment::losses, &Segment::lossTrimmed, &HistoryState::retainedLosses,
                   &HistoryState::evictedLosses, &IngesterState::losses, &ProgrammeIngester::pageLosses> {};

template <>
struct Kind<BoundaryRow>
    : IngesterKind<BoundaryRow, &Segment::boundaries, &Segment::boundaryTrimmed, &HistoryState::retainedBoundaries,
                   &HistoryState::evictedBoundaries, &IngesterState::boundaries, &ProgrammeIngester::pageBoundaries> {};

/// The live rows of one kind as one read sees them: their count and the ingester revision that
/// every page of the read is pinned to.
struct LiveRows {
    std::uint64_t count = 0;
    std::uint64_t epoch = 0;
};

// Count and epoch are taken together at the start of a read. If the ingester moves on afterwards,
// a page pinned to the old epoch is refused rather than mixed in.
template <typename Row>
LiveRows liveRows(const Programme& p) {
    if (!p.ingester) return {};
    return {Kind<Row>::live(p, p.ingester->state()), p.ingester->revision()};
}

template <typename Row>
typename Programme::RowPage<Row>::Row archivedRow(const Segment& s, const Row& row) {
    // A row's own ordinal counts from the start of its segment: own ordinal 7 in a segment with
    // base 140 becomes programme ordinal 147.
    return {s.base + rowLastOrdinal(row), s.generation, s.sampleRate, row};
}

template <typename Row>
typename Programme::RowPage<Row>::Row liveRow(const Programme& p, const Row& row) {
    // Live rows use ordinalBase, which archiveHistory has raised past the segments before them, so
    // they sort after the archived rows.
    return {p.ordinalBase + rowLastOrdinal(row), p.view.generation, p.sampleRate, row};
}

/// The programme ordinal of the live row at `offset`, read as a one-row page.
template <typename Row>
bool liveOrdinalAt(const Programme& p, const LiveRows& live, std::uint64_t offset, std::uint64_t& ordinal) {
    const Page<Row> one = Kind<Row>::page(p, offset, 1, live.epoch);
    if (one.status != kPageOk || one.rows.empty()) return false;
    ordinal = p.ordinalBase + rowLastOrdinal(one.rows.front());
    return true;
}

// Collects up to `limit` rows with an ordinal above `after`, oldest first, from the archive and
// then from the live ingester. Without a cursor it starts at the oldest held row. On false `out`
// is untouched, since the page is built locally and moved out at the end.
template <typename Row>
bool rowsAfter(const Programme& p, std::optional<std::uint64_t> after, std::uint64_t limit,
               Programme::RowPage<Row>& out) {
    using K = Kind<Row>;
    // With neither ingester nor archive there is no history to read, which is a failure. A history
    // that merely holds no row of this kind succeeds below with an empty page.
    if (limit < 1 || limit > Programme::kMaxRowsAfter || (!p.ingester && p.archive.empty())) return false;
    typename Programme::RowPage<Row> page;
    page.state = p.historyState();
    const std::uint64_t evicted = K::evicted(page.state);
    if (K::retained(page.state) == 0) {
        // With no row held there is no oldest ordinal to compare with, so a cursor counts as
        // evicted as soon as a row of this kind has been.
        page.cursorEvicted = after.has_value() && evicted != 0;
        out = std::move(page);
        return true;
    }
    const LiveRows live = liveRows<Row>(p);

    // Segments are stored oldest first, so the first untrimmed row found is the oldest one. The
    // live ingester is asked only if the archive holds none.
    std::optional<std::uint64_t> oldest;
    for (const Segment& s : p.archive) {
        if (K::trimmed(s) < K::rows(s).size()) {
            oldest = s.base + rowLastOrdinal(K::rows(s)[K::trimmed(s)]);
            break;
        }
    }
    if (!oldest && live.count > 0) {
        std::uint64_t ordinal = 0;
        if (!liveOrdinalAt<Row>(p, live, 0, ordinal)) return false;
        oldest = ordinal;
    }
    // Tells the reader that rows after its cursor may be gone: with the oldest held row at 51, a
    // cursor at 40 is flagged once rows have been evicted. Without evictions a low cursor has
    // missed nothing.
    page.cursorEvicted = oldest && after && evicted != 0 && *after < *oldest;

    page.rows.reserve(static_cast<std::size_t>(limit));
    for (const Segment& s : p.archive) {
        if (page.rows.size() >= limit) break;
        const std::vector<Row>& rows = K::rows(s);
        // Starts behind the trimmed rows. A cursor below the segment's base keeps this start, as
        // the whole segment lies after it. Otherwise the search uses the cursor relative to the
        // base, 147 - 140 = 7, and the check before it keeps that subtraction from wrapping.
        auto from = rows.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(K::trimmed(s), rows.size()));
        // Ordinals of held rows rise strictly, so the first row after the cursor is a binary search.
        if (after && *after >= s.base)
            from = std::upper_bound(from, rows.end(), *after - s.base,
                                    [](std::uint64_t own, const Row& r) { return own < rowLastOrdinal(r); });
        for (; from != rows.end() && page.rows.size() < limit; ++from) page.rows.push_back(archivedRow(s, *from));
    }

    if (p.ingester && page.rows.size() < limit && live.count > 0) {
        std::uint64_t offset = 0;
        if (after) {
            std::uint64_t hi = live.count;
            // Binary search for the first live row after the cursor, where each probe reads a
            // one-row page. About 10 probes settle 1000 live rows. If no row lies after the
            // cursor, `offset` ends at live.count and nothing is read.
            while (offset < hi) {
                const std::uint64_t mid = offset + (hi - offset) / 2;
                std::uint64_t ordinal = 0;
                if (!liveOrdinalAt<Row>(p, live, mid, ordinal)) return false;
                if (ordinal > *after)
                    hi = mid;
                else
                    offset = mid + 1;
            }
        }
        if (offset < live.count) {
            // The live part fills just the room that the archived rows left under `limit`.
            const std::uint64_t wanted = std::min<std::uint64_t>(live.count - offset, limit - page.rows.size());
            const Page<Row> rows = K::page(p, offset, wanted, live.epoch);
            if (rows.status != kPageOk) return false;
            for (const Row& r : rows.rows) page.rows.push_back(liveRow(p, r));
        }
    }
    out = std::move(page);
    return true;
}

} // namespace

// Gives the newest `count` held hops, oldest first, or fewer if fewer are held. Live hops are
// counted first and older segments fill the rest: for 100 hops with 30 live and segments of 50
// (newest) and 40, it takes 30, 50 and the last 20 of the older one.
bool RerovevMasterProgramme::recentHops(std::uint64_t count, HistoryPage& page) const {
    if (count < 1 || count > kMaxRecentHops || (!ingester && archive.empty())) return false;
    HistoryPage out;
    out.state = historyState();
    const LiveRows live = liveRows<HopRow>(*this);
    const std::uint64_t fromLive = std::min(live.count, count);

    // How many of the newest held hops each archived segment gives, newest segment first.
    std::vector<std::pair<const ArchivedSegment*, std::uint64_t>> taken;
    std::uint64_t wanted = count - fromLive;
    for (auto s = archive.rbegin(); s != archive.rend() && wanted > 0; ++s) {
        // The inner minimum keeps the difference from wrapping below zero.
        const std::uint64_t held = s->hops.size() - std::min<std::uint64_t>(s->hopTrimmed, s->hops.size());
        const std::uint64_t take = std::min(held, wanted);
        if (take == 0) continue;
        taken.emplace_back(&*s, take);
        wanted -= take;
    }
    // `wanted` is now what could not be found, so this is the exact number of rows to come.
    out.rows.reserve(static_cast<std::size_t>(count - wanted));
    // The segments were noted newest first; walking them backwards restores rising ordinals.
    for (auto t = taken.rbegin(); t != taken.rend(); ++t) {
        const ArchivedSegment& s = *t->first;
        // Trimmed rows sit at the front and `take` did not exceed the untrimmed count, so counting
        // back from the end cannot reach them.
        for (auto h = s.hops.end() - static_cast<std::ptrdiff_t>(t->second); h != s.hops.end(); ++h)
            out.rows.push_back(archivedRow(s, *h));
    }
    if (ingester && fromLive > 0) {
        const Page<HopRow> rows = liveHops(live.count - fromLive, fromLive, live.epoch);
        // A short live page would leave a hole at the newest end, so the whole read fails and
        // `page` keeps its old content.
        if (rows.status != kPageOk || rows.rows.size() != fromLive) return false;
        for (const HopRow& h : rows.rows) out.rows.push_back(liveRow(*this, h));
    }
    page = std::move(out);
    return true;
}

// The ordinal of the last row returned serves as the next cursor, since rows at or before the
// cursor are left out. The row type of `page` decides which Kind rowsAfter works with.
bool RerovevMasterProgramme::historyAfter(std::optional<std::uint64_t> after, std::uint64_t limit,
                                          HistoryPage& page) const {
    return rowsAfter(*this, after, limit, page);
}

bool RerovevMasterProgramme::mappingsAfter(std::optional<std::uint64_t> after, std::uint64_t limit,
                                           MappingPage& page) const {
    return rowsAfter(*this, after, limit, page);
}

bool RerovevMasterProgramme::lossesAfter(std::optional<std::uint64_t> after, std::uint64_t limit,
                                         EventPage<LossSlot>& page) const {
    return rowsAfter(*this, after, limit, page);
}

// An empty page with true means that no boundary lies after the cursor; cursorEvicted tells
// whether older ones may have been lost.
bool RerovevMasterProgramme::boundariesAfter(std::optional<std::uint64_t> after, std::uint64_t limit,
                                             EventPage<BoundaryRow>& page) const {
    return rowsAfter(*this, after, limit, page);
}

} // namespace kirvo
