/*
 * Answers an archived plain-RMS request in one pass, from request fields to finished reply. The
 * lock that arrives held is released while the request is read and the echo built, taken again for
 * the archive checks and the reading, and released before the result is written. What crosses from
 * the locked part to the reply is held in locals: the refusal word, the epoch, the code and the
 * snapshot.
 */
#include "logic/replies/ArchivedPlainRms.h"

#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/StatisticsWire.h"

#include <new>

namespace kirvo {
namespace {

namespace status = programme_status;

/// The word of a `ClockHistory::plainRms` code.
std::string_view plainRmsCodeWord(std::int32_t code) noexcept {
    // 5, 7 and other codes without a case fall to the default word.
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

} // namespace

JsonValue programmeArchivedPlainRmsReply(const JsonValue& request, std::unique_lock<std::mutex> lock,
                                         const plugin::ProgrammeLifecycle& p) noexcept {
    try {
        // Needs a lock that is held on entry; unlocking one that isn't throws an exception the
        // handler below doesn't catch.
        lock.unlock();
        const JsonValue& source = requestField(request, "sourceId");
        const std::string sourceId = textField(source);
        std::uint64_t v[5] = {}; // archiveEpoch, generation, revision, selectionRevision, clockEpoch
        static constexpr std::string_view kNames[5] = {"archiveEpoch", "generation", "revision", "selectionRevision",
                                                       "clockEpoch"};
        bool formed = textField(requestField(request, "kind")) == "archived-plain-rms" && source.string() != nullptr &&
                      !sourceId.empty();
        // The first field that fails ends the loop and is echoed as 0, as are those after it. With
        // an unreadable "generation", only archiveEpoch keeps its number.
        for (std::size_t i = 0; formed && i < 5; ++i) {
            std::uint64_t value = 0;
            formed = timelineDecimalField(requestField(request, kNames[i]), value);
            if (formed) v[i] = value;
        }
        JsonValue::Object reply{{"kind", "archived-plain-rms"},
                                {"scope", programme_scope::kArchivedPlainRms},
                                {"requestId", textField(requestField(request, "requestId"))},
                                {"sourceId", sourceId}};
        for (std::size_t i = 0; i < 5; ++i) reply.push_back({std::string(kNames[i]), decimal(v[i])});
        const auto answer = [&](std::string_view word) {
            reply.push_back({"status", word});
            return JsonValue(std::move(reply));
        };
        // The echo is already in the reply, so a malformed request still gets its requestId back.
        if (!formed) return answer(status::kBadArgument);

        std::string_view refusal;
        bool read = false;
        bool known = false;
        std::uint64_t epochUsed = 0;
        std::int32_t code = 0;
        owner::PlainRmsSnapshot reading;
        lock.lock();
        const owner::StoppedProgrammeSegment* segment = nullptr;
        // The order matters: the archive epoch is checked before the search, and `segment` is
        // assigned inside a condition so that the later branches can use it knowing it isn't null.
        // The clockEpoch in v[4] isn't part of the zero test and goes to plainRms as it is.
        if (v[0] == 0 || v[1] == 0 || v[2] == 0 || v[3] == 0)
            refusal = status::kBadArgument;
        else if (v[0] != p.archiveEpoch())
            refusal = status::kStale;
        else if ((segment = p.findArchivedGeneration(v[1], sourceId)) == nullptr)
            refusal = status::kNotFound;
        else if (segment->ingester->state().revision != v[2] || segment->query->selection().revision() != v[3])
            refusal = status::kStale;
        else if (!segment->clockHistory)
            refusal = status::kClockUnavailable;
        else {
            known = segment->clockHistory->currentClockEpoch(epochUsed);
            if (!known) epochUsed = 0;
            // Copies into `reading`, since the segment may only be used while the lock is held.
            code = segment->clockHistory->plainRms(v[4], reading);
            read = true;
        }
        lock.unlock();
        // `read` is what tells a refusal from a reading, because `code` starts at 0, the same
        // value as success.
        if (!read) return answer(refusal);
        reply.push_back({"clockEpochKnown", known});
        reply.push_back({"clockEpochUsed", decimal(epochUsed)});
        if (code == 0) plainRmsFieldsWire(reply, reading);
        return answer(plainRmsCodeWord(code));
    } catch (const std::bad_alloc&) {
        return JsonValue();
    }
}

} // namespace kirvo
