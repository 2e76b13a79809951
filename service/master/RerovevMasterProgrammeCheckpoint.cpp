// The master programme frozen into a Checkpoint and brought back from one.

#include "master/RerovevMasterProgramme.h"

#include "clock/ClockHistory.h"
#include "codec/ProgrammeSessionCodec.h"
#include "owner/OwnerReports.h"
#include "owner/ProgrammeOwner.h"
#include "owner/StoppedProgrammeSegment.h"

#include <limits>
#include <new>
#include <tuple>
#include <type_traits>

namespace kirvo {

namespace {

constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
/// Request id of the suspended snapshot that supplies the tail.
constexpr std::uint64_t kTailSnapshotRequest = 1;

/// The fields a view and a checkpoint share, which carry the same names on both sides.
template <class From, class To>
void copyViewFields(const From& from, To& to) {
    // Runs in both directions: checkpointDraft saves the view with it and prepareRestore fills a
    // new view from the checkpoint. The restore then replaces some of what it copied: measured is
    // derived from seconds, and installRestore sets the source, the room and the session serial.
    to.sourceId = from.sourceId;
    to.roomId = from.roomId;
    to.generation = from.generation;
    to.sessionSerial = from.sessionSerial;
    to.seconds = from.seconds;
    to.m = from.m;
    to.s = from.s;
    to.i = from.i;
    to.lra = from.lra;
    to.truePeakDb = from.truePeakDb;
    to.incomplete = from.incomplete;
    to.measured = from.measured;
    to.paused = from.paused;
}

/// The history counters and clock coordinates a programme and a checkpoint share.
template <class From, class To>
void copyCounters(const From& from, To& to) noexcept {
    // Copies the counters as they stand, without the running ingester's share. checkpointDraft
    // adds that share afterwards, so this copy has to come first there or it would overwrite the
    // sums.
    to.ordinalBase = from.ordinalBase;
    to.evictedHops = from.evictedHops;
    to.evictedMappings = from.evictedMappings;
    to.evictedLosses = from.evictedLosses;
    to.evictedBoundaries = from.evictedBoundaries;
    to.historyRevision = from.historyRevision;
    to.coordinatesKnown = from.coordinatesKnown;
    to.coordinatesMissing = from.coordinatesMissing;
    to.coordinatesDrift = from.coordinatesDrift;
    to.coordinateOffset = from.coordinateOffset;
    to.coordinateTolerance = from.coordinateTolerance;
}

/// A copy of `segment` that holds only its rows after each trimmed prefix.
RerovevMasterProgramme::ArchivedSegment heldRows(const RerovevMasterProgramme::ArchivedSegment& segment) {
    // The trimmed counters of the copy are left at their defaults, because the rows they would
    // skip are not copied. The spans are copied whole, since hostClock needs them to place the
    // remaining hops.
    RerovevMasterProgramme::ArchivedSegment out;
    out.base = segment.base;
    out.generation = segment.generation;
    out.sampleRate = segment.sampleRate;
    out.labels = segment.labels;
    // With 10 rows and 3 trimmed, this copies the rows at indices 3 to 9.
    const auto tail = [](const auto& rows, std::uint64_t trimmed) {
        return std::decay_t<decltype(rows)>(rows.begin() + static_cast<std::ptrdiff_t>(trimmed), rows.end());
    };
    out.hops = tail(segment.hops, segment.hopTrimmed);
    out.mappings = tail(segment.mappings, segment.mappingTrimmed);
    out.losses = tail(segment.losses, segment.lossTrimmed);
    out.boundaries = tail(segment.boundaries, segment.boundaryTrimmed);
    out.spans = segment.spans;
    out.transportIncomplete = segment.transportIncomplete;
    return out;
}

/// Removes held rows from the front, oldest segment first, until at most `keep` remain over all
/// segments; the removed count is added to `evicted`.
template <typename Rows>
void trimOldest(std::deque<RerovevMasterProgramme::ArchivedSegment>& archive, std::uint64_t keep,
                std::uint64_t& evicted, Rows rowsOf) noexcept {
    // The total over all segments must be known before the first erase, because the number to
    // remove depends on it.
    std::uint64_t held = 0;
    for (auto& s : archive) {
        auto [rows, trimmed] = rowsOf(s);
        held += rows.size() - trimmed;
    }
    for (auto& s : archive) {
        if (held <= keep) break;
        auto [rows, trimmed] = rowsOf(s);
        // Takes the whole segment or just the excess, whichever is smaller. With segments of 80
        // and 50 held rows and a keep of 40, the first pass removes min(80, 90) = 80 and the
        // second min(50, 10) = 10, which adds 90 to evicted.
        const std::uint64_t n = std::min<std::uint64_t>(rows.size() - trimmed, held - keep);
        const auto first = rows.begin() + static_cast<std::ptrdiff_t>(trimmed);
        // Erases behind the trimmed prefix, so the segment's trimmed count still describes the
        // rows in front of it.
        rows.erase(first, first + static_cast<std::ptrdiff_t>(n));
        evicted += n;
        held -= n;
    }
}

// Rows of any of the four kinds are enough: a segment whose hops are all trimmed still counts
// while it has a loss or a boundary left.
bool holdsRows(const RerovevMasterProgramme::ArchivedSegment& s) noexcept {
    return s.hops.size() > s.hopTrimmed || s.mappings.size() > s.mappingTrimmed || s.losses.size() > s.lossTrimmed ||
           s.boundaries.size() > s.boundaryTrimmed;
}

/// The tail image of a segment whose clock history tracks its current epoch; empty otherwise.
/// False when the encoding failed.
bool encodeTail(const owner::StoppedProgrammeSegment& segment, std::vector<std::uint8_t>& tail) noexcept {
    // A segment without a clock history, without a current epoch or without a tracked history for
    // that epoch is a success with an untouched tail. Callers therefore can't read true as meaning
    // that a tail was written.
    if (!segment.clockHistory) return true;
    std::uint64_t epoch = 0;
    if (!segment.clockHistory->currentClockEpoch(epoch)) return true;
    const owner::ReplayedHistory* tracked = nullptr;
    if (segment.clockHistory->trackedHistory(epoch, tracked) != 0) return true;
    return ProgrammeSessionCodec::encode(segment, tail) == ProgrammeSessionCodec::kEncodeOk;
}

} // namespace

// Limits hops and mappings only; losses and boundaries stay whole. Without a saved timeline
// nothing is trimmed, because prepareRestore then has to rebuild the timeline from the archived
// hops. Segments left without rows are dropped from the front until one that holds rows, or the
// last segment, is reached.
void RerovevMasterProgramme::persistTail(Checkpoint& c) noexcept {
    if (!c.hasTimeline) return;
    trimOldest(c.archive, kCheckpointHopRows, c.evictedHops,
               [](ArchivedSegment& s) { return std::tie(s.hops, s.hopTrimmed); });
    trimOldest(c.archive, kCheckpointMappingRows, c.evictedMappings,
               [](ArchivedSegment& s) { return std::tie(s.mappings, s.mappingTrimmed); });
    while (c.archive.size() > 1 && !holdsRows(c.archive.front())) c.archive.pop_front();
}

// Defined here, where StoppedProgrammeSegment is a complete type: destroying or replacing the
// segment that the draft owns requires that.
RerovevMasterProgramme::CheckpointDraft::CheckpointDraft() = default;
RerovevMasterProgramme::CheckpointDraft::~CheckpointDraft() = default;
RerovevMasterProgramme::CheckpointDraft::CheckpointDraft(CheckpointDraft&&) noexcept = default;
RerovevMasterProgramme::CheckpointDraft&
RerovevMasterProgramme::CheckpointDraft::operator=(CheckpointDraft&&) noexcept = default;

// Does both stages in one call. A caller can also take the draft first and finish it later, since
// the draft owns its snapshot of the running segment.
std::unique_ptr<RerovevMasterProgramme::Checkpoint> RerovevMasterProgramme::checkpoint() {
    return finishCheckpoint(checkpointDraft());
}

std::size_t RerovevMasterProgramme::checkpointGrids() const noexcept {
    // The tracked history, and the edited one once a heal cropped the clock; none when the draft
    // takes no snapshot.
    const bool clockEdited = healClockEdited && !healWithoutClockEdit;
    // These conditions mirror the ones under which checkpointDraft reaches
    // snapshotRunningSegment_, so a change to either has to be made in both. A held segment needs
    // no grid here, because it is encoded without a snapshot.
    if (!historyOwner || healWithoutClockEdit || (!view.measured && !clockEdited)) return 0;
    return clockEdited ? 2 : 1;
}

// Collects everything the checkpoint needs from the programme but leaves the encoding of a running
// segment to finishCheckpoint. An empty draft stands for every failure as well as for a programme
// with nothing to save, and finishCheckpoint turns it into null.
RerovevMasterProgramme::CheckpointDraft
RerovevMasterProgramme::checkpointDraft(owner::ClockHistory::GridReserve* reserve) {
    const bool clockEdited = healClockEdited && !healWithoutClockEdit;
    if (!view.measured && !clockEdited) return {};
    try {
        auto c = std::make_unique<Checkpoint>();
        copyViewFields(view, *c);
        copyCounters(*this, *c);
        c->healClockEdited = clockEdited;
        if (activeHeal && activeHeal->selection.healRestrictionActive()) {
            c->healWindow = activeHeal->selection.healWindow();
            c->hasHealWindow = true;
        }

        c->evidence = *evidence;
        // In the checkpoint the live part becomes an archived segment too, so the totals of the
        // whole view are saved as the archived ones. After a restore, new live seconds are added
        // on top of them.
        c->archivedSeconds = view.seconds;
        c->archivedTruePeakDb = view.truePeakDb;
        c->historyIncomplete = historyState().incomplete;
        // A restored programme that has no meter yet passes on the end it was restored with, so
        // saving again before new audio arrives does not lose it. An unknown end is stored as 0.
        c->sampleEndKnown = meter != nullptr || (restorePending && restoredEndKnown);
        c->sampleEnd = c->sampleEndKnown ? lastSampleEnd : 0;
        for (const ArchivedSegment& s : archive) c->archive.push_back(heldRows(s));

        const bool withTimeline = timeline && !timelineFailed;
        if (ingester) {
            const IngesterState state = ingester->state();
            const std::uint64_t epoch = ingester->revision();
            // The running history is turned into one more archived segment, based at the current
            // ordinalBase. All its rows are requested at the same revision, epoch.
            ArchivedSegment live;
            live.base = ordinalBase;
            live.generation = view.generation;
            live.sampleRate = sampleRate;
            live.labels = labels;
            if (journal) {
                live.spans = journal->snapshot();
                live.transportIncomplete = !journal->complete();
            }
            // With a timeline the trim keeps only the newest rows: rows it would cut are not copied.
            const std::uint64_t hops = liveRetainedHops(state);
            // If the limit were 100 and 250 hops were retained, 150 would be skipped and the
            // newest 100 copied, with each page offset shifted by 150. Without a timeline nothing
            // is skipped, as the hops are then needed to rebuild it.
            const std::uint64_t skipHops = withTimeline && hops > kCheckpointHopRows ? hops - kCheckpointHopRows : 0;
            const std::uint64_t mappings = state.mappings.retained;
            const std::uint64_t skipMappings =
                withTimeline && mappings > kCheckpointMappingRows ? mappings - kCheckpointMappingRows : 0;
            bool whole =
                copyRetained(live.hops, hops - skipHops, epoch, [&](std::uint64_t o, std::uint64_t n, std::uint64_t e) {
                    return liveHops(o + skipHops, n, e);
                });
            whole = whole && copyRetained(live.mappings, mappings - skipMappings, epoch,
                                          [&](std::uint64_t o, std::uint64_t n, std::uint64_t e) {
                                              return ingester->pageMappings(o + skipMappings, n, e);
                                          });
            whole = whole && copyRetained(live.losses, state.losses.retained, epoch,
                                          [&](std::uint64_t o, std::uint64_t n, std::uint64_t e) {
                                              return ingester->pageLosses(o, n, e);
                                          });
            whole = whole && copyRetained(live.boundaries, state.boundaries.retained, epoch,
                                          [&](std::uint64_t o, std::uint64_t n, std::uint64_t e) {
                                              return ingester->pageBoundaries(o, n, e);
                                          });
            // A single failed copy drops the whole draft, so a checkpoint never holds part of a
            // ring. The second test keeps the addition below from wrapping around.
            if (!whole || c->ordinalBase > kUint64Max - state.nextSequence) return {};
            // Moves the base past every sequence number the ingester has handed out, so that
            // ordinals issued after a restore follow the saved ones. The segment itself keeps the
            // old base.
            c->ordinalBase += state.nextSequence;
            // Rows skipped during the copy count as evicted, just as if persistTail had removed
            // them.
            c->evictedHops += liveEvictedHops(state) + skipHops;
            c->evictedMappings += state.mappings.evicted + skipMappings;
            c->evictedLosses += state.losses.evicted;
            c->evictedBoundaries += state.boundaries.evicted;
            c->historyRevision += epoch;
            // An ingester without rows adds no segment, though its counters above are still
            // carried over.
            if (holdsRows(live)) c->archive.push_back(std::move(live));
        }
        if (withTimeline) {
            c->savedTimeline = timeline->save();
            c->hasTimeline = true;
        }
        // Has to follow both the live segment and hasTimeline: it trims across all segments,
        // oldest first, and does nothing while hasTimeline is false.
        persistTail(*c);

        CheckpointDraft draft;
        if (!healWithoutClockEdit) {
            // The tail comes from the running owner if there is one, otherwise from the held
            // segment. After a heal that could not edit the clock it stays empty, so the
            // checkpoint does not bring back a clock history that disagrees with the heal.
            if (historyOwner) {
                if (!snapshotRunningSegment_(draft.running, reserve)) return {};
            } else if (heldSegment && !encodeTail(*heldSegment, c->tail)) { // the held one stays ours
                return {};
            }
        }
        draft.checkpoint = std::move(c);
        return draft;
    } catch (...) {
        return {};
    }
}

std::unique_ptr<RerovevMasterProgramme::Checkpoint>
RerovevMasterProgramme::finishCheckpoint(CheckpointDraft draft) noexcept {
    if (!draft.checkpoint) return nullptr;
    if (draft.running && !encodeTail(*draft.running, draft.checkpoint->tail)) return nullptr;
    // Frees the snapshot before validation, which decodes the tail again, so the two are not held
    // in memory together.
    draft.running.reset();
    if (!validCheckpoint(*draft.checkpoint)) return nullptr;
    return std::move(draft.checkpoint);
}

// Suspends the owner, takes the snapshot and resumes the owner. Once suspend has been accepted,
// resume is tried whatever the snapshot did, and out is set only if both succeeded.
bool RerovevMasterProgramme::snapshotRunningSegment_(std::unique_ptr<owner::StoppedProgrammeSegment>& out,
                                                     owner::ClockHistory::GridReserve* reserve) noexcept {
    owner::SuspendReport report;
    try {
        report = historyOwner->suspend();
    } catch (...) {
        return false;
    }
    if (report.status > 1) return false;
    // Results that the suspend delivered are passed on even if the snapshot fails later. The
    // outbox is emptied because the same report goes to resume, which must not find results that
    // were already offered.
    for (const owner::OwnedResult& result : report.outbox) offerStatistics(result);
    report.outbox.clear();
    owner::LiveSnapshotResult snapshot;
    try {
        snapshot = historyOwner->snapshotSuspended(kTailSnapshotRequest, reserve);
    } catch (...) {
        // Any value other than 0 will do: it makes the final test fail but still lets the resume
        // below run.
        snapshot.status = 1;
    }
    bool resumed = false;
    try {
        resumed = historyOwner->resume(&report);
    } catch (...) {
        resumed = false;
    }
    if (!resumed || snapshot.status != 0 || !snapshot.segment) return false;
    out = std::move(snapshot.segment);
    return true;
}

RerovevMasterProgramme::PreparedRestore::PreparedRestore() = default;
RerovevMasterProgramme::PreparedRestore::~PreparedRestore() = default;

// Does the part of a restore that can fail on separate objects, so a bad checkpoint or a lack of
// memory leaves the programme as it was. installRestore then moves the result in.
std::unique_ptr<RerovevMasterProgramme::PreparedRestore>
RerovevMasterProgramme::prepareRestore(std::unique_ptr<Checkpoint> checkpoint) noexcept {
    if (!checkpoint) return nullptr;
    try {
        auto prepared = std::make_unique<PreparedRestore>();
        const Checkpoint& c = *checkpoint;
        // Validating decodes the tail: the restore keeps that decoding instead of making another.
        if (!validCheckpoint(c, &prepared->tail)) return nullptr;

        if (c.healClockEdited || c.hasHealWindow) {
            prepared->heal = std::make_unique<ActiveHeal>();
            Selection::Checkpoint selection;
            selection.version = Selection::kCheckpointVersion;
            selection.revision = 1;
            selection.retainIsAll = true;
            selection.healMode = 1;
            selection.healRestrictionActive = c.hasHealWindow;
            if (c.hasHealWindow) selection.healWindow = c.healWindow;
            if (prepared->heal->selection.restore(selection) != kSelectionOk) return nullptr;
        }

        prepared->timeline = std::make_unique<RerovevMasterTimeline>(RerovevMasterTimeline::Storage::Full);
        if (prepared->timeline->failed()) return nullptr;
        if (c.hasTimeline) {
            if (!prepared->timeline->restore(c.savedTimeline)) return nullptr;
        } else {
            // Replays the held hops, oldest segment first, each with the host clock that its
            // segment's spans give it.
            for (const ArchivedSegment& s : c.archive)
                for (std::size_t k = s.hopTrimmed; k < s.hops.size(); ++k) {
                    const ProgrammeHopEvent& hop = s.hops[k].event;
                    prepared->timeline->add(hop, s.generation, s.sampleRate, hostClock(s.spans, hop), true);
                }
        }
        prepared->evidence = std::make_unique<RerovevMasterEvidence>(c.evidence);
        // The measured evidence is kept but the counters of the current run start again, as the
        // hops that follow a restore belong to a new run.
        prepared->evidence->added = 0;
        prepared->evidence->run = 0;

        copyViewFields(c, prepared->view);
        // Must follow the copy, which also sets measured. A checkpoint saved only for its edited
        // clock may have 0 seconds and comes back as not measured.
        prepared->view.measured = c.seconds > 0.0;
        // From here c.archive is empty, so validation and the timeline replay have to be done by
        // now. The timeline image and the tail are released because their decoded forms are
        // already in prepared; the counters stay for installRestore.
        prepared->archive = std::move(checkpoint->archive);
        checkpoint->savedTimeline = {};
        checkpoint->tail = {};
        prepared->checkpoint = std::move(checkpoint);
        return prepared;
    } catch (...) {
        return nullptr;
    }
}

bool RerovevMasterProgramme::installRestore(PreparedRestore& prepared, const std::string& sourceId,
                                            const std::string& connectionName, const std::string& roomId) noexcept {
    if (!prepared.checkpoint || sourceId.empty() || connectionName.empty() || roomId.empty() ||
        sessionCounter == kUint64Max)
        return false;
    const Checkpoint& c = *prepared.checkpoint;
    try {
        // The strings are copied before clear(), so running out of memory here leaves the old
        // programme in place.
        View restoredView = prepared.view;
        restoredView.sourceId = sourceId;
        restoredView.roomId = roomId;
        std::string restoredConnection = connectionName;

        // Nothing below allocates or fails: the programme changes only from here on.
        clear();
        archive = std::move(prepared.archive);
        timeline = std::move(prepared.timeline);
        evidence = std::move(prepared.evidence);
        copyCounters(c, *this);
        historyIncomplete = c.historyIncomplete;
        archivedSeconds = c.archivedSeconds;
        archivedTruePeakDb = c.archivedTruePeakDb;
        // Seals the timeline and evidence just moved in, so it has to come after them; a later
        // heal keeps this part unchanged.
        sealHealPrefix();
        view = std::move(restoredView);
        connection = std::move(restoredConnection);
        // The new serial lies above both the saved and the current one: a saved 7 and a counter of
        // 4 give 8, while 7 and 9 give 10.
        sessionCounter = std::max(c.sessionSerial, sessionCounter) + 1;
        view.sessionSerial = sessionCounter;
        heldSegment = std::move(prepared.tail);
        healClockEdited = c.healClockEdited;
        activeHeal = std::move(prepared.heal);
        lastSampleEnd = c.sampleEnd;
        restoredEndKnown = c.sampleEndKnown;
        restorePending = true;
        // Ends the life of c, so every read from it comes earlier. A second install of the same
        // object is refused by the first check.
        prepared.checkpoint.reset();
        return true;
    } catch (...) {
        return false;
    }
}

bool RerovevMasterProgramme::restore(const Checkpoint& c, const std::string& sourceId,
                                     const std::string& connectionName, const std::string& roomId) noexcept {
    // Repeats the checks of installRestore up front, which avoids copying and decoding a whole
    // checkpoint for a call that would be refused anyway.
    if (sourceId.empty() || connectionName.empty() || roomId.empty() || sessionCounter == kUint64Max) return false;
    try {
        const std::unique_ptr<PreparedRestore> prepared = prepareRestore(std::make_unique<Checkpoint>(c));
        return prepared && installRestore(*prepared, sourceId, connectionName, roomId);
    } catch (...) {
        return false;
    }
}

} // namespace kirvo
