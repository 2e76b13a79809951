/*
 * Answers requests for a clock radar, either from the held live snapshot or from an archived
 * generation. Both replies first echo the request, so even a bad-argument answer shows what was
 * read, then check identity and clock epoch, project the radar and end with a status word. The
 * live reply runs entirely under its caller's protection and uses the held history directly. The
 * archived reply manages the lock itself, copies the radar and counters out while holding it, and
 * writes them afterwards. It draws from an edited base when the history has one for the requested
 * epoch, and from the source rows otherwise.
 */
#include "logic/replies/CopyClock.h"

#include "logic/replies/ArchivedClockReads.h"
#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/RadarWire.h"
#include "logic/replies/ReplyValues.h"

#include <memory>
#include <new>

namespace kirvo {
namespace {

namespace status = programme_status;
namespace scope = programme_scope;

/// Reads `names` in order with the strict reader into `out`, stopping at the first that does not
/// read (it keeps what the reader left in it).
template <std::size_t N>
bool readInOrder(const JsonValue& request, const std::string_view (&names)[N], std::uint64_t* const (&out)[N]) {
    // The order of `names` must match that of `out`, since they are paired by index alone. Targets
    // after the failing one aren't touched, so they keep their initial values in the echo.
    for (std::size_t i = 0; i < N; ++i)
        if (!timelineDecimalField(requestField(request, names[i]), *out[i])) return false;
    return true;
}

// Accepts exactly "m" or "s"; a value that isn't text has no string pointer and is refused.
bool curveWord(const JsonValue& curve) noexcept {
    const std::string* text = curve.string();
    return text != nullptr && (*text == "m" || *text == "s");
}

// False for "m" but also for anything that isn't a curve word, so callers must have passed
// curveWord before relying on it.
bool shortCurve(const JsonValue& curve) noexcept {
    const std::string* text = curve.string();
    return text != nullptr && *text == "s";
}

// Empties `reply` by moving it into the result, so this has to be the last use of the object, and
// it keeps "status" as the last field.
JsonValue finish(JsonValue::Object& reply, std::string_view word) {
    reply.push_back({"status", word});
    return JsonValue(std::move(reply));
}

// An unknown epoch is written as 0, whatever the history left in `used`.
void epochWire(JsonValue::Object& reply, bool known, std::uint64_t used) {
    reply.push_back({"clockEpochKnown", known});
    reply.push_back({"clockEpochUsed", decimal(known ? used : 0)});
}

} // namespace

std::string_view archivedClockCodeWord(std::int32_t code) noexcept {
    // These numbers belong to the archived radar calls and to the code 3 set by
    // programmeArchivedClockReply. Code 1 also has no case and takes the default word.
    switch (code) {
    case 0:
        return status::kOk;
    case 3:
        return status::kStaleClockEpoch;
    case 5:
        return status::kBusy;
    case 6:
        return status::kStaleClockCut;
    case 7:
        return status::kFutureCut;
    case 8:
        return status::kCounterOverflow;
    default: // 2 and 4, and codes without a word of their own
        return status::kUnattestedClock;
    }
}

// Takes no lock, so the caller must keep the lifecycle from changing for the whole call: the
// pointers to the held snapshot, its history and the newest row are used until the reply is
// written.
JsonValue programmeSnapshotClockReply(const JsonValue& request, const plugin::ProgrammeLifecycle& p) noexcept {
    try {
        plugin::ProgrammeLiveSnapshotKey key;
        key.sourceId = textField(requestField(request, "sourceId"));
        const JsonValue& curve = requestField(request, "curve");
        std::uint64_t clockEpoch = 0;
        std::uint64_t after = 0;
        std::uint64_t revolution = 0;
        static constexpr std::string_view kNames[] = {"archiveEpoch", "liveGeneration",    "snapshotId",
                                                      "revision",     "selectionRevision", "clockEpoch",
                                                      "afterCounter", "revolution"};
        // An empty sourceId short-circuits the reading, so none of the numbers is taken from the
        // request and the echo shows their initial values.
        const bool read = !key.sourceId.empty() &&
                          readInOrder(request, kNames,
                                      {&key.archiveEpoch, &key.liveGeneration, &key.snapshotId, &key.prefixRevision,
                                       &key.prefixSelectionRevision, &clockEpoch, &after, &revolution});
        // Zero is refused for the five numbers that identify the snapshot. A clockEpoch or
        // afterCounter of 0 is allowed and is judged against the history further down.
        const bool valid = read && key.archiveEpoch != 0 && key.liveGeneration != 0 && key.snapshotId != 0 &&
                           key.prefixRevision != 0 && key.prefixSelectionRevision != 0 && curveWord(curve) &&
                           radarRevolution(revolution);

        JsonValue::Object reply{{"kind", "snapshot-clock"},
                                {"requestId", textField(requestField(request, "requestId"))},
                                {"scope", scope::kTransportCandidates},
                                {"sourceId", key.sourceId},
                                {"archiveEpoch", decimal(key.archiveEpoch)},
                                {"liveGeneration", decimal(key.liveGeneration)},
                                {"snapshotId", decimal(key.snapshotId)},
                                {"revision", decimal(key.prefixRevision)},
                                {"selectionRevision", decimal(key.prefixSelectionRevision)},
                                {"clockEpoch", decimal(clockEpoch)},
                                {"afterCounter", decimal(after)},
                                {"revolution", decimal(revolution)},
                                {"curve", curve}};
        if (!valid) return finish(reply, status::kBadArgument);
        const plugin::ProgrammeLiveSnapshot* held = p.heldLiveSnapshot();
        // The key must match the snapshot held now; one that has been dropped or replaced gives
        // "stale" rather than a radar from other data.
        if (held == nullptr || !p.liveSnapshotKeyMatchesLocked_(key)) return finish(reply, status::kStale);
        const owner::ClockHistory* history = held->segment.clockHistory.get();
        if (history == nullptr) return finish(reply, status::kClockUnavailable);

        std::uint64_t used = 0;
        const bool known = history->currentClockEpoch(used);
        epochWire(reply, known, used);
        // Only a known epoch can be stale; an unknown one is answered as an empty clock by the
        // next test. That test looks at rowCount() first, so the index rowCount() - 1 isn't formed
        // for an empty history, and it also treats a newest row from another epoch as empty.
        if (known && used != clockEpoch) return finish(reply, status::kStaleClockEpoch);
        // The page's word for a clock with nothing of its epoch recorded yet, as the current clock's.
        if (history->rowCount() == 0 || !known || history->row(history->rowCount() - 1).epoch != used)
            return finish(reply, status::kEmptyClock);
        const owner::ClockRow& newest = history->row(history->rowCount() - 1);
        if (!newest.attested) return finish(reply, status::kUnattestedClock);
        // A cut equal to the newest counter is still valid: with the newest at 900, 900 passes and
        // 901 is refused.
        if (after > newest.displayCounter) return finish(reply, status::kFutureCut);

        // Drawn into a local value of fixed size, then written out.
        auto radar = std::make_unique<owner::ClockRadarResult>();
        if (!history->projectRadar_(static_cast<double>(revolution), shortCurve(curve), clockEpoch, after, true,
                                    radar->radar))
            return finish(reply, status::kUnattestedClock);
        // The projection fills only the inner radar, so the newest row and the loss counters are
        // added here before the whole result is written.
        radar->newestSequence = newest.sequence;
        radar->newestDisplayCounter = newest.displayCounter;
        radar->newestCaptureEnd = newest.captureEnd;
        radar->droppedClockHops = history->droppedClockHops();
        radar->evictedRows = history->evictedRows();
        transportRadarWire(reply, *radar);
        return finish(reply, status::kOk);
    } catch (const std::bad_alloc&) {
        return JsonValue();
    }
}

JsonValue programmeArchivedClockReply(const JsonValue& request, std::unique_lock<std::mutex> lock,
                                      const plugin::ProgrammeLifecycle& p) noexcept {
    try {
        // The lock must be held on entry. It stays released while the request is parsed and the
        // echo built, so nothing from `p` may be read until it is taken again.
        lock.unlock();
        const JsonValue& source = requestField(request, "sourceId");
        const std::string sourceId = textField(source);
        const JsonValue& curve = requestField(request, "curve");
        const JsonValue& cutActive = requestField(request, "cutActive");
        std::uint64_t archiveEpoch = 0;
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
        std::uint64_t selectionRevision = 0;
        std::uint64_t clockEpoch = 0;
        std::uint64_t after = 0;
        std::uint64_t revolution = 0;
        static constexpr std::string_view kNames[] = {"archiveEpoch", "generation",   "revision",  "selectionRevision",
                                                      "clockEpoch",   "afterCounter", "revolution"};
        const bool read =
            source.string() != nullptr && !sourceId.empty() &&
            readInOrder(request, kNames,
                        {&archiveEpoch, &generation, &revision, &selectionRevision, &clockEpoch, &after, &revolution});
        // cutActive must be a real boolean, which is what allows its pointer to be dereferenced
        // once `formed` has passed.
        const bool formed = read && cutActive.boolean() != nullptr && curveWord(curve) && radarRevolution(revolution);

        JsonValue::Object reply{{"kind", "archived-clock"},
                                {"scope", scope::kArchivedClockStream},
                                {"requestId", textField(requestField(request, "requestId"))},
                                {"sourceId", sourceId},
                                {"archiveEpoch", decimal(archiveEpoch)},
                                {"generation", decimal(generation)},
                                {"revision", decimal(revision)},
                                {"selectionRevision", decimal(selectionRevision)},
                                {"clockEpoch", decimal(clockEpoch)},
                                {"cutActive", cutActive},
                                {"afterCounter", decimal(after)},
                                {"revolution", decimal(revolution)},
                                {"curve", curve}};
        if (!formed) return finish(reply, status::kBadArgument);
        const bool cut = *cutActive.boolean();
        const bool shortTerm = shortCurve(curve);

        // Everything the reply needs is copied out under the lock.
        auto radar = std::make_unique<owner::StreamRadar>();
        std::string_view refusal;
        std::int32_t code = 0;
        bool known = false;
        std::uint64_t used = 0;
        std::uint64_t editSelectionRevision = 0;
        std::uint64_t dropped = 0;
        std::uint64_t evicted = 0;
        lock.lock();
        const owner::ClockHistory* found = nullptr;
        // A counter without an active cut contradicts itself: afterCounter 480 with cutActive
        // false is refused before any lookup. From here on, an inactive cut therefore means
        // `after` is 0.
        if (after != 0 && !cut)
            refusal = status::kBadArgument;
        else
            refusal =
                archivedClockLookupLocked_(p, sourceId, archiveEpoch, generation, revision, selectionRevision, found);
        if (refusal.empty()) {
            const owner::ClockHistory& history = *found;
            known = history.currentClockEpoch(used);
            // Sets the code that archivedClockCodeWord turns into the stale-epoch word. An unknown
            // epoch isn't refused here and goes on to the projections, whose codes decide.
            if (known && used != clockEpoch) {
                code = 3;
            } else if (const auto* edited = history.editedBase(clockEpoch, editSelectionRevision)) {
                // The cut is passed as a pointer so that a cut at counter 0 stays distinct from no
                // cut, which is null. The source projection below takes the plain number, where
                // both cases are 0.
                code = history.editedStreamRadar(*edited, static_cast<double>(revolution), shortTerm, *radar,
                                                 cut ? &after : nullptr);
            } else {
                // Cleared because a non-zero value is what marks the reply as edited later on.
                editSelectionRevision = 0;
                code = history.sourceRadar(static_cast<double>(revolution), shortTerm, clockEpoch, after, *radar);
            }
            // Read under the same lock as the radar, so the counts fit the rows it was drawn from.
            dropped = history.droppedClockHops();
            evicted = history.evictedRows();
        }
        lock.unlock();

        // A refusal ends here without the epoch fields; a failed projection or a stale epoch still
        // reports them, so the requester can see which epoch is current.
        if (!refusal.empty()) return finish(reply, refusal);
        epochWire(reply, known, used);
        const std::string_view word = archivedClockCodeWord(code);
        if (word != status::kOk) return finish(reply, word);
        // Selects the projection name and whether the two edit figures below carry radar values or
        // 0. An edit at selection revision 4 gives the edited stream with its base rows and edit
        // counter; 0 gives the source candidates.
        const bool edited = editSelectionRevision != 0;
        reply.push_back({"projection", edited ? scope::kEditedClockStream : scope::kSourceCandidates});
        reply.push_back({"editSelectionRevision", decimal(editSelectionRevision)});
        reply.push_back({"baseHistoryRows", decimal(edited ? radar->baseHistoryRows : 0)});
        reply.push_back({"editDisplayCounter", decimal(edited ? radar->editDisplayCounter : 0)});
        reply.push_back({"sourceSequence", decimal(radar->sourceSequence)});
        reply.push_back({"sourceDisplayCounter", decimal(radar->sourceDisplayCounter)});
        reply.push_back({"sourceCaptureEnd", signedDecimal(radar->sourceCaptureEnd)});
        reply.push_back({"dropped", decimal(dropped)});
        reply.push_back({"evicted", decimal(evicted)});
        reply.push_back({"total", decimal(radar->total)});
        // The braces make the compiler reject a conversion that could lose value, should one of
        // these radar fields change type.
        reply.push_back({"group", std::uint64_t{radar->group}});
        reply.push_back({"writeIndex", std::uint64_t{radar->writeIndex}});
        reply.push_back({"partial", std::uint64_t{radar->partial}});
        reply.push_back({"cells", streamCellsWire(radar->cells)});
        return finish(reply, status::kOk);
    } catch (const std::bad_alloc&) {
        // A partly built reply is discarded, so running out of memory gives a null value and not a
        // reply that lacks its status.
        return JsonValue();
    }
}

} // namespace kirvo
