/*
 * Carries a programme's measured history from start to archive. startHistory hooks an observer
 * queue to the meter, and drainHistory moves the queued slots into the ingester, the evidence and
 * the timeline. quiesceHistory stops the owner and drains one last time; after it, stopHistory
 * drops the live rows, while archiveHistory moves them into a segment. Archived and live rows
 * share one ordinal space through ordinalBase. pruneArchive trims the oldest archived rows to the
 * limits, and historyState adds up both parts. During a heal, live hops are counted and paged
 * through the heal's index.
 */
#include "master/RerovevMasterProgramme.h"

#include "owner/ProgrammeOwner.h"
#include "owner/StoppedProgrammeSegment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

namespace kirvo {

namespace {

/// The history owner keeps only the clock history: its own rings are token-sized.
owner::Config historyOwnerConfig(const SourceEnvelope& envelope) {
    owner::Config c{};
    c.envelope = envelope;
    c.capacity = CapacityOptions{1, 1, 1, 1, kMaxPayloadBytes};
    c.profile = owner::Config::Standard;
    c.drainQuota = 256;
    c.cmdQuota = 8;
    c.waitMs = 1;
    c.cmdSlots = 16;
    c.resultSlots = 16;
    c.flushDeadlineMs = 1000;
    return c;
}

// Trimmed rows stay at the front of the vector until they make up more than half of it, which
// saves moving the rest at each trim. Of 10 rows, 5 trimmed stay in place, while 6 are erased and
// the count returns to 0. The number of held rows, size minus trimmed, is the same before and
// after.
template <typename Row>
void compactFront(std::vector<Row>& rows, std::uint64_t& trimmed) {
    if (trimmed > rows.size() / 2) {
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(trimmed));
        trimmed = 0;
    }
}

} // namespace

// Only a failed ingester or attachment sets historyFailed. A history owner that does not start, or
// a journal that cannot be allocated, is left null and the history runs on without it.
void RerovevMasterProgramme::startHistory() {
    SourceEnvelope envelope;
    envelope.sourceId = view.sourceId;
    // A negative generation is raised to 0 first, since the cast to unsigned would turn -1 into a
    // huge number.
    envelope.producerGeneration = static_cast<std::uint64_t>(std::max(view.generation, 0));
    envelope.sampleRate = sampleRate;
    envelope.channels = static_cast<std::uint32_t>(meter ? meter->channels() : 0);
    envelope.measurementLabels = labels;
    std::unique_ptr<ProgrammeIngester> made = ProgrammeIngester::make(envelope, limits_.ingester);
    std::unique_ptr<ObserverQueue> queue = made ? std::make_unique<ObserverQueue>() : nullptr;
    bool attached = false;
    if (made && meter) {
        // Both ends are marked before the meter gets the adapters, so a hop delivered straight
        // away finds the queue attached.
        queue->setProducerAttached(true);
        queue->setConsumerAttached(true);
        attached = meter->attachProgrammeObserver(&ObserverQueue::HopAdapter, &ObserverQueue::MappingAdapter,
                                                  queue.get()) == 0;
    }
    if (!attached) {
        if (queue) {
            queue->setProducerAttached(false);
            queue->setConsumerAttached(false);
        }
        // The members ingester and observerQueue are not assigned on this path; the local objects
        // die on return.
        historyFailed = true;
        return;
    }
    ingester = std::move(made);
    observerQueue = std::move(queue);

    // The held segment's clock history continues in the new owner only if sample rate and
    // measurement labels are the same. Otherwise the owner starts without a seed.
    const owner::ClockHistory* seed = nullptr;
    if (heldSegment && heldSegment->clockHistory && heldSegment->ingester &&
        heldSegment->ingester->envelope().sampleRate == sampleRate &&
        heldSegment->ingester->envelope().measurementLabels == labels)
        seed = heldSegment->clockHistory.get();
    historyOwner = owner::ProgrammeOwner::makeClockProjection(*meter, historyOwnerConfig(envelope), nullptr, seed);
    // `seed` points into the held segment, so the segment may be released only after
    // makeClockProjection has returned.
    heldSegment.reset();
    if (historyOwner && historyOwner->start().code != 0) {
        historyOwner->stop();
        historyOwner.reset();
    }

    try {
        auto made = std::make_unique<ProgrammeTransportJournal>();
        made->prepare();
        // Published only once prepare has succeeded, so a non-null journal is a prepared one.
        journal = std::move(made);
    } catch (const std::bad_alloc&) {
        journal.reset();
    }
    transportClock.clear();
    transportSequence = 0;
}

