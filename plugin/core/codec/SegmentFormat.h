#pragma once
// Limits of the stored programme segment shared by its encoder and decoder.

#include "codec/Framing.h"
#include "limits/CoreLimits.h"
#include "programme/ProgrammeTransportJournal.h"

#include <cstdint>

namespace kirvo::codec {

inline const FrameFormat kSegmentFormat{{'K', 'M', 'P', 'R', 'G', '0', '0', '1'}, 1, 14, 0x30000000ull};

/// Versions that added a part of the main payload (the clock section has its own list).
inline constexpr std::uint32_t kSegmentSpansVersion = 2;        // transport spans
inline constexpr std::uint32_t kSegmentHealVersion = 3;         // heal restriction
inline constexpr std::uint32_t kSegmentClockVersion = 4;        // clock-history section
inline constexpr std::uint32_t kSegmentNativeClockVersion = 14; // heal window's native-clock flag

/// Envelope strings keep the core's shared limits; one label per channel at most.
inline constexpr std::uint32_t kMaxSourceIdBytes = limits::kMaxSourceIdBytes;
inline constexpr std::uint32_t kMaxLabels = limits::kMaxChannels;
inline constexpr std::uint32_t kMaxLabelBytes = limits::kMaxLabelBytes;
inline constexpr std::uint32_t kMaxRanges = 4096;
/// A stored journal holds at most what a live one does.
inline constexpr std::uint32_t kMaxSpans = ProgrammeTransportJournal::kSpanCapacity;
inline constexpr std::uint32_t kFaultSlotBytes = 200;
inline constexpr std::uint32_t kFaultSlotAlignment = 8;
inline constexpr std::uint64_t kQueryMaxIntervals = 4096;

/// Payload reservations of the encoder.
inline constexpr std::uint64_t kReserveBase = 1048576;
inline constexpr std::uint64_t kReserveClockBase = 1048682;
inline constexpr std::uint64_t kReserveHistory = 12096512;
inline constexpr std::uint64_t kReserveRawStatistics = 192256;
inline constexpr std::uint64_t kReservePerClockRow = 113;

}  // namespace kirvo::codec
