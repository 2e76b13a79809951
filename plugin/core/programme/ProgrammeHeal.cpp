/*
 * Works out which retained hops lie wholly inside a timeline window and builds a selection that
 * drops the others, leaving the caller's selection as it was. planProgrammeHeal wraps plan, which
 * checks the pins, pages through the ingester's hops, classifies each against the transport
 * journal and gathers those to drop into ranges on a copy of the selection. The copy's checkpoint
 * then gets the heal fields and is restored into a query that measures it. Pages and evidence are
 * read against the pinned ingester revision, so a changed ingester ends the plan as stale. The
 * caller's plan is written last.
 */
#include "programme/ProgrammeHeal.h"

#include "limits/CoreLimits.h"
#include "programme/ProgrammeIngester.h"
#include "programme/ProgrammeTransportJournal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace kirvo {
namespace {

// Indexed directly by status, so the order must follow the values of ProgrammeHealPlanStatus:
// status 8 gives "ClockWrapAmbiguous".
constexpr std::array<const char*, 16> kStatusWords = {
    "Ok",           "StaleIdentity",     "InvalidRate",       "InvalidWindow",
    "NoHistory",    "TransportIncomplete", "MissingClock",    "ChangedFormat",
    "ClockWrapAmbiguous", "PartialHop",  "PageReadFailed",    "CapacityExhausted",
    "RevisionExhausted", "AllocationFailed", "QueryFailed",   "NoOverlap",
};

constexpr std::uint64_t kPlanPageHops = 256;
constexpr std::uint64_t kPlanQueryRanges = 4096;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Extended precision keeps frame boundaries exact for a day of audio at any rate.
using Ext = long double;
// Added before rounding down, so a position that arithmetic leaves a hair below a whole frame
// still counts as that frame.
constexpr Ext kFrameEpsilon = 1e-9L;
constexpr Ext kMaxFrame = static_cast<Ext>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kSecondsPerDay = 86400;

// Timecode windows divide in extended precision. Native-clock windows start from the
// single-precision rate and are held to 1 to 120, the cap validNative also uses for its limit:
// base 255 counts as 120.
Ext frameRateOf(const ProgrammeHealWindow& w) noexcept {
    if (w.nativeClock) {
        const Ext r = static_cast<Ext>(programmeHealWindowRate(w));
        return std::max<Ext>(1.0L, std::min<Ext>(120.0L, r));
    }
    return w.pulldown ? static_cast<Ext>(w.base) / 1.001L : static_cast<Ext>(w.base);
}

// Frames of one timecode day; drop-frame counting skips 2 (or 4) frame numbers in 9 of every 10 minutes.
Ext framesPerDay(const ProgrammeHealWindow& w) noexcept {
    // At base 30 a day has 2,592,000 frame numbers; drop-frame removes 2 in 9 minutes of each of
    // 144 ten-minute blocks, 2,592 in all, leaving 2,589,408.
    std::uint64_t f = static_cast<std::uint64_t>(w.base) * kSecondsPerDay;
    if (w.drop && w.base == 30) f -= 2592;
    if (w.drop && w.base == 60) f -= 5184;
    return static_cast<Ext>(f);
}

// Only classes that make the whole plan impossible become a failure. Outside and partial hops fall
// to the default, since plan simply drops them.
std::uint32_t classStatus(std::uint8_t c) noexcept {
    switch (c) {
    case kHealHopClockMissing: return kHealMissingClock;
    case kHealHopRateChanged: return kHealChangedFormat;
    case kHealHopTimecodeWrap: return kHealClockWrapAmbiguous;
    case kHealHopInvalid: return kHealInvalidWindow;
    default: return kHealOk;
    }
}

std::uint32_t dropStatus(std::uint32_t r) noexcept {
    switch (r) {
    case kSelectionOk: return kHealOk;
    case kSelectionTooManyRanges: return kHealCapacityExhausted;
    case kSelectionRevisionExhausted: return kHealRevisionExhausted;
    case kSelectionAllocationFailure: return kHealAllocationFailed;
    default: return kHealPageReadFailed;
    }
}

// The open run of hops to drop: from the first such ordinal to just after the latest.
struct DropRun {
    bool open = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    void add(std::uint64_t ordinal) noexcept {
        if (!open) first = ordinal;
        open = true;
        last = ordinal;
    }
    // Applies the run as one half-open range and clears it. With no run open it does nothing, so
    // plan can call it before each hop it keeps.
    std::uint32_t close(Selection& selection) noexcept {
        if (!open) return kHealOk;
        open = false;
        // last + 1 would wrap to 0 at the highest ordinal, so this must be tested before the range
        // is built.
        if (last == kMaxU64) return kHealRevisionExhausted;
        return dropStatus(selection.drop({first, last + 1}));
    }
};

std::uint32_t plan(const ProgrammeIngester& ingester, const ProgrammeTransportJournal& journal,
                   const Selection& selection, const ProgrammeHealPlanPins& pins, const ProgrammeHealWindow& window,
                   ProgrammeHealPlan& out, double coordinateOffset) {
    const SourceEnvelope& env = ingester.envelope();
    // An empty source id or generation 0 never matches, so default-constructed pins are refused as
    // stale.
    if (pins.sourceId.empty() || pins.sourceId != env.sourceId || pins.producerGeneration == 0 ||
        pins.producerGeneration != env.producerGeneration || ingester.revision() != pins.ingesterRevision ||
        selection.revision() != pins.selectionRevision)
        return kHealStaleIdentity;
    const double rate = env.sampleRate;
    if (!limits::isSupportedSampleRate(rate)) return kHealInvalidRate;
    if (!validProgrammeHealWindow(window)) return kHealInvalidWindow;
    // With spans evicted or a gap recorded, some hops could no longer be placed on the timeline,
    // so the plan stops before reading any.
    if (journal.spansEvicted() || journal.gapRecorded()) return kHealTransportIncomplete;
    const std::uint64_t retained = ingester.state().hops.retained;
    if (retained == 0) return kHealNoHistory;

    Selection healed = selection;
    // Each hop kept so far ends up in exactly one of the two new counts, so existingKept equals
    // newKept + newDropped after the loop.
    std::uint64_t existingKept = 0, newKept = 0, newDropped = 0;
    DropRun run;
    for (std::uint64_t offset = 0; offset < retained;) {
        const Page<HopRow> page = ingester.pageHops(offset, kPlanPageHops, pins.ingesterRevision);
        if (page.status == kPageRevisionMismatch) return kHealStaleIdentity;
        if (page.status == kPageAllocationFailure) return kHealAllocationFailed;
        // An empty page must fail here: offset would not advance and the loop would not end.
        if (page.status != kPageOk || page.rows.empty()) return kHealPageReadFailed;
        for (const HopRow& row : page.rows) {
            const bool kept = selection.kept(row.ordinal);
            existingKept += kept ? 1 : 0;
            const std::uint8_t c = classifyProgrammeHealHop(journal, row.event.captureBegin, row.event.captureEnd,
                                                            rate, window, coordinateOffset);
            // Classified even when the selection has already dropped the hop, so one hop without a
            // usable clock fails the plan whether or not it is kept.
            if (const std::uint32_t s = classStatus(c); s != kHealOk) return s;
            if (kept && c == kHealHopInside) {
                newKept += 1;
                if (const std::uint32_t s = run.close(healed); s != kHealOk) return s;
            } else {
                // Hops dropped earlier join the run too, which keeps the ranges few. Dropping 10,
                // 11 and 13 before a kept 14 gives the single range 10 to 14, exclusive, which
                // also covers ordinal 12.
                run.add(row.ordinal);
                newDropped += kept ? 1 : 0;
            }
        }
        offset += page.rows.size();
    }
    // Hops to drop at the end of the history have no kept hop after them to close their run.
    if (const std::uint32_t s = run.close(healed); s != kHealOk) return s;

    std::string error;
    const std::unique_ptr<ProgrammeQuery> query = ProgrammeQuery::make(ingester, {kPlanQueryRanges}, &error);
    if (!query) return error == ProgrammeQuery::kErrorAllocation ? kHealAllocationFailed : kHealQueryFailed;

    Selection::Checkpoint cp = healed.checkpoint();
    // The restriction is the full set of deleted ranges, those from before the heal included, so
    // it has to be taken after the last run is closed.
    cp.healRestriction = cp.deleted;
    cp.healMode = 1;
    cp.healRestrictionActive = true;
    cp.healWindow = window;
    const bool sameHeal = healed.healMode() == 1 && healed.healRestrictionActive() && healed.healWindow() == window &&
                          healed.healRestriction() == cp.healRestriction;
    // If the drops left the revision at the pinned value but the heal fields differ, the change
    // still needs its own number: pinned 7 becomes 8. A revision already moved by the drops is
    // left alone.
    if (!sameHeal && cp.revision == pins.selectionRevision) {
        if (cp.revision == kMaxU64) return kHealRevisionExhausted;
        cp.revision += 1;
    }
    // The checkpoint goes into the query's own selection, so the evidence below is measured on the
    // healed state while the caller's selection stays unchanged.
    switch (query->selection().restore(cp)) {
    case kSelectionOk: break;
    case kSelectionTooManyRanges: return kHealCapacityExhausted;
    case 3: return kHealAllocationFailed;
    default: return kHealQueryFailed;
    }

    // Too large for the stack of an arbitrary calling thread; the non-throwing form lets failure
    // return as a status.
    std::unique_ptr<ProgrammeQuery::Evidence> evidence(new (std::nothrow) ProgrammeQuery::Evidence());
    if (!evidence) return kHealAllocationFailed;
    switch (query->fillEvidenceSelected(pins.ingesterRevision, cp.revision, *evidence)) {
    case ProgrammeQuery::kEvidenceOk: break;
    case ProgrammeQuery::kEvidenceIngesterRevision:
    case ProgrammeQuery::kEvidenceSelectionRevision: return kHealStaleIdentity;
    case ProgrammeQuery::kEvidenceReadFailed: return kHealAllocationFailed;
    default: return kHealQueryFailed;
    }

    // No failure status is returned past this point, so a failed plan leaves the caller's earlier
    // contents in place. cp may be moved now because its revision was last needed for the
    // evidence.
    out.checkpoint = std::move(cp);
    out.existingKeptHops = existingKept;
    out.newKeptHops = newKept;
    out.newDroppedHops = newDropped;
    out.evidence = *evidence;
    out.summary = evidence->summary();
    return kHealOk;
}

} // namespace