// Once historyFailed is set, further calls do nothing. The ingester must still be there, which is
// why the callers of quiesceHistory release it afterwards.
void RerovevMasterProgramme::drainHistory() noexcept {
    if (!observerQueue || !ingester || historyFailed) return;
    // A pending loss is flushed into the queue only while at least two slots are free.
    if (observerQueue->producerAttached() && observerQueue->lossPending() &&
        observerQueue->size() < ObserverQueue::capacity() - 1)
        observerQueue->flushPendingLoss(std::chrono::steady_clock::time_point::min());
    bool tookHop = false;
    Slot slot;
    while (observerQueue->consumerAttached() && observerQueue->tryConsume(slot)) {
        // The first slot that is not accepted ends the drain. Slots behind it stay in the queue,
        // since rows taken after a hole would pass for a continuous history.
        if (ingester->consume(slot) != kIngestAccepted) {
            historyFailed = true;
            break;
        }
        ProgrammeHopEvent hop{};
        // Slots other than readable hops end here: the ingester has them, and evidence and
        // timeline take hops alone.
        if (slot.kind != kSlotKindData || slot.type != kSlotTypeHop || !readHopPayload(slot.payload, hop)) continue;
        tookHop = true;
        // The evidence takes the hop first, because evidence->run is read below for the timeline.
        evidence->add(hop, sampleRate);
        // Built on the first hop. A failure is remembered in timelineFailed, so the allocation is
        // not tried again for each later hop.
        if (!timeline && !timelineFailed) {
            auto made = std::make_unique<RerovevMasterTimeline>(RerovevMasterTimeline::Storage::Full);
            if (made->failed())
                timelineFailed = true;
            else
                timeline = std::move(made);
        }
        if (timeline)
            addTimelineHop(*timeline, journal.get(), hop, view.generation, sampleRate,
                           activeHeal ? evidence->run : kFullRun);
    }
    // Finalised once for the whole batch rather than after each hop.
    if (tookHop) evidence->evidence.finalize();
}

void RerovevMasterProgramme::addTimelineHop(RerovevMasterTimeline& timeline, const ProgrammeTransportJournal* journal,
                                            const ProgrammeHopEvent& hop, std::int32_t generation, double rate,
                                            std::uint64_t run) noexcept {
    ProgrammeHopEvent copy = hop;
    // Full support needs both the hop's own flag and a long enough run, since a heal can cut away
    // the hops before it. A run of 3 clears both flags, a run of 12 can keep mFullSupport but
    // clears sFullSupport, and from 30 on both stay as the hop had them.
    copy.mFullSupport = hop.mFullSupport && run >= 4;
    copy.sFullSupport = hop.sFullSupport && run >= 30;
    // Without a journal the hop still enters the timeline, with a default host clock.
    const RerovevHostClock clock = journal ? hostClock(*journal, hop) : RerovevHostClock{};
    timeline.add(copy, generation, rate, clock, true);
}

// Ends live capture but keeps ingester, journal and activeHeal, which the last drain and
// archiveHistory still need. Statistics, coordinate and clock-edit state are reset whether or not
// an owner or a queue exists.
void RerovevMasterProgramme::quiesceHistory() noexcept {
    statisticsCached = statisticsPending = statisticsWithheld = false;
    statisticsRequestSerial = 0;
    healWithoutClockEdit = healClockEdited = false;
    coordinatesKnown = coordinatesMissing = coordinatesDrift = false;
    coordinateOffset = coordinateTolerance = 0.0;
    endClockSecondsKnown = false;
    if (historyOwner) {
        try {
            historyOwner->stop();
        } catch (...) {
            // The report is discarded anyway; a failing stop leaves nothing to keep.
        }
        historyOwner.reset();
    }
    if (meter && observerQueue) {
        // The order matters: detaching stops new hops, then the drain takes what is queued.
        // drainHistory loops only while the consumer is attached, so clearing the flags first
        // would lose those slots.
        meter->detachProgrammeObserver();
        drainHistory();
        observerQueue->setProducerAttached(false);
        observerQueue->setConsumerAttached(false);
        observerQueue.reset();
    } else if (observerQueue) {
        // With no meter there is nothing to detach from, and slots still queued are dropped
        // undrained.
        observerQueue->setProducerAttached(false);
        observerQueue->setConsumerAttached(false);
        observerQueue.reset();
    }
}

