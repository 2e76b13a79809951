#pragma once

// The current-* reads of the running programme's clock history through the processor's read slot:
// the shared request parser of read kinds 2 to 6, their refusal, and the publishers of the radar,
// history-statistics and plain-RMS answers.

#include "json/JsonValue.h"
#include "logic/programme/ProgrammeLifecycle.h"
#include "owner/OwnedResult.h"

#include <cstdint>
#include <string_view>

namespace kirvo {

/// The base reply of every current-* read (a refusal, and the start of every success): "kind",
/// "status", "requestId", the scope, the key, the pin and the clock epoch, then the radar window of
/// kinds 2 to 4 ("cutActive" only for 3). Null when memory runs out.
JsonValue currentClockErrorReply(const plugin::ProgrammeTimelineReadSlot& slot, std::string_view status) noexcept;
/// A refusal of whatever read the slot holds.
JsonValue sharedReadErrorReply(const plugin::ProgrammeTimelineReadSlot& slot, std::string_view status) noexcept;

/// The parser of read kinds 2 to 6, with the processor mutex held: true with `reply` the refusal
/// to send now; false when the read slot is open under `editorTicket`.
bool programmeCurrentClockPage_(const JsonValue& request, std::uint64_t editorTicket,
                                plugin::ProgrammeLifecycle& programme, JsonValue& reply, std::uint32_t readKind);

JsonValue programmeCurrentClockPublishLocked_(const plugin::ProgrammeTimelineReadSlot& slot,
                                              const owner::OwnedResult& result);
JsonValue programmeCurrentEditedClockPublishLocked_(const plugin::ProgrammeTimelineReadSlot& slot,
                                                    const owner::OwnedResult& result);
JsonValue programmeCurrentSourceClockPublishLocked_(const plugin::ProgrammeTimelineReadSlot& slot,
                                                    const owner::OwnedResult& result);
JsonValue programmeCurrentHistoryStatisticsPublishLocked_(const plugin::ProgrammeTimelineReadSlot& slot,
                                                          const owner::OwnedResult& result);
JsonValue programmeCurrentPlainRmsPublishLocked_(const plugin::ProgrammeTimelineReadSlot& slot,
                                                 const owner::OwnedResult& result);

} // namespace kirvo
