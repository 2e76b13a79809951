/*
 * Answers two kinds of reading of an archived generation's clock history through one shared
 * template. The template releases the caller's lock to read the request and build its echo, takes
 * it again for the lookup and the clock read, then releases it before the fields are written. Each
 * entry point supplies its kind, its scope, a read that fills a snapshot it owns, and a writer
 * that runs only on code 0. An empty word from the lookup means the history was found and may be
 * read.
 */
#include "logic/replies/ArchivedClockReads.h"

#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/StatisticsWire.h"

#include <new>

namespace kirvo {
namespace {

namespace status = programme_status;

/// The word of a clock history's statistics or plain-RMS code.
std::string_view clockCodeWord(std::int32_t code) noexcept {
    // Codes without a case, such as 5 and 7, share the default word. The numbers differ from those
    // of archivedClockCodeWord, where 3 is the stale epoch and 8 a counter overflow, so the two
    // tables can't be swapped.
    switch (code) {
    case 0:
        return status::kOk;
    case 1:
        return status::kEmptyClock;
    case 2:
        return status::kStaleClockEpoch;
    case 3:
        return status::kUnattestedClock;
    case 4:
        return status::kIncompleteClock;
    case 6:
        return status::kAllocationFailed;
    case 8:
        return status::kBusy;
    default:
        return status::kInvalidClockHistory;
    }
}

/// One archived clock read: the request's checks and echo, the lookups under the lock, then
/// `read(clockHistory)` under the lock (its answer code) and `fields(reply)` after it on code 0.
/// `echoPartial`: a field at which reading stopped echoes what the strict reader left in it.
template <typename Read, typename Fields>
JsonValue archivedClockRead(const JsonValue& request, std::unique_lock<std::mutex> lock,
                            const plugin::ProgrammeLifecycle& p, std::string_view kind, std::string_view scope,
                            bool echoPartial, Read read, Fields fields) {
    // The lock must arrive held: unlocking a unique_lock that owns nothing throws
    // std::system_error, which the bad_alloc handlers of the noexcept callers don't catch.
    lock.unlock();
    const JsonValue& source = requestField(request, "sourceId");
    const std::string sourceId = textField(source);
    std::uint64_t v[5] = {}; // archiveEpoch, generation, revision, selectionRevision, clockEpoch
    static constexpr std::string_view kNames[5] = {"archiveEpoch", "generation", "revision", "selectionRevision",
                                                   "clockEpoch"};
    bool formed = textField(requestField(request, "kind")) == kind && source.string() != nullptr && !sourceId.empty();
    // Stops at the first field that doesn't read, and later fields keep 0. If "revision" fails,
    // the first two numbers are echoed as read, the last two as 0, and "revision" itself as 0
    // unless echoPartial keeps what the reader left.
    for (std::size_t i = 0; formed && i < 5; ++i) {
        std::uint64_t value = 0;
        formed = timelineDecimalField(requestField(request, kNames[i]), value);
        if (formed || echoPartial) v[i] = value;
    }
    JsonValue::Object reply{{"kind", kind},
                            {"scope", scope},
                            {"requestId", textField(requestField(request, "requestId"))},
                            {"sourceId", sourceId}};
    for (std::size_t i = 0; i < 5; ++i) reply.push_back({std::string(kNames[i]), decimal(v[i])});
    // Moves the reply out, so it can be called once per request, after the other fields have been
    // pushed.
    const auto answer = [&](std::string_view word) {
        reply.push_back({"status", word});
        return JsonValue(std::move(reply));
    };
    // Zeros get past this check. The lookup refuses them for the first four numbers, while a
    // clockEpoch of 0 goes on to the read, which decides its code.
    if (!formed) return answer(status::kBadArgument);

    std::string_view refusal;
    bool readDone = false;
    bool known = false;
    std::uint64_t epochUsed = 0;
    std::int32_t code = 0;
    lock.lock();
    // Points into the archive, so it must not be used once the lock is released; `read` has to
    // copy out what `fields` will need.
    const owner::ClockHistory* history = nullptr;
    refusal = archivedClockLookupLocked_(p, sourceId, v[0], v[1], v[2], v[3], history);
    if (refusal.empty()) {
        // The current epoch is only reported here. It isn't compared with the requested one, which
        // goes to `read` as v[4].
        known = history->currentClockEpoch(epochUsed);
        if (!known) epochUsed = 0;
        code = read(*history, v[4]);
        readDone = true;
    }
    lock.unlock();
    // A refusal leaves out both clockEpoch fields, while a read that ends in a non-zero code still
    // carries them.
    if (!readDone) return answer(refusal);
    reply.push_back({"clockEpochKnown", known});
    reply.push_back({"clockEpochUsed", decimal(epochUsed)});
    if (code == 0) fields(reply);
    return answer(clockCodeWord(code));
}

} // namespace

std::string_view archivedClockLookupLocked_(const plugin::ProgrammeLifecycle& p, const std::string& sourceId,
                                            std::uint64_t archiveEpoch, std::uint64_t generation,
                                            std::uint64_t revision, std::uint64_t selectionRevision,
                                            const owner::ClockHistory*& history) {
    if (archiveEpoch == 0 || generation == 0 || revision == 0 || selectionRevision == 0) return status::kBadArgument;
    // Tested before the generation is searched for, so a request from an earlier archive state
    // gets "stale" even when its generation is no longer there.
    if (archiveEpoch != p.archiveEpoch()) return status::kStale;
    const owner::StoppedProgrammeSegment* segment = p.findArchivedGeneration(generation, sourceId);
    if (segment == nullptr) return status::kNotFound;
    // Both revisions must match, so a reading is never given for a segment or selection other than
    // the one the request names.
    if (segment->ingester->state().revision != revision || segment->query->selection().revision() != selectionRevision)
        return status::kStale;
    history = segment->clockHistory.get();
    return history == nullptr ? status::kClockUnavailable : std::string_view();
}

JsonValue programmeArchivedPlainRmsReply(const JsonValue& request, std::unique_lock<std::mutex> lock,
                                         const plugin::ProgrammeLifecycle& p) noexcept {
    try {
        // Declared outside both lambdas because the read fills it under the lock and the writer
        // uses it after the lock is released.
        owner::PlainRmsSnapshot reading;
        return archivedClockRead(
            request, std::move(lock), p, "archived-plain-rms", programme_scope::kArchivedPlainRms, false,
            [&](const owner::ClockHistory& history, std::uint64_t epoch) { return history.plainRms(epoch, reading); },
            [&](JsonValue::Object& reply) { plainRmsFieldsWire(reply, reading); });
    } catch (const std::bad_alloc&) {
        return JsonValue();
    }
}

JsonValue programmeArchivedHistoryStatisticsReply(const JsonValue& request, std::unique_lock<std::mutex> lock,
                                                  const plugin::ProgrammeLifecycle& p) noexcept {
    try {
        // Copied out under the lock; the fields are written after it is released.
        auto snapshot = std::make_unique<owner::StatisticsSnapshot>();
        std::uint64_t dropped = 0;
        std::uint64_t evicted = 0;
        return archivedClockRead(
            request, std::move(lock), p, "archived-history-statistics", programme_scope::kArchivedComputedMsHistory,
            true,
            [&](const owner::ClockHistory& history, std::uint64_t epoch) {
                // Both counters are taken under the same lock as the statistics, so the three
                // describe one state of the history.
                dropped = history.droppedClockHops();
                evicted = history.evictedRows();
                return history.historyStatistics(epoch, *snapshot);
            },
            [&](JsonValue::Object& reply) { historyStatisticsFieldsWire(reply, *snapshot, dropped, evicted); });
    } catch (const std::bad_alloc&) {
        return JsonValue();
    }
}

} // namespace kirvo
