#pragma once

// Payload pieces of the native meter's events ("devices" rows, Zadudiv reports). Unsigned 64-bit
// values go out as decimal text.

#include "input/NativeInput.h"
#include "room/RerovevRoomClient.h"
#include "json/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::meterpayload {

std::string decimal(std::uint64_t value);
JsonValue texts(const std::vector<std::string>& items);
/// The number, or null when absent.
JsonValue optionalNumber(const std::optional<double>& value);
/// A JSON text passed through as read; null when it does not parse.
JsonValue asRead(const std::string& json);

/// A room source's "devices" row: channels = its label count, absent texts empty.
JsonValue roomRow(const RerovevRoomClient::Source& source);
/// A local source's "devices" row.
JsonValue localRow(const NativeInput::Device& device);

/// The "rerovevProgramme" members of a programme (without uid and session): a distribution or a
/// radar (either may be null) is included only when its session serial and generation are the
/// programme's.
JsonValue::Object programmePayload(const RerovevRoomClient::Programme& programme,
                                   const RerovevRoomClient::ProgrammeDistribution* distribution,
                                   const RerovevRoomClient::ProgrammeRadar* radar);

/// {uid, session (decimal)} followed by members, whose own uid and session are dropped.
JsonValue withSource(const std::string& uid, std::uint64_t session, JsonValue::Object members);

} // namespace kirvo::meterpayload
