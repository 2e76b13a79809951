/*
 * Seven request kinds are bound here to the two halves of a worker read. The dispatcher finds an
 * entry by its text kind and runs the opener, which takes the programme lock and either answers at
 * once or submits the read. When the worker has answered, the publisher turns the slot and the
 * owned result into the reply. The numeric read kind ties the halves together, because it lets an
 * entry be found again from the slot alone. Refusals share one builder across the table.
 */
#include "logic/requests/ProgrammeKinds.h"

#include "logic/replies/CurrentReads.h"
#include "logic/replies/EndpointsPage.h"
#include "logic/replies/TimelinePage.h"

namespace kirvo::plugin {
namespace {

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// the handler struct. Text kinds and read kinds must both stay unique, since the lookups return
// the first match.
constexpr ProgrammeReadHandler kReadHandlers[] = {
    {"timeline-page", kReadTimelinePage,
     [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
         // `p` lives until the lambda returns, so the builder runs entirely under the lock. The
         // reply leaves through the reference and is sent after the lock is gone.
         auto p = processor.lockProgramme();
         return programmeTimelinePage(request, ticket, p.programme, reply);
     },
     [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
         // No lock is taken here because `publish` is called with the processor mutex already
         // held.
         return timelinePageCompletion(slot, result);
     },
     sharedReadErrorReply},
    {"endpoints-page", kReadEndpointsPage,
     [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
         auto p = processor.lockProgramme();
         return programmeCurrentEndpointsPage(request, ticket, p.programme, reply);
     },
     [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
         return programmeCurrentEndpointsPublishLocked_(slot, result);
     },
     sharedReadErrorReply},
    {"current-clock", kReadCurrentClock,
     [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
         auto p = processor.lockProgramme();
         // Five kinds share this opener and differ only in the last argument. It must equal the
         // entry's own read kind, or the answer would be matched to another entry's publisher.
         return programmeCurrentClockPage_(request, ticket, p.programme, reply, kReadCurrentClock);
     },
     [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
         return programmeCurrentClockPublishLocked_(slot, result);
     },
     sharedReadErrorReply},
    {"current-edited-clock", kReadCurrentEditedClock,
     [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
         auto p = processor.lockProgramme();
         return programmeCurrentClockPage_(request, ticket, p.programme, reply, kReadCurrentEditedClock);
     },
     [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
         return programmeCurrentEditedClockPublishLocked_(slot, result);
     },
     sharedReadErrorReply},
    {"current-source-clock", kReadCurrentSourceClock,
     [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
         auto p = processor.lockProgramme();
         return programmeCurrentClockPage_(request, ticket, p.programme, reply, kReadCurrentSourceClock);
     },
     [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
         return programmeCurrentSourceClockPublishLocked_(slot, result);
     },
     sharedReadErrorReply},
    {"current-history-statistics", kReadCurrentHistoryStatistics,
     [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
         auto p = processor.lockProgramme();
         return programmeCurrentClockPage_(request, ticket, p.programme, reply, kReadCurrentHistoryStatistics);
     },
     [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
         return programmeCurrentHistoryStatisticsPublishLocked_(slot, result);
     },
     sharedReadErrorReply},
    {"current-plain-rms", kReadCurrentPlainRms,
     [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
         auto p = processor.lockProgramme();
         return programmeCurrentClockPage_(request, ticket, p.programme, reply, kReadCurrentPlainRms);
     },
     [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
         return programmeCurrentPlainRmsPublishLocked_(slot, result);
     },
     sharedReadErrorReply},
};

} // namespace

std::span<const ProgrammeReadHandler> programmeReadHandlers() noexcept {
    // The span points at a constant with static storage, so callers may keep it for the life of
    // the process.
    return kReadHandlers;
}

std::span<const ProgrammeImmediateHandler> programmeImmediateHandlers() noexcept {
    // With an empty table the immediate lookup finds nothing, and such a kind falls through to the
    // archive handler.
    return {};
}

} // namespace kirvo::plugin
