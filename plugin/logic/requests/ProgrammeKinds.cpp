#include "logic/requests/ProgrammeKinds.h"

#include "logic/replies/EndpointsPage.h"
#include "logic/replies/TimelinePage.h"

namespace kirvo::plugin {
namespace {

constexpr ProgrammeReadHandler kReadHandlers[] = {
    {"timeline-page", kReadTimelinePage,
     [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
         auto p = processor.lockProgramme();
         return programmeTimelinePage(request, ticket, p.programme, reply);
     },
     [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
         return timelinePageCompletion(slot, result);
     },
     [](const ProgrammeTimelineReadSlot& slot, std::string_view status) {
         return timelineErrorReply(slot.requestId, slot.prefixKey, status);
     }},
    {"endpoints-page", kReadEndpointsPage,
     [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
         auto p = processor.lockProgramme();
         return programmeCurrentEndpointsPage(request, ticket, p.programme, reply);
     },
     [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
         return programmeCurrentEndpointsPublishLocked_(slot, result);
     },
     [](const ProgrammeTimelineReadSlot& slot, std::string_view status) {
         return currentEndpointsErrorReply(slot.requestId, slot.prefixKey, status);
     }},
};

} // namespace

std::span<const ProgrammeReadHandler> programmeReadHandlers() noexcept {
    return kReadHandlers;
}

std::span<const ProgrammeImmediateHandler> programmeImmediateHandlers() noexcept {
    return {};
}

} // namespace kirvo::plugin
