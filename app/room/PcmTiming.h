#pragma once
// The timing texts that travel beside a PCM packet on a reply line: transport runs, the host
// sample end, the timecode settings, the transport letter and the direct clock.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "room/RerovevRoomClient.h"

namespace kirvo::room {

/** One state byte per frame from runs such as "P2,S3" (1 … 64 runs that add up to `frames`). */
std::optional<std::vector<std::uint8_t>> transportRuns(std::string_view text, std::int64_t frames);

/** "base:pulldown:drop:origin": base 1 … 255, flags "0" or "1", origin "-" or a finite number. */
std::optional<RerovevRoomClient::Timecode> timecode(std::string_view text);

/** "1:generation:epoch:localStart:localEnd:originSample:seconds:playing" matching the window's
    generation, epoch and end, with 0 ≤ originSample ≤ localStart < localEnd. */
std::optional<RerovevRoomClient::DirectClock> directClock(std::string_view text, std::uint32_t generation,
                                                          std::uint32_t epoch, std::int64_t end);

/** A signed 64-bit decimal (an optional "-" and digits only). */
std::optional<std::int64_t> signedDecimal(std::string_view text);
/** A signed 64-bit integer with an optional "+" or "-" (leading zeros allowed). */
std::optional<std::int64_t> signedInteger(std::string_view text);
/** A signed 64-bit decimal written exactly as the number prints. */
std::optional<std::int64_t> canonicalSignedDecimal(std::string_view text);

/** An unsigned 64-bit decimal written exactly as the number prints ("0" passes, "010" does not). */
std::optional<std::uint64_t> canonicalUnsignedDecimal(std::string_view text);
/** A canonical unsigned decimal other than 0. */
bool nonZeroSerial(std::string_view text);

/** The timing fields of a timed reply line, applied to a decoded window. */
struct TimingFields {
    std::string_view runs;                  ///< "-" or transport runs
    std::string_view hostSampleEnd;         ///< "-" or a signed decimal
    std::string_view timecode;              ///< "-" or a timecode text
    std::optional<std::string_view> letter; ///< "P", "S" or "U", when the line carries one
    std::optional<std::string_view> clock;  ///< "U" or a direct clock text, when asked for
    bool canonicalHostEnd = false;          ///< LAN lines: the host end must print back exactly
};
/** False (the window untouched or partly set: the caller drops it) when a field breaks its rule. */
bool applyTiming(const TimingFields& fields, RerovevRoomClient::PCM& pcm);

/** Splits at every `separator`, keeping empty pieces. */
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);

} // namespace kirvo::room
