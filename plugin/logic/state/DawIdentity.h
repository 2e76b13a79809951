#pragma once
// The identity rules of a restored state: the source id and next-generation attribute texts, and the
// order, source and total length of the restored segments.

#include "logic/state/DawBundle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::plugin::state {

inline constexpr std::string_view kSourceIdPrefix = "plugin:";
inline constexpr std::size_t kSourceIdHexDigits = 32;
inline constexpr std::uint64_t kMaxNextGeneration = 18446744073709551614ULL; // 2^64 - 2
inline constexpr double kDawMaxSeconds = 86400.000001;

/// "plugin:" followed by exactly 32 hexadecimal digits of either case.
bool validSourceId(std::string_view text) noexcept;
/// A canonical decimal (first digit 1-9, digits only) from 1 to 2^64 - 2.
std::optional<std::uint64_t> positiveGeneration(std::string_view text) noexcept;

/// What a valid restored state sets.
struct RestoredIdentity {
    std::string sourceId;
    std::uint64_t nextGeneration = 1;
    bool historyIncomplete = false;
    bool historyDropped = false;
};

/// Checks the decoded segments against the attribute texts: every segment holds an ingester and a
/// query of `sourceIdText`, generations rise and stay below 2^64 - 2, durations are finite and not
/// negative and total at most 86,400.000001 s. Nothing when any rule is broken.
std::optional<RestoredIdentity> restoredIdentity(std::string_view sourceIdText, std::string_view nextGenerationText,
                                                 const std::vector<owner::StoppedProgrammeSegment>& segments,
                                                 std::uint32_t flags);

/// Whether the generations held for saving (ascending) form an unbroken chain below `nextGeneration`.
bool generationChainComplete(const std::vector<std::uint64_t>& ascending, std::uint64_t nextGeneration,
                             bool dropped) noexcept;

/// One segment offered for saving, oldest first.
struct SavedSegmentInfo {
    std::uint64_t generation = 0;
    double seconds = 0.0;
};

/// The first index kept when selecting newest first within 8,192 segments and 86,400.000001 s;
/// `dropped` is set when a limit stopped the selection.
std::size_t selectSavedSegments(const std::vector<SavedSegmentInfo>& oldestFirst, bool& dropped) noexcept;

/// The result of writing the container while it is too large.
struct ShrunkBundle {
    Bytes bytes;
    std::size_t segmentsLeftOut = 0;
    bool xmlAlone = false; ///< even the empty container was refused: `bytes` is the XML
    bool complete = true;
    bool dropped = false;
};

/// Writes the container, leaving out the oldest segment while it is refused as too large. When
/// nothing fits the XML alone is written and the history is not complete.
ShrunkBundle encodeShrinking(const Bytes& xml, const std::vector<Bytes>& segments, bool complete, bool dropped,
                             std::uint64_t limitBytes = kDawMaxBytes);

} // namespace kirvo::plugin::state
