#pragma once
// The Zadudiv source list: the rules an entry of the authority's state or of a loopback room's
// lists must pass, the uids and display names of the sources they make, and the status word of a
// source that delivers no PCM.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "room/RerovevRoomClient.h"
#include "room/RoomJson.h"

namespace kirvo::room {

using Source = RerovevRoomClient::Source;

/// At most this many channels per source in the list.
inline constexpr std::size_t maxSourceLabels = 16;
/// A stem name of the authority's state: 1 to this many bytes.
inline constexpr std::size_t maxStemNameBytes = 80;

/** A list of 1 … 16 distinct texts of 1 … 32 bytes of UTF-8; nothing otherwise (or when absent). */
std::optional<std::vector<std::string>> labels(const std::optional<JsonValue>& value);
/** A finite number from 8,000 to 192,000. */
std::optional<double> rate(const std::optional<JsonValue>& value);

/** The sources of an "L" reply line; nothing when the line is not the state object (then the
    loopback rooms are asked instead). Unsorted. */
std::optional<std::vector<Source>> authoritySources(std::string_view line);

/** The master and group sources of one loopback room from its "/sources" and "/groups" bodies
    (a missing or malformed body counts as an empty list). */
std::vector<Source> loopbackSources(const RerovevRoomClient::Room& room,
                                    const std::optional<std::vector<std::uint8_t>>& sourcesBody,
                                    const std::optional<std::vector<std::uint8_t>>& groupsBody);

/** Sorts by uid, stably, in byte order. */
void sortByUid(std::vector<Source>& sources);

/** The status word for a source of the state line `line` (nothing when the line is not usable):
    "idle", "offline" or "master-missing". Only for sources whose route has kind "m". */
std::optional<std::string> masterStatus(std::string_view line, const Source& source);

} // namespace kirvo::room
