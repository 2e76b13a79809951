#pragma once

// The clock radar keys every clock reply carries: the transport radar of the current and snapshot
// clocks, and the 600 cells of a stream radar.

#include "json/JsonValue.h"
#include "owner/OwnedResult.h"

namespace kirvo {

/// Seconds per turn a clock request may ask for: 60, 300, 900 or 3600.
inline bool radarRevolution(std::uint64_t seconds) noexcept {
    return seconds == 60 || seconds == 300 || seconds == 900 || seconds == 3600;
}

/// "total", "lastSequence", "displayCounter", "captureEnd", "dropped", "evicted", "group",
/// "writeIndex", "partial" and the 600 "cells" of a radar over the retained rows.
void transportRadarWire(JsonValue::Object& reply, const owner::ClockRadarResult& radar);

/// The 600 cells of a stream radar: "value", "observed", "interpolated", "expected".
JsonValue streamCellsWire(const std::array<owner::StreamRadarCell, owner::kRadarCells>& cells);

} // namespace kirvo
