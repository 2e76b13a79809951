#pragma once

// The "endpoints-page" kind: a page of the running programme's 100 ms endpoint rows under the held
// live snapshot's key, read through the processor's read slot.

#include "json/JsonValue.h"
#include "logic/programme/ProgrammeLifecycle.h"
#include "owner/OwnedResult.h"
#include "programme/ProgrammeQuery.h"

#include <cstdint>
#include <string_view>

namespace kirvo {

/// The success reply (15 keys, the page object with 12).
JsonValue currentEndpointsPageWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                   std::uint64_t offsetHops, std::uint64_t limitHops, std::uint64_t actualPageRevision,
                                   std::uint64_t actualSelectionRevision, const ProgrammeQuery::EndpointPage& page,
                                   const ProgrammeQuery::EndpointBasis& basis);
/// A refusal: always the key (as far as it was read) and "reason" "". Null when memory runs out.
JsonValue currentEndpointsErrorReply(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                     std::string_view status) noexcept;
/// "allocation-failed" for a request whose reading ran out of memory, with whatever key it reads.
JsonValue currentEndpointsAllocationRefusal(const JsonValue& request) noexcept;

/// The parser, with the processor mutex held: true with `reply` the refusal to send now; false
/// when the read slot is open under `editorTicket`.
bool programmeCurrentEndpointsPage(const JsonValue& request, std::uint64_t editorTicket,
                                   plugin::ProgrammeLifecycle& programme, JsonValue& reply);

/// The reply to the worker's answer of an endpoints read, the slot taken out and its key still held.
JsonValue programmeCurrentEndpointsPublishLocked_(const plugin::ProgrammeTimelineReadSlot& slot,
                                                  const owner::OwnedResult& result);

} // namespace kirvo
