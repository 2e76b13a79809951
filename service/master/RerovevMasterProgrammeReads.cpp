/*
 * Answers two queries on the running measurement without changing the audio state: history
 * statistics and the most recent hops. Statistics are asynchronous: clockStatistics collects
 * finished answers, submits at most one request at a time and returns the last accepted answer, so
 * the first call usually has nothing to give. offerStatistics decides whether an answer enters the
 * cache. currentShort instead reads the ingester directly and finishes within the call.
 */
#include "master/RerovevMasterProgramme.h"

#include "owner/Command.h"
#include "owner/OwnedResult.h"
#include "owner/ProgrammeOwner.h"

#include <algorithm>
#include <limits>
#include <new>

namespace kirvo {

namespace {

/// Whether a polled statistics answer still describes the meter the programme holds.
bool acceptable(const owner::OwnedResult& r, const MeterCore& meter, std::int32_t generation,
                std::uint64_t requestedEpoch) noexcept {
    if (r.status != owner::kResultOk || !r.statistics) return false;
    const owner::StatisticsSnapshot& s = r.statistics->statistics;
    // The sign test comes first because a negative generation would turn into a huge unsigned
    // number. Both epoch tests are needed: the meter may have been reset after the request was
    // sent.
    return generation >= 0 && r.statistics->producerGeneration == static_cast<std::uint64_t>(generation) &&
           s.epoch == requestedEpoch && s.epoch == meter.epoch() && s.sourceSequence != 0 && s.sourceCaptureEnd > 0 &&
           s.sourceCaptureEnd <= meter.capturePosition;
}

} // namespace

bool RerovevMasterProgramme::clockStatistics(owner::StatisticsSnapshot& statistics) {
    if (!historyOwner || !meter || statisticsWithheld) return false;

    // Collect answers first, since an accepted one clears statisticsPending and may make a new
    // request needless.
    owner::OwnedResult result;
    while (historyOwner->pollResult(result)) offerStatistics(result);

    // A cache from another epoch, or from beyond the meter's present position, describes audio
    // this meter no longer holds.
    if (statisticsCached &&
        (statisticsCache.epoch != meter->epoch() || meter->capturePosition < statisticsCache.sourceCaptureEnd))
        statisticsCached = false;

    // The limit stops the serial from wrapping round to ids already used.
    if (!statisticsPending && statisticsRequestSerial != std::numeric_limits<std::uint64_t>::max()) {
        // The cache already reaches the meter's position, so asking again could bring nothing
        // newer.
        if (statisticsCached && statisticsCache.sourceCaptureEnd >= meter->capturePosition) {
            statistics = statisticsCache;
            return true;
        }
        owner::Command command;
        command.type = owner::kCommandHistoryStatistics;
        command.requestId = ++statisticsRequestSerial;
        command.selectionRevision = 1;
        command.expectedGeneration = view.generation > 0 ? static_cast<std::uint64_t>(view.generation) : 0;
        command.clockEpoch = meter->epoch();
        // A refused submit leaves nothing outstanding: the next call tries again with the next id.
        if (historyOwner->submit(command) == owner::kSubmitQueued) {
            statisticsPending = true;
            statisticsRequestId = command.requestId;
            statisticsEpoch = command.clockEpoch;
        }
    }

    // The cached answer may lag behind the meter while a newer one is on its way; sourceCaptureEnd
    // shows how far it reaches.
    if (!statisticsCached) return false;
    statistics = statisticsCache;
    return true;
}

void RerovevMasterProgramme::offerStatistics(const owner::OwnedResult& result) noexcept {
    // Answers to other requests are ignored and leave the outstanding one waiting.
    if (!statisticsPending || result.requestId != statisticsRequestId) return;
    // Cleared before the answer is judged, so a rejected answer also lets the next call ask again.
    statisticsPending = false;
    if (!meter || !acceptable(result, *meter, view.generation, statisticsEpoch)) return;
    const owner::StatisticsSnapshot& fresh = result.statistics->statistics;
    // An answer with a lower source sequence never replaces a newer one.
    if (!statisticsCached || fresh.sourceSequence >= statisticsCache.sourceSequence) {
        statisticsCache = fresh;
        statisticsCached = true;
    }
}

bool RerovevMasterProgramme::currentShort(ProgrammeQuery::EndpointPage& page) const noexcept {
    if (!ingester) return false;
    const IngesterState state = ingester->state();
    const std::uint64_t retained = state.hops.retained;
    if (retained == 0) return false;
    ProgrammeQuery::Options options;
    options.maxIntervals = 4096;
    std::unique_ptr<ProgrammeQuery> query = ProgrammeQuery::make(*ingester, options);
    if (!query) return false;
    try {
        // With a heal active, the query reads through the same selection, so its rows match the
        // healed readings.
        if (activeHeal) query->selection() = activeHeal->selection;
        // Starting at retained - count gives the newest hops, or all of them when fewer than
        // kCurrentShortHops are held.
        const std::uint64_t count = std::min(retained, kCurrentShortHops);
        ProgrammeQuery::EndpointPage read;
        ProgrammeQuery::EndpointBasis basis;
        read.rows.reserve(count);
        if (!query->endpointsSelected(retained - count, count, state.revision, query->selection().revision(), nullptr,
                                      read, basis) ||
            read.status != ProgrammeQuery::kPageFilled)
            return false;
        // The caller's page is replaced only here, so it is untouched whenever the result is
        // false.
        page = std::move(read);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace kirvo
