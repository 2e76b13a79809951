#pragma once
// Parsers of the header lines of the two binary uploads and of the timecode field.

#include <cstdint>
#include <string>
#include <vector>

#include "warden/SourceTimecode.h"

namespace kirvo {

/** A packet upload announced by a good "B" header, waiting for its bytes. */
struct PendingPCM {
    std::uint32_t packetBytes = 0;   ///< 1 to 524,899
    std::uint32_t clockRunBytes = 0; ///< 0 or a multiple of 33 up to 270,336
    bool hostKnown = false;
    std::int64_t hostStart = 0;
    std::int64_t hostEnd = 0;
    std::string runs; ///< transport runs text, empty when none
    bool timecodeGiven = false;
    SourceTimecode timecode; ///< the parsed timecode field (text, flags, host position)
};

/** Parses a timecode field: "-" (no timecode, no host position) or
    "base:pulldown:drop:origin:host" (at most 96 bytes). False and `timecode` unspecified when
    malformed. With base 0 the timecode is cleared but the host position is kept. */
bool timecodeField(const std::string& text, SourceTimecode& timecode);

/** Parses a "B" header of 4 to 7 fields (the caller checks that the connection is registered).
    False when the header must be refused. */
bool parsePacketHeader(const std::vector<std::string>& fields, PendingPCM& out);

/** Parses an "I" header: 3 fields, the source id equal to `registeredId` (not empty) and a byte
    count of 1 to 9 digits with a value 24 to 536,870,912. */
bool parseImageHeader(const std::vector<std::string>& fields, const std::string& registeredId,
                      std::uint32_t& imageBytes);

inline constexpr std::uint32_t minImageBytes = 24;
inline constexpr std::uint32_t maxImageBytes = 536'870'912;

} // namespace kirvo
