#pragma once

// Opening the processor's single read slot: the steps every read of the running programme shares.

#include "logic/programme/ProgrammeLifecycle.h"
#include "owner/Command.h"

#include <string_view>

namespace kirvo {

/// With the processor mutex held: reaps the slot, refuses "busy" while it is active (any kind, any
/// editor), "stale" when `slot.prefixKey` is not the held live snapshot's or `slot.selectionPin`
/// is not its prefix selection revision, then fills the slot, takes the command id from the read
/// counter and submits `command` pinned to the key. Empty when the read is open; else the refusal
/// word, the slot left free.
std::string_view openReadSlotLocked(plugin::ProgrammeLifecycle& programme, plugin::ProgrammeTimelineReadSlot slot,
                                    owner::Command command);

/// The held snapshot's basis pin (what its "live-snapshot" reply showed); not valid without one.
ProgrammeQuery::TimelineBasisPin heldBasisPinLocked(const plugin::ProgrammeLifecycle& programme);

} // namespace kirvo
