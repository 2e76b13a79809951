#pragma once

#include "clock/ClockTypes.h"
#include "owner/Config.h"

#include <cstdint>

namespace kirvo::owner {

/// Row capacities of the two profiles (Standard: one hour of 100 ms hops; Extended24h: 24 hours).
inline constexpr CapacityOptions kStandardCapacity{36000, 8192, 1024, 1024, 0};
inline constexpr CapacityOptions kExtended24hCapacity{864000, 131072, 65536, 65536, 0};
/// The smallest byte budget an Extended24h owner accepts (192 MiB).
inline constexpr std::uint64_t kExtended24hMinPayloadBytes = 201326592;

/// What a clock history needs beyond its rows: the history itself, its raw statistics and a tracked
/// and an edited replayed history of 864,000 cells each.
inline constexpr std::uint64_t kClockFixedBudgetBytes = 28150776;
inline constexpr std::uint64_t kClockBudgetRowBytes = 144;
inline constexpr std::uint64_t kClockMaxRows = 864000;
static_assert(kClockFixedBudgetBytes == kClockHistoryBaseBytes + kRawStatisticsBytes + 2 * kReplayedHistoryBytes);
static_assert(kClockBudgetRowBytes == kClockRowBytes);

// Figures of the owner's memory estimate (bytes) beyond its rings and its clock history.
/// Queues, journal, query and the owner's own members.
inline constexpr std::uint64_t kOwnerResidentFixedBytes = 6077000;
/// One page answer waiting in the result ring: 4,096 rows of at most 192 bytes.
inline constexpr std::uint64_t kQueryPageAnswerBytes = 4096 * 192;
/// A query's scratch while it runs.
inline constexpr std::uint64_t kQueryScratchBytes = 2064400;
/// What a command's execution adds at its peak, with and without a clock history.
inline constexpr std::uint64_t kQueryPeakClockBytes = 31180016;
inline constexpr std::uint64_t kQueryPeakNoClockBytes = 3532592;
/// A segment copy's fixed part (query, journal copy and holders).
inline constexpr std::uint64_t kCopyFixedBytes = 16518984;

/// Fills all four row capacities from the profile when all four are 0; otherwise leaves them.
void applyCapacityProfile(CapacityOptions& capacity, std::uint32_t profile) noexcept;

/// Ring bytes of the capacities (hops × 192 + mappings × 104 + losses × 176 + boundaries × 88) with
/// every product and sum checked. False on overflow (`out` untouched).
bool checkedRingBytes(const CapacityOptions& capacity, std::uint64_t& out) noexcept;

/// Bytes a clock history of `hops` retained rows is charged (hops × 144 + 28,150,776); false on
/// overflow.
bool checkedClockBudgetBytes(std::uint64_t hops, std::uint64_t& out) noexcept;

} // namespace kirvo::owner
