#pragma once

#include <cstdint>

namespace kirvo {

/// Ring capacities and byte budget of one programme ingester.
struct CapacityOptions {
    std::uint64_t hops = 0;            ///< 1..864,000 hop rows
    std::uint64_t mappings = 0;        ///< 1..131,072 mapping rows
    std::uint64_t losses = 0;          ///< 1..65,536 loss rows
    std::uint64_t boundaries = 0;      ///< 1..65,536 boundary rows
    std::uint64_t maxPayloadBytes = 0; ///< 1..536,870,912, at least the rings' payload (ringPayloadBytes)
};

/// Budget charge of one stored row of each kind, in bytes. These weights belong to the byte budget
/// that stored segments are checked against, so they are fixed figures, not C++ type sizes.
inline constexpr std::uint64_t kHopRowBytes = 192;
inline constexpr std::uint64_t kMappingRowBytes = 104;
inline constexpr std::uint64_t kLossRowBytes = 176;
inline constexpr std::uint64_t kBoundaryRowBytes = 88;

inline constexpr std::uint64_t kMaxHopRows = 864000;
inline constexpr std::uint64_t kMaxMappingRows = 131072;
inline constexpr std::uint64_t kMaxLossRows = 65536;
inline constexpr std::uint64_t kMaxBoundaryRows = 65536;
inline constexpr std::uint64_t kMaxPayloadBytes = 536870912;

/// Payload of rings holding the given row counts (no overflow for counts within the limits above).
constexpr std::uint64_t ringPayloadBytes(std::uint64_t hops, std::uint64_t mappings, std::uint64_t losses,
                                         std::uint64_t boundaries) noexcept {
    return hops * kHopRowBytes + mappings * kMappingRowBytes + losses * kLossRowBytes +
           boundaries * kBoundaryRowBytes;
}

} // namespace kirvo
