/*
 * Heals a programme on a copy of its history and then swaps the result in. The caller counts the
 * rows, makes a reserve from the counts, and takes a snapshot of the ingester, journal and
 * selection. The projection replays the kept hops of that copy into a new timeline, and the commit
 * adds the hops that arrived meanwhile before it replaces the live state. ActiveHeal links the
 * last two steps: its index records where the copy ended, which is where the commit's catch-up
 * begins. History archived before the live part is taken from a sealed prefix.
 */
#include "master/RerovevHealStatus.h"
#include "master/RerovevMasterProgramme.h"

#include <algorithm>
#include <limits>
#include <new>

namespace kirvo {

namespace {

/// Hops read per page by the projection and the commit's catch-up.
constexpr std::uint64_t kHealPageHops = 512;

/// Rows per ring a heal copy's reserve holds beyond the count read before it: the programme grows
/// by ten hops a second, and the reserve is made in well under a second.
constexpr std::uint64_t kHealReserveSpareRows = 1024;

/// Calls visit(position, row) for the retained hops of `ingester` from `position` on, read in pages
/// at `revision`. False when a page failed or came back empty before the end.
template <class Visit>
bool visitHops(const ProgrammeIngester& ingester, std::uint64_t position, std::uint64_t retained,
               std::uint64_t revision, Visit visit) {
    // Position advances per row, so a short page just leads to another read. From 0 with 1200
    // retained hops the pages ask for 512, 512 and 176 rows. An empty page has to end the loop,
    // which would otherwise not advance.
    while (position < retained) {
        const Page<HopRow> page = ingester.pageHops(position, std::min(kHealPageHops, retained - position), revision);
        if (page.status != kPageOk || page.rows.empty()) return false;
        for (const HopRow& row : page.rows) visit(position++, row);
    }
    return true;
}

} // namespace

ProgrammeIngester::RowCounts RerovevMasterProgramme::healSourceRows() const noexcept {
    return ingester ? ingester->rowCounts() : ProgrammeIngester::RowCounts{};
}

// Works from the counts alone, without the ingester. Rows that arrive between the count and the
// copy have to fit into the spare rows.
ProgrammeIngester::CloneReserve
RerovevMasterProgramme::reserveHealSource(const ProgrammeIngester::RowCounts& rows) noexcept {
    return ProgrammeIngester::reserveClone(rows, kHealReserveSpareRows);
}

// Returns null on success, unlike commitHeal, which returns kOk. ingesterOut is set last, so it
// changes only on success, whereas the other outputs may already be filled when a failure is
// returned.
const char* RerovevMasterProgramme::snapshotHealSource(std::unique_ptr<ProgrammeIngester>& ingesterOut,
                                                       ProgrammeTransportJournal& journalOut, Selection& selectionOut,
                                                       HealPrefix& prefixOut,
                                                       ProgrammeIngester::CloneReserve* reserve) const noexcept {
    if (!ingester || !journal) return heal_status::kNoHistory;
    try {
        // A heal keeps the archived part of the programme as it was sealed.
        if (archivedSeconds > 0.0) {
            // Fails if sealHealPrefix found no memory for the evidence, since the archived part
            // could then not be carried over unchanged.
            if (!sealedEvidence || !timeline || !timeline->saveClosedPrefix(sealedTimelineRows, prefixOut.saved))
                return heal_status::kArchiveUnavailable;
            prefixOut.evidence = std::make_unique<ProgrammeQuery::Evidence>(*sealedEvidence);
        }
        std::unique_ptr<ProgrammeIngester> copy = ingester->cloneCompacted_(reserve);
        if (!copy) return heal_status::kAllocationFailed;
        journalOut.restore(journal->snapshot(), !journal->complete());
        if (activeHeal) selectionOut = activeHeal->selection;
        prefixOut.coordinatesConsistent = coordinatesKnown && !coordinatesMissing && !coordinatesDrift;
        // The offset is meaningful only while the coordinates are known, complete and without
        // drift; otherwise 0 is passed on.
        prefixOut.coordinateOffset = prefixOut.coordinatesConsistent ? coordinateOffset : 0.0;
        ingesterOut = std::move(copy);
        return nullptr;
    } catch (const std::bad_alloc&) {
        return heal_status::kAllocationFailed;
    }
}

// Walks the copy in order and feeds the kept hops to the timeline, the index and, if given, the
// evidence. False means that a page failed or memory ran out, and the timeline is then only partly
// filled.
bool RerovevMasterProgramme::projectHealedTimeline(const ProgrammeIngester& ingester,
                                                   const ProgrammeTransportJournal& journal, ActiveHeal& heal,
                                                   RerovevMasterTimeline& timeline,
                                                   RerovevMasterEvidence* evidence) noexcept {
    const IngesterState state = ingester.state();
    HealHopIndex& index = heal.index;
    // Positions count from the first hop ever held, evicted ones included. The commit starts its
    // catch-up at this one.
    index.tailStart = state.hops.evicted + state.hops.retained;
    const auto generation = static_cast<std::int32_t>(ingester.envelope().producerGeneration);
    const double rate = ingester.envelope().sampleRate;
    // Kept hops in an unbroken run so far (at most a short-term window); 0 after a dropped hop.
    std::uint64_t run = 0;
    ProgrammeHopEvent previous{};
    try {
        return visitHops(ingester, 0, state.hops.retained, state.revision,
                         [&](std::uint64_t position, const HopRow& row) {
                             const ProgrammeHopEvent& hop = row.event;
                             if (!heal.selection.kept(row.ordinal)) {
                                 // Only the first dropped hop after a kept one closes the open row
                                 // and breaks contiguity; for the following ones run is already 0.
                                 // This keeps a row from spanning the gap.
                                 if (run > 0) {
                                     timeline.flushPartial();
                                     timeline.forgetLastHop();
                                     if (evidence) evidence->clearContiguity();
                                 }
                                 heal.droppedSamples += hop.activeSamples;
                                 run = 0;
                                 return;
                             }
                             index.keep(state.hops.evicted + position);
                             if (evidence) evidence->add(hop, rate);
                             // Kept, kept, dropped, kept gives runs of 1, 2, 0 and 1 when the
                             // first two hops touch. A gap between two kept hops also starts again
                             // at 1. previous is updated afterwards because the test needs the hop
                             // before this one.
                             run = run > 0 && contiguousHops(previous, hop) ? std::min(run + 1, kFullRun) : 1;
                             previous = hop;
                             addTimelineHop(timeline, &journal, hop, generation, rate, run);
                         });
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Does the steps that can be refused first and replaces the programme's timeline, evidence and
// heal only after them. The healed evidence is updated in place, so after a refusal the caller's
// object may already hold the appended hops.
const char* RerovevMasterProgramme::commitHeal(std::unique_ptr<ActiveHeal> heal,
                                               std::unique_ptr<RerovevMasterTimeline> healedTimeline,
                                               RerovevMasterEvidence& healedEvidence, std::uint64_t& appendedHops,
                                               owner::GraphWindow* window,
                                               owner::ClockHistory::GridReserve* reserve) noexcept {
    if (!heal || !healedTimeline) return heal_status::kAllocationFailed;
    if (!ingester || historyFailed || sessionCounter >= std::numeric_limits<std::uint64_t>::max() - 1)
        return heal_status::kStaleIdentity;
    const IngesterState state = ingester->state();
    const std::uint64_t tailStart = heal->index.tailStart;
    // tailStart is used below as a position in the live ring, which is right only while nothing
    // has been evicted. Fewer retained hops than the copy had means that the history is no longer
    // the one copied.
    if (state.hops.evicted != 0 || state.droppedHops != 0 || state.droppedMappings != 0 ||
        state.hops.retained < tailStart)
        return heal_status::kStaleIdentity;

    // Hops that arrived after the copy count as kept.
    try {
        // If the copy ended at 600 and 612 hops are retained now, positions 600 to 611 are added
        // and appendedHops becomes 12.
        if (!visitHops(*ingester, tailStart, state.hops.retained, state.revision,
                       [&](std::uint64_t, const HopRow& row) {
                           healedEvidence.add(row.event, sampleRate);
                           addTimelineHop(*healedTimeline, journal.get(), row.event, view.generation, sampleRate,
                                          healedEvidence.run);
                       }))
            return heal_status::kPageReadFailed;
    } catch (const std::bad_alloc&) {
        return heal_status::kAllocationFailed;
    }
    if (healedTimeline->failed()) return heal_status::kAllocationFailed;
    appendedHops = state.hops.retained - tailStart;
    // Needed before g10 and lra are read for the view below, so that they cover the appended hops.
    if (appendedHops != 0) healedEvidence.evidence.finalize();

    const Selection& selection = heal->selection;
    const bool hasWindow = selection.healRestrictionActive();
    const ProgrammeHealWindow& healWindow = selection.healWindow();
    const bool native = hasWindow && healWindow.nativeClock;
    if (native) {
        const HealClock clock = liveHealClock(true);
        if (!heal_status::isOk(clock.status)) return clock.status;
        // The window's frame numbers only mean the same times while the live clock has the same
        // base, pulldown and drop setting.
        if (clock.base != healWindow.base || clock.pulldown != healWindow.pulldown || clock.drop != healWindow.drop)
            return heal_status::kChangedFormat;
    }
    bool edited = false;
    if (hasWindow && coordinatesKnown && !coordinatesMissing && !coordinatesDrift) {
        const double rate = healWindowRate_(healWindow);
        const double offset = native ? 0.0 : coordinateOffset;
        // Turns frames into seconds on the clock being edited. With a rate of 25 and an offset of
        // 2, frames 250 to 500 become 12 to 22 seconds. A native window takes no offset.
        if (const char* status = editClock_(static_cast<double>(healWindow.firstFrame) / rate + offset,
                                            static_cast<double>(healWindow.endFrame) / rate + offset, false, edited,
                                            native, window, reserve))
            return status;
        // A native window has to produce an edit. Any other window may commit without one, which
        // the flags below record.
        if (native && !edited) return heal_status::kMissingClock;
    }

    activeHeal = std::move(heal);
    // Without a clock edit the statistics are withheld, and checkpoints are then written without a
    // tail.
    statisticsWithheld = healWithoutClockEdit = !edited;
    healClockEdited = edited;
    statisticsCached = statisticsPending = false;
    timeline = std::move(healedTimeline);
    timelineFailed = false;
    *evidence = healedEvidence;

    view.sessionSerial = ++sessionCounter;
    // The sealed archive still counts: its seconds are added to the live ones, and its true peak
    // competes with the healed one.
    view.seconds = liveMeasuredSeconds() + archivedSeconds;
    view.i = evidence->evidence.g10;
    view.lra = evidence->evidence.lra;
    view.truePeakDb = std::max(evidence->evidence.tpMaxDb, archivedTruePeakDb);
    view.measured = view.seconds > 0.0;
    ++historyRevision;
    return heal_status::kOk;
}

// Marks the present timeline and evidence as the part that later heals keep. The open row is
// closed first, so that the row count covers it.
void RerovevMasterProgramme::sealHealPrefix() noexcept {
    if (timeline) {
        timeline->flushPartial();
        sealedTimelineRows = timeline->total();
    } else {
        sealedTimelineRows = 0;
    }
    // The sealed copy is optional: without memory for it a later heal of archived history is refused.
    if (!sealedEvidence) sealedEvidence.reset(new (std::nothrow) ProgrammeQuery::Evidence());
    if (sealedEvidence) *sealedEvidence = evidence->evidence;
}

} // namespace kirvo
