#pragma once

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

/// Fills all four row capacities from the profile when all four are 0; otherwise leaves them.
void applyCapacityProfile(CapacityOptions& capacity, std::uint32_t profile) noexcept;

/// Ring bytes of the capacities (hops × 192 + mappings × 104 + losses × 176 + boundaries × 88) with
/// every product and sum checked. False on overflow (`out` untouched).
bool checkedRingBytes(const CapacityOptions& capacity, std::uint64_t& out) noexcept;

/// Bytes a clock history of `hops` retained rows is charged (hops × 144 + 28,150,776); false on
/// overflow.
bool checkedClockBudgetBytes(std::uint64_t hops, std::uint64_t& out) noexcept;

} // namespace kirvo::owner
