#pragma once

// The "timeline-page" kind: one page of the running programme's per-second timeline under the
// held live snapshot's key, read through the processor's read slot.

#include "json/JsonValue.h"
#include "logic/programme/ProgrammeLifecycle.h"
#include "owner/OwnedResult.h"
#include "programme/ProgrammeQuery.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace kirvo {

/// The success reply: 17 keys, the 22-key basis, 16-key rows.
JsonValue timelinePageWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                           std::uint64_t actualPageRevision, std::uint64_t actualSelectionRevision,
                           std::span<const ProgrammeQuery::TimelinePoint> points,
                           const ProgrammeQuery::TimelineBasis& basis);
/// A refusal; the key is echoed only with a non-zero snapshotId and a non-empty sourceId.
JsonValue timelinePageErrorWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                std::string_view status);
/// The same; null when memory runs out.
JsonValue timelineErrorReply(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                             std::string_view status) noexcept;
/// "allocation-failed" for a request whose reading ran out of memory, with whatever key it reads.
void timelineAllocationRefusal(JsonValue& reply, const JsonValue& request) noexcept;

/// The parser, with the processor mutex held: true with `reply` the refusal to send now; false
/// when the read slot is open under `editorTicket` (the editor's tick answers).
bool programmeTimelinePage(const JsonValue& request, std::uint64_t editorTicket, plugin::ProgrammeLifecycle& programme,
                           JsonValue& reply);

/// The reply to the worker's answer of a timeline read, the slot taken out and its key still held.
JsonValue timelinePageCompletion(const plugin::ProgrammeTimelineReadSlot& slot, const owner::OwnedResult& result);

} // namespace kirvo
