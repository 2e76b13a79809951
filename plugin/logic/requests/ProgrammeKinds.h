#pragma once

// The request kinds answered by builders of their own: the reads that go through the processor's
// read slot and the kinds answered at once from the archive or the held live snapshot. Each kind
// registers here; a kind with no entry takes the dispatcher's "any other kind" path.

#include "json/JsonValue.h"
#include "logic/processor/MeterProcessorState.h"
#include "owner/OwnedResult.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace kirvo::plugin {

struct ProgrammeReadHandler {
    std::string_view kind;  ///< the request's "kind"
    std::uint32_t readKind; ///< the slot's read kind (ProgrammeReadHandler…)
    /// Validates the request and fills the read slot under `editorTicket`. True when `reply` is the
    /// answer now (sent unless null); false when the read was submitted and a tick answers it.
    bool (*open)(const JsonValue& request, std::uint64_t editorTicket, MeterProcessorState& processor,
                 JsonValue& reply);
    /// Under the processor mutex, after the slot was taken out: the reply to the worker's answer.
    JsonValue (*publish)(const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result,
                         ProgrammeLifecycle& programme);
    /// The read refused with `status` ("closed", "timeout", "stale").
    JsonValue (*refuse)(const ProgrammeTimelineReadSlot& slot, std::string_view status);
};

struct ProgrammeImmediateHandler {
    std::string_view kind;
    /// The whole reply; null sends nothing.
    JsonValue (*build)(const JsonValue& request, MeterProcessorState& processor);
};

std::span<const ProgrammeReadHandler> programmeReadHandlers() noexcept;
std::span<const ProgrammeImmediateHandler> programmeImmediateHandlers() noexcept;

} // namespace kirvo::plugin
