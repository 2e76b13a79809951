/*
 * Answers the radar, statistics and plain RMS commands from the clock history, on the worker
 * thread. Each command passes one chain of checks (fault, selection revision, producer generation,
 * presence of a history, clock epoch) before the switch computes anything. The first two refusals
 * set the status; the later ones leave it at kResultOk and put the reason in the sub-status field
 * picked for the command type. A payload is attached only after its computation succeeded, so a
 * reader looks at status, then sub-status, then payload.
 */
#include "owner/ProgrammeOwner.h"

namespace kirvo::owner {
namespace {

// Sub-status field of a clock command's answer.
std::uint32_t& subStatus(OwnedResult& out, std::uint32_t type) noexcept {
    // Returning a reference lets one set of checks in executeClock_ serve every type. The tracked
    // and edited radars share the default field.
    switch (type) {
    case kCommandEditedStreamRadar: return out.editedRadarStatus;
    case kCommandSourceStreamRadar: return out.sourceRadarStatus;
    case kCommandHistoryStatistics: return out.statisticsStatus;
    case kCommandPlainRms: return out.plainRmsStatus;
    default: return out.radarStatus;
    }
}

// Clock answer kinds must stay one above their command types, in the same order: a type of value 7
// gives kind 8.
std::int32_t kindOf(std::uint32_t type) noexcept { return static_cast<std::int32_t>(type) + 1; }

std::uint32_t staleGeneration(std::uint32_t type) noexcept {
    return type == kCommandSourceStreamRadar ? source_status::kStaleGeneration : radar_status::kStaleGeneration;
}

std::uint32_t staleEpoch(std::uint32_t type) noexcept {
    return type == kCommandSourceStreamRadar ? source_status::kStaleClockEpoch : radar_status::kStaleClockEpoch;
}

} // namespace

// False without a clock history, or when the history itself reports no current epoch; epoch is
// meaningful only on true.
bool ProgrammeOwner::currentClockEpoch_(std::uint64_t& epoch) const noexcept {
    return clockHistory_ != nullptr && clockHistory_->currentClockEpoch(epoch);
}

void ProgrammeOwner::executeClock_(const Command& c, OwnedResult& out) {
    if (fault_.faulted) {
        out.status = kResultFaulted;
        return;
    }
    // Compared as given: unlike the page and summary queries, a selection revision of 0 does not
    // stand for the current one here.
    if (c.selectionRevision != query_->selection().revision()) {
        out.status = kResultStale;
        return;
    }
    out.status = kResultOk;
    out.kind = kindOf(c.type);
    // Aliases a field of out, so every assignment to sub below already writes the answer.
    std::uint32_t& sub = subStatus(out, c.type);
    const std::uint64_t generation = config_.envelope.producerGeneration;

    if (c.expectedGeneration != generation) {
        sub = staleGeneration(c.type);
        return;
    }
    if (clockHistory_ == nullptr) {
        sub = statistics_status::kNoClockHistory;
        return;
    }
    const ClockHistory& h = *clockHistory_;
    std::uint64_t current = 0;
    // Without a known epoch the comparison is skipped, and the command's own epoch goes on to the
    // history calls.
    const bool epochKnown = h.currentClockEpoch(current);
    if (epochKnown) {
        // Set before the comparison so that a stale answer also tells the caller which epoch is
        // current.
        out.clockEpochKnown = current;
        if (c.clockEpoch != current) {
            sub = staleEpoch(c.type);
            return;
        }
    }

    switch (c.type) {
    case kCommandTrackedRadar:
    case kCommandEditedRadar: {
        // The two radars differ in their cut: the edited one counts by display counter and needs
        // an attested newest row, the tracked one by sequence.
        const bool byCounter = c.type == kCommandEditedRadar;
        if (h.rowCount() == 0) {
            sub = radar_status::kEmpty;
            return;
        }
        // The empty check above keeps rowCount() - 1 from wrapping below zero.
        const ClockRow& newest = h.row(h.rowCount() - 1);
        // Rows may still belong to an earlier epoch; for the current one that counts as empty.
        if (epochKnown && newest.epoch != current) {
            sub = radar_status::kEmpty;
            return;
        }
        if (byCounter && !newest.attested) {
            sub = radar_status::kUnattested;
            return;
        }
        const std::uint64_t after = byCounter ? c.afterCounter : c.afterSequence;
        // A cut equal to the newest row passes, one beyond it does not: with newest sequence 500,
        // 500 goes on and 501 answers kFutureCut.
        if (after > (byCounter ? newest.displayCounter : newest.sequence)) {
            sub = radar_status::kFutureCut;
            return;
        }
        // A failed allocation here throws to the catch in executeOne_, which turns it into a
        // failed answer.
        auto result = std::make_unique<ClockRadarResult>();
        if (!h.projectRadar_(c.radarSeconds, c.shortTerm, c.clockEpoch, after, byCounter, result->radar)) {
            sub = byCounter ? radar_status::kUnattested : radar_status::kStaleClockEpoch;
            return;
        }
        result->producerGeneration = generation;
        result->newestSequence = newest.sequence;
        result->newestCaptureEnd = newest.captureEnd;
        result->newestDisplayCounter = newest.displayCounter;
        result->newestAttested = newest.attested;
        result->droppedClockHops = h.droppedClockHops();
        result->evictedRows = h.evictedRows();
        out.radar = std::move(result);
        sub = radar_status::kOk;
        return;
    }
    case kCommandEditedStreamRadar: {
        std::uint64_t editRevision = 0;
        const ReplayedHistory* edited = h.editedBase(c.clockEpoch, editRevision);
        if (edited == nullptr) {
            sub = edited_status::kNoEditedClock;
            return;
        }
        auto result = std::make_unique<EditedClockRadarResult>();
        // A null cut pointer means the caller set none, which keeps a counter of 0 distinct from
        // no cut.
        const std::int32_t answer = h.editedStreamRadar(*edited, c.radarSeconds, c.shortTerm, result->radar,
                                                        c.afterCounterSet ? &c.afterCounter : nullptr);
        sub = editedRadarSubStatus(answer);
        if (answer != 0) return;
        result->producerGeneration = generation;
        result->editBase = h.editBase();
        result->droppedClockHops = h.droppedClockHops();
        result->evictedRows = h.evictedRows();
        out.editedRadar = std::move(result);
        return;
    }
    case kCommandSourceStreamRadar: {
        std::uint64_t editRevision = 0;
        // With preferEdited, an existing edited base ends the command before the source radar is
        // computed.
        if (c.preferEdited && h.editedBase(c.clockEpoch, editRevision) != nullptr) {
            sub = source_status::kEditedAvailable;
            return;
        }
        auto result = std::make_unique<SourceClockRadarResult>();
        const std::int32_t answer = h.sourceRadar(c.radarSeconds, c.shortTerm, c.clockEpoch, c.afterCounter,
                                                  result->radar);
        sub = sourceRadarSubStatus(answer);
        if (answer != 0) return;
        result->producerGeneration = generation;
        result->droppedClockHops = h.droppedClockHops();
        result->evictedRows = h.evictedRows();
        out.sourceRadar = std::move(result);
        return;
    }
    case kCommandHistoryStatistics: {
        std::unique_ptr<HistoryStatisticsResult> result;
        std::int32_t answer = 0;
        // Caught here rather than in executeOne_, because this command has a sub-status of its own
        // for a failed allocation and keeps status kResultOk.
        try {
            result = std::make_unique<HistoryStatisticsResult>();
            answer = h.historyStatistics(c.clockEpoch, result->statistics);
        } catch (const std::bad_alloc&) {
            sub = statistics_status::kAllocationFailed;
            return;
        }
        sub = statisticsSubStatus(answer);
        if (answer == kStatisticsStale && epochKnown) out.clockEpochKnown = current;
        if (answer != 0) return;
        result->producerGeneration = generation;
        result->droppedClockHops = h.droppedClockHops();
        result->evictedRows = h.evictedRows();
        out.statistics = std::move(result);
        return;
    }
    case kCommandPlainRms: {
        PlainRmsSnapshot snapshot;
        const std::int32_t answer = h.plainRms(c.clockEpoch, snapshot);
        sub = plainRmsSubStatus(answer);
        if (answer == kStatisticsStale && epochKnown) out.clockEpochKnown = current;
        if (answer != 0) return;
        // The snapshot is copied by value instead of held by pointer, so its generation travels in
        // a separate field.
        out.plainRms = snapshot;
        out.plainRmsGeneration = generation;
        return;
    }
    default:
        return;
    }
}

} // namespace kirvo::owner
