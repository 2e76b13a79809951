#pragma once

// Readers of programme request fields and writers of the 64-bit values in replies. Every 64-bit
// value crosses the page bridge as decimal text: the page's numbers cannot hold them all.

#include "json/JsonValue.h"
#include "logic/programme/ProgrammeLifecycle.h"
#include "programme/Selection.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kirvo {

/// Digits only, no leading zero, "0" for zero.
std::string programmeWireDecimal(std::uint64_t value);
/// A leading "-" when negative; the smallest value in full.
std::string programmeWireInt64(std::int64_t value);

/// Member name of a request object; a shared null when absent or when request is no object.
const JsonValue& requestField(const JsonValue& request, std::string_view name) noexcept;

/// The strict reader: a string of decimal digits, no sign, no leading zero but "0" itself, at
/// most 2^64-1. On failure out keeps its value, except that a text that begins with a valid
/// run of digits followed by other characters leaves that run's value ("12abc" leaves 12), so
/// refusals echo what was read.
bool timelineDecimalField(const JsonValue& value, std::uint64_t& out) noexcept;
/// The dispatcher's strict reader: the same rule.
inline bool decimalStringField(const JsonValue& value, std::uint64_t& out) noexcept {
    return timelineDecimalField(value, out);
}
/// The lenient reader: a text or integer of decimal digits, leading zeros allowed; true reads 1
/// and false 0. Signs, points, exponents and fractional numbers fail.
bool unsignedField(const JsonValue& value, std::uint64_t& out) noexcept;
/// A field's text form: a text as it is, a number in its JSON form, a flag as "1" or "0",
/// anything else empty.
std::string textField(const JsonValue& value);

/// Reads "sourceId" first (kept whatever follows), then the five numeric fields in order;
/// at the first invalid one the key's numbers stay as they were.
bool timelineKeyFromRequest(const JsonValue& request, plugin::ProgrammeLiveSnapshotKey& key);

/// Appends the six keys of a live-prefix key: sourceId, archiveEpoch, liveGeneration, snapshotId,
/// prefixRevision, prefixSelectionRevision.
void echoLiveKey(JsonValue::Object& reply, const plugin::ProgrammeLiveSnapshotKey& key);

/// programmeWireDecimal as a reply value.
JsonValue decimal(std::uint64_t value);
/// [first, end] as decimal texts.
JsonValue intervalVar(const OrdinalRange& range);

} // namespace kirvo