// Drops the live history without archiving it. The archive, ordinalBase and the eviction counters
// stay as they are.
void RerovevMasterProgramme::stopHistory() noexcept {
    quiesceHistory();
    ingester.reset();
    journal.reset();
    activeHeal.reset();
    transportClock.clear();
    historyFailed = false;
}

// Turns the live history into an archived segment and clears the way for a new start. Everything
// read from ingester, journal or activeHeal must be taken before the resets near the end.
void RerovevMasterProgramme::archiveHistory() {
    quiesceHistory();
    // Taken after the last drain and while activeHeal is still set, because liveMeasuredSeconds
    // subtracts the samples that the heal dropped.
    archivedSeconds += liveMeasuredSeconds();
    // During a heal the peak comes from the evidence, otherwise from the snapshot.
    archivedTruePeakDb = std::max(archivedTruePeakDb, activeHeal ? evidence->evidence.tpMaxDb : snapshot.tpMaxDb);
    sealHealPrefix();

    if (ingester) {
        ArchivedSegment segment;
        segment.base = ordinalBase;
        segment.generation = view.generation;
        segment.sampleRate = sampleRate;
        segment.labels = labels;
        archiveRows_(segment);
        if (journal) {
            segment.spans = journal->snapshot();
            segment.transportIncomplete = !journal->complete();
        }
        const IngesterState state = ingester->state();
        // Moves the base past each sequence number this ingester gave out, evicted or not. With
        // base 100 and nextSequence 40 the next live rows count from 140, so ordinals do not
        // repeat across segments.
        ordinalBase += state.nextSequence;
        evictedHops += liveEvictedHops(state);
        evictedMappings += state.mappings.evicted;
        evictedLosses += state.losses.evicted;
        evictedBoundaries += state.boundaries.evicted;
        if (view.incomplete || historyFailed || state.droppedHops != 0 || state.droppedMappings != 0)
            historyIncomplete = true;
        // A segment without rows of any of the four kinds is not stored, even if it has transport
        // spans. The counters and ordinalBase above have moved on all the same.
        if (!segment.hops.empty() || !segment.mappings.empty() || !segment.losses.empty() ||
            !segment.boundaries.empty())
            archive.push_back(std::move(segment));
        ingester.reset();
    } else {
        // With no ingester this part of the programme left no rows, so the history has a hole.
        historyIncomplete = true;
    }
    journal.reset();
    activeHeal.reset();
    historyFailed = false;
    evidence->clearContiguity();
    ++historyRevision;
}

// Needs a live ingester. All four copies are pinned to one epoch, and `&=` still runs the later
// copies after an earlier one fell short, so as much as possible is kept. Hops go through
// liveHops, so a heal's dropped hops are not archived.
void RerovevMasterProgramme::archiveRows_(ArchivedSegment& segment) {
    const IngesterState state = ingester->state();
    const std::uint64_t epoch = ingester->revision();
    bool whole = copyRetained(segment.hops, liveRetainedHops(state), epoch,
                              [&](std::uint64_t o, std::uint64_t n, std::uint64_t e) { return liveHops(o, n, e); });
    whole &= copyRetained(
        segment.mappings, state.mappings.retained, epoch,
        [&](std::uint64_t o, std::uint64_t n, std::uint64_t e) { return ingester->pageMappings(o, n, e); });
    whole &=
        copyRetained(segment.losses, state.losses.retained, epoch,
                     [&](std::uint64_t o, std::uint64_t n, std::uint64_t e) { return ingester->pageLosses(o, n, e); });
    whole &= copyRetained(
        segment.boundaries, state.boundaries.retained, epoch,
        [&](std::uint64_t o, std::uint64_t n, std::uint64_t e) { return ingester->pageBoundaries(o, n, e); });
    if (!whole) historyIncomplete = true;
}

