#pragma once

// The statistics payload of the history-statistics replies and the plain-RMS fields.

#include "clock/ClockTypes.h"
#include "json/JsonValue.h"

#include <cstdint>
#include <string_view>

namespace kirvo {

/// Word of a raw or plain-RMS status code: "ok" for 0, otherwise the core's word.
std::string_view statisticsNestedStatusWord(std::int32_t code) noexcept;

/// Appends "rawStatistics", "plainRms" and the 26 top-level keys to reply. The nested objects
/// hold "status" alone unless their code is 0.
void historyStatisticsFieldsWire(JsonValue::Object& reply, const owner::StatisticsSnapshot& snapshot,
                                 std::uint64_t dropped, std::uint64_t evicted);

/// Appends the four value keys of a plain-RMS reading to reply.
void plainRmsFieldsWire(JsonValue::Object& reply, const owner::PlainRmsSnapshot& reading);

} // namespace kirvo
