#pragma once
// Per-source timing the connection loop keeps between packet uploads, and the host timecode it
// hands with each packet to the master programme and the meters.

#include <cstdint>
#include <optional>
#include <string>

namespace kirvo {

/** What the master programme and the stem meters receive with a packet. Zeroed: no timecode and no
    host position. */
struct RerovevHostTimecode {
    std::uint32_t frameRateBase = 0; ///< 0 to 255, 0 = no timecode
    std::uint8_t pulldown = 0;
    std::uint8_t drop = 0;
    std::uint8_t originKnown = 0;
    double editOriginSeconds = 0.0;
    std::uint8_t hostKnown = 0;
    std::int64_t hostSample = 0;
    bool operator==(const RerovevHostTimecode&) const = default;
};

/** The last clock run that ended exactly at a packet's end. */
struct SourceClockAnchor {
    std::uint32_t generation = 0;
    std::int64_t localStart = 0;
    std::int64_t localEnd = 0;
    std::int64_t originSample = 0;
    double seconds = 0.0;
    bool playing = false;
};

/** Continuity of a source's host mapping across packets. */
struct SourceHostMapping {
    std::int64_t mappingStartHost = 0; ///< host sample at which the unbroken mapping began
    std::int64_t hostEnd = 0;
    std::int64_t sampleEnd = 0;
    std::uint32_t generation = 0;
    std::uint32_t continuityEpoch = 0;
    RerovevHostTimecode timecode;
};

/** Timecode, host position and clock anchor of one publishing source. */
struct SourceTimecode {
    std::string text; ///< "base:pulldown:drop:origin" as uploaded; empty when none or base 0
    bool hostKnown = false;
    std::int64_t hostSample = 0;
    std::uint32_t frameRateBase = 0;
    bool pulldown = false;
    bool drop = false;
    bool originKnown = false;
    double editOriginSeconds = 0.0;
    std::optional<SourceClockAnchor> clockAnchor;
    std::optional<SourceHostMapping> hostMapping;

    /** The host timecode handed with a packet: frame-rate fields, edit origin and host position. */
    RerovevHostTimecode hostTimecode() const;
};

} // namespace kirvo