// Live rows count towards the limits, but only archived rows are trimmed here. Without an archive
// there is nothing to do.
void RerovevMasterProgramme::pruneArchive() noexcept {
    if (archive.empty()) return;
    IngesterState live{};
    if (ingester) live = ingester->state();
    // The last argument picks the row kind inside pruneKind_: 0 hops, 1 mappings, 2 losses, and 3
    // boundaries.
    pruneKind_(limits_.hopRows, ingester ? liveRetainedHops(live) : 0, evictedHops, 0);
    pruneKind_(limits_.mappingRows, live.mappings.retained, evictedMappings, 1);
    pruneKind_(limits_.lossRows, live.losses.retained, evictedLosses, 2);
    pruneKind_(limits_.boundaryRows, live.boundaries.retained, evictedBoundaries, 3);

    std::uint64_t spans = 0;
    for (const ArchivedSegment& s : archive) spans += s.spans.size();
    for (ArchivedSegment& s : archive) {
        // Oldest segments pay first. With a limit of 1000 and segments of 600 and 700 spans, the
        // total is 1300, so the first loses its 300 oldest spans and the second keeps all of its
        // own. A shortened segment is marked transportIncomplete.
        if (spans <= limits_.archivedSpans) break;
        const std::uint64_t n = std::min<std::uint64_t>(s.spans.size(), spans - limits_.archivedSpans);
        if (n == 0) continue;
        s.spans.erase(s.spans.begin(), s.spans.begin() + static_cast<std::ptrdiff_t>(n));
        s.transportIncomplete = true;
        spans -= n;
    }
    // A segment leaves once all four kinds are trimmed away, and only from the front. An empty one
    // behind a segment that still holds rows waits its turn.
    while (!archive.empty()) {
        const ArchivedSegment& s = archive.front();
        if (s.hopTrimmed < s.hops.size() || s.mappingTrimmed < s.mappings.size() || s.lossTrimmed < s.losses.size() ||
            s.boundaryTrimmed < s.boundaries.size())
            break;
        archive.pop_front();
    }
}

// Trims archived rows of one kind, oldest first, until live and archived rows together fit the
// limit. With limit 100, 80 live rows and segments of 30 and 20, the total is 130: the first
// segment loses all 30 and the loop stops. If the live rows alone reach the limit, no archived row
// of this kind stays.
void RerovevMasterProgramme::pruneKind_(std::uint64_t limit, std::uint64_t live, std::uint64_t& evicted,
                                        int kind) noexcept {
    const auto rowsOf = [kind](ArchivedSegment& s, auto visit) {
        switch (kind) {
        case 0:
            return visit(s.hops, s.hopTrimmed);
        case 1:
            return visit(s.mappings, s.mappingTrimmed);
        case 2:
            return visit(s.losses, s.lossTrimmed);
        default:
            return visit(s.boundaries, s.boundaryTrimmed);
        }
    };
    std::uint64_t total = live;
    for (ArchivedSegment& s : archive)
        total += rowsOf(s, [](auto& rows, std::uint64_t& trimmed) { return rows.size() - trimmed; });
    for (ArchivedSegment& s : archive) {
        if (total <= limit) break;
        const std::uint64_t excess = total - limit;
        rowsOf(s, [&](auto& rows, std::uint64_t& trimmed) {
            const std::uint64_t n = std::min<std::uint64_t>(rows.size() - trimmed, excess);
            trimmed += n;
            evicted += n;
            total -= n;
            // Runs after trimmed has grown, and may erase the rows and set trimmed back to 0, so
            // later code must work with size minus trimmed.
            compactFront(rows, trimmed);
            return std::uint64_t{0};
        });
    }
}

// Adds the live part to the archived part at the time of the call. Trimmed rows may still sit in a
// segment's vectors, so they are subtracted from the retained counts.
RerovevMasterProgramme::HistoryState RerovevMasterProgramme::historyState() const noexcept {
    HistoryState h{};
    h.available = ingester != nullptr || !archive.empty();
    h.incomplete = view.incomplete || historyIncomplete || historyFailed;
    h.revision = historyRevision;
    for (const ArchivedSegment& s : archive) {
        h.retainedHops += s.hops.size() - s.hopTrimmed;
        h.retainedMappings += s.mappings.size() - s.mappingTrimmed;
        h.retainedLosses += s.losses.size() - s.lossTrimmed;
        h.retainedBoundaries += s.boundaries.size() - s.boundaryTrimmed;
    }
    h.evictedHops = evictedHops;
    h.evictedMappings = evictedMappings;
    h.evictedLosses = evictedLosses;
    h.evictedBoundaries = evictedBoundaries;
    if (ingester) {
        const IngesterState state = ingester->state();
        bool rejected = false;
        // A count under one of the outcome codes 1 to 6 marks the history incomplete; code 0 is
        // left out.
        for (std::size_t code = 1; code <= 6; ++code) rejected |= state.outcomeCounts[code] != 0;
        if (state.droppedHops != 0 || state.droppedMappings != 0 || rejected) h.incomplete = true;
        h.revision += ingester->revision();
        h.retainedHops += liveRetainedHops(state);
        h.retainedMappings += state.mappings.retained;
        h.retainedLosses += state.losses.retained;
        h.retainedBoundaries += state.boundaries.retained;
        h.evictedHops += liveEvictedHops(state);
        h.evictedMappings += state.mappings.evicted;
        h.evictedLosses += state.losses.evicted;
        h.evictedBoundaries += state.boundaries.evicted;
    }
    return h;
}

