#pragma once
// The JSON of the paged read replies (J/V hop pages, K mapping pages, Y loss and Z boundary pages)
// and of the loudness distribution (D). Members are written in a fixed order without spaces; texts
// with the service's `escaped`; 64-bit values in full decimal; doubles as "%.17g" (the distribution's
// three loudness values as "%f"), null when not finite. No trailing newline.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "master/RerovevMasterProgramme.h"

namespace kirvo {

/// Who a page belongs to, as its header prints it.
struct ReadQueryIdentity {
    std::string_view sourceId; ///< the requested id
    std::int32_t generation = 0;
    std::uint64_t sessionSerial = 0;
    /// With a LAN scope: the scope's authority epoch; the serial is then quoted and the epoch follows it.
    const std::string* authorityEpoch = nullptr;
};

/** J and V: header with revision, retainedHops, evictedHops, incomplete, cursorEvicted; 24-key rows. */
std::string historyPageJson(const ReadQueryIdentity& who, const RerovevMasterProgramme::HistoryPage& page);
/** K: header with retainedMappings and evictedMappings; 17-key rows. */
std::string mappingPageJson(const ReadQueryIdentity& who, const RerovevMasterProgramme::MappingPage& page);
/** Y: header with retained and evicted losses; 36-key rows. */
std::string lossPageJson(const ReadQueryIdentity& who, const RerovevMasterProgramme::EventPage<LossSlot>& page);
/** Z: header with retained and evicted boundaries; 16-key rows. */
std::string boundaryPageJson(const ReadQueryIdentity& who, const RerovevMasterProgramme::EventPage<BoundaryRow>& page);

/// One measurement's loudness distribution: 0.5 LU bins from -70 LUFS.
struct LoudnessDistribution {
    static constexpr std::size_t kBins = 160;
    double integrated = 0.0; ///< LUFS
    double lraLow = 0.0;     ///< LUFS
    double lraHigh = 0.0;    ///< LUFS
    std::array<std::uint64_t, kBins> momentary{};
    std::array<std::uint64_t, kBins> shortTerm{};
};

/** D: sourceId, sessionSerial (quoted when `quotedSerial`), generation, the scope's
    resetAuthorityEpoch when given, "lo":-70, "step":0.5, "m" and "s" counts, then i, lraLow and
    lraHigh with six decimals. */
std::string distributionJson(const ReadQueryIdentity& who, bool quotedSerial, const LoudnessDistribution& d);

} // namespace kirvo
