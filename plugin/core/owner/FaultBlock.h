#pragma once

#include "programme/Slot.h"

#include <cstdint>

namespace kirvo::owner {

/// The first observer slot the ingester refused. Once set it never changes: later slots are only
/// counted, never handed to the ingester. Every answer, stop report and segment of the owner carries it.
struct FaultBlock {
    bool faulted = false;
    Slot rejectedSlot{};                  ///< the whole refused slot
    std::uint64_t rejectedSequence = 0;   ///< its sequence
    std::uint32_t rejectedStatus = 0;     ///< the ingester's answer (an IngestOutcome, not 0)
};

} // namespace kirvo::owner