// Under a heal the dropped samples do not count as measured time: 60 seconds with 480000 samples
// dropped at 48000 Hz leave 50. The result is held at 0 or above, and a rate of 0 or less skips
// the division.
double RerovevMasterProgramme::liveMeasuredSeconds() const noexcept {
    if (!activeHeal || sampleRate <= 0.0) return snapshot.seconds;
    return std::max(0.0, snapshot.seconds - static_cast<double>(activeHeal->droppedSamples) / sampleRate);
}

// The ring holds raw hops from `evicted` up to `evicted + retained`, and the heal index counts the
// selected ones before a raw position. With 10 evicted and 20 retained, selectedBefore(30) = 25
// and selectedBefore(10) = 10 give 15 kept hops.
std::uint64_t RerovevMasterProgramme::liveRetainedHops(const IngesterState& state) const noexcept {
    if (!activeHeal) return state.hops.retained;
    const HealHopIndex& index = activeHeal->index;
    return index.selectedBefore(state.hops.evicted + state.hops.retained) - index.selectedBefore(state.hops.evicted);
}

std::uint64_t RerovevMasterProgramme::liveEvictedHops(const IngesterState& state) const noexcept {
    if (!activeHeal) return state.hops.evicted;
    return activeHeal->index.selectedBefore(state.hops.evicted);
}

// Pages live hops as if the ones a heal dropped did not exist: offset 0 is the oldest selected hop
// still retained. Problems are reported in the page's status.
Page<HopRow> RerovevMasterProgramme::liveHops(std::uint64_t offset, std::uint64_t count, std::uint64_t epoch) const {
    if (!ingester) return Page<HopRow>{};
    if (!activeHeal) return ingester->pageHops(offset, count, epoch);
    Page<HopRow> out;
    out.revision = ingester->revision();
    // A page from another revision could shift offsets between two reads, so a caller must ask
    // with the current revision.
    if (epoch != ingester->revision()) {
        out.status = kPageRevisionMismatch;
        return out;
    }
    const IngesterState state = ingester->state();
    const std::uint64_t kept = liveRetainedHops(state);
    if (kept == 0) {
        out.status = kPageEmpty;
        return out;
    }
    if (offset >= kept) {
        out.status = kPagePastEnd;
        return out;
    }
    if (count < 1 || count > kMaxPageRows) {
        out.status = kPageBadCount;
        return out;
    }
    const HealHopIndex& index = activeHeal->index;
    const std::uint64_t keptBase = index.selectedBefore(state.hops.evicted);
    const std::uint64_t n = std::min(count, kept - offset);
    try {
        out.rows.reserve(n);
        // Neighbouring raw hops are fetched as one page. If the selected raw positions are 5, 6, 7
        // and 12, the loop reads three rows from 5 and then one from 12.
        for (std::uint64_t i = 0; i < n;) {
            const std::uint64_t raw = index.rawIndexOfSelected(keptBase + offset + i);
            std::uint64_t run = 1;
            while (i + run < n && index.rawIndexOfSelected(keptBase + offset + i + run) == raw + run) ++run;
            // `raw` counts from the start of ingest, while pageHops counts from the oldest
            // retained hop, hence the subtraction.
            const Page<HopRow> part = ingester->pageHops(raw - state.hops.evicted, run, epoch);
            out.rows.insert(out.rows.end(), part.rows.begin(), part.rows.end());
            // Going on after a short page would put later hops at wrong offsets. The rows read so
            // far stay in the page, so the status has to be checked before they are used.
            if (part.status != kPageOk || part.rows.size() < run) {
                out.status = part.status == kPageOk ? kPagePastEnd : part.status;
                return out;
            }
            i += run;
        }
    } catch (const std::bad_alloc&) {
        out.rows.clear();
        out.status = kPageAllocationFailure;
        return out;
    }
    out.status = kPageOk;
    return out;
}

} // namespace kirvo