const char* programmeHealPlanStatusToString(std::uint32_t status) noexcept {
    return status < kStatusWords.size() ? kStatusWords[status] : "Unknown";
}

std::uint8_t classifyProgrammeHealHop(const ProgrammeTransportJournal& journal, std::int64_t captureBegin,
                                      std::int64_t captureEnd, double sampleRate, const ProgrammeHealWindow& window,
                                      double coordinateOffset) noexcept {
    if (!(0 <= captureBegin && captureBegin < captureEnd) || !(sampleRate > 0.0) || !std::isfinite(sampleRate) ||
        !validProgrammeHealWindow(window) || !std::isfinite(coordinateOffset))
        return kHealHopInvalid;
    const Ext frameRate = frameRateOf(window);
    const Ext rate = static_cast<Ext>(sampleRate);
    const Ext dayFrames = framesPerDay(window);
    const Ext firstFrame = static_cast<Ext>(window.firstFrame);
    const Ext endFrame = static_cast<Ext>(window.endFrame);

    // First span ending beyond the hop's start (spans are in capture order).
    std::size_t lo = 0, hi = journal.size();
    // Span ends are exclusive, so a span ending at 4,800 does not cover a hop that begins at
    // 4,800.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (journal.at(mid).captureEnd > captureBegin)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo == journal.size()) return kHealHopClockMissing;

    bool anyInside = false, anyOutside = false;
    std::int64_t pieceBegin = captureBegin;
    for (std::size_t i = lo; i < journal.size(); ++i) {
        const ProgrammeTransportSpan& span = journal.at(i);
        // The first span may begin before the hop, but each later one must begin exactly where the
        // previous ended; otherwise part of the hop has no known position.
        const bool starts = i == lo ? span.captureBegin <= pieceBegin : span.captureBegin == pieceBegin;
        if (!starts || span.captureEnd <= pieceBegin || span.gap || !span.hasHostSample || !span.hasEditOrigin ||
            !std::isfinite(span.editOriginSeconds))
            return kHealHopClockMissing;
        if (!window.nativeClock && (span.frameRateBase != window.base || span.frameRatePulldown != window.pulldown ||
                                    span.frameRateDrop != window.drop))
            return kHealHopRateChanged;
        const std::int64_t pieceEnd = std::min(span.captureEnd, captureEnd);
        const Ext origin = window.nativeClock
                               ? static_cast<Ext>(coordinateOffset) + static_cast<Ext>(span.editOriginSeconds)
                               : static_cast<Ext>(span.editOriginSeconds);
        // While stopped, the host position stands still, so every sample of the span maps to one
        // frame. While playing, at 48 kHz and 25 fps with origin 0, host sample 48,000 is frame 25
        // and sample 52,799 is frame 27.
        const auto frameAt = [&](std::int64_t s) {
            const Ext host = span.playing ? static_cast<Ext>(span.hostSampleBegin) +
                                                static_cast<Ext>(s - span.captureBegin)
                                          : static_cast<Ext>(span.hostSampleBegin);
            return std::floor(frameRate * (origin + host / rate) + kFrameEpsilon);
        };
        const Ext first = frameAt(pieceBegin);
        // The end is exclusive, so the last sample decides; using pieceEnd itself could push a hop
        // ending on a frame boundary into the next frame.
        const Ext last = frameAt(pieceEnd - 1);
        if (!std::isfinite(first) || !std::isfinite(last) || first > last || last > kMaxFrame)
            return kHealHopClockMissing;
        if (!window.nativeClock && (first >= dayFrames || last >= dayFrames)) return kHealHopTimecodeWrap;
        // For frames 25 to 27, window 25 to 28 is inside and 28 to 40 is outside, while 26 to 40
        // is neither and makes the hop partial.
        const bool inside = firstFrame <= first && last < endFrame;
        const bool outside = last < firstFrame || first >= endFrame;
        if (!inside && !outside) return kHealHopPartial;
        (inside ? anyInside : anyOutside) = true;
        if (anyInside && anyOutside) return kHealHopPartial;
        if (span.captureEnd >= captureEnd) return anyInside ? kHealHopInside : kHealHopOutside;
        pieceBegin = span.captureEnd;
    }
    // The journal ran out before the hop's end, so its tail has no position.
    return kHealHopClockMissing;
}

std::uint32_t planProgrammeHeal(const ProgrammeIngester& ingester, const ProgrammeTransportJournal& journal,
                                const Selection& selection, const ProgrammeHealPlanPins& pins,
                                const ProgrammeHealWindow& window, ProgrammeHealPlan& out,
                                double coordinateOffset) noexcept {
    // Copying the selection or growing strings can throw, and an exception leaving a noexcept
    // function would terminate the process.
    try {
        return plan(ingester, journal, selection, pins, window, out, coordinateOffset);
    } catch (const std::bad_alloc&) {
        return kHealAllocationFailed;
    }
}

} // namespace kirvo
