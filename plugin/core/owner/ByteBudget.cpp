/*
 * Fills empty row capacities from a profile and converts row counts to byte totals with checked
 * arithmetic, so that no wrapped total reaches a budget comparison.
 */
#include "owner/ByteBudget.h"

namespace kirvo::owner {
namespace {

// A failed addition has already stored the wrapped value in sum, so callers accumulate in a local
// and copy it out only on success.
bool mulAdd(std::uint64_t count, std::uint64_t weight, std::uint64_t& sum) noexcept {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(count, weight, &product)) return false;
    return !__builtin_add_overflow(sum, product, &sum);
}

} // namespace

void applyCapacityProfile(CapacityOptions& capacity, std::uint32_t profile) noexcept {
    // One non-zero capacity keeps all four, zeros included.
    if (capacity.hops != 0 || capacity.mappings != 0 || capacity.losses != 0 || capacity.boundaries != 0) return;
    const CapacityOptions& rows = profile == Config::Extended24h ? kExtended24hCapacity : kStandardCapacity;
    capacity.hops = rows.hops;
    capacity.mappings = rows.mappings;
    capacity.losses = rows.losses;
    capacity.boundaries = rows.boundaries;
}

bool checkedRingBytes(const CapacityOptions& capacity, std::uint64_t& out) noexcept {
    std::uint64_t sum = 0;
    // Standard rows give 6,912,000 + 851,968 + 180,224 + 90,112 = 8,034,304 bytes.
    if (!mulAdd(capacity.hops, kHopRowBytes, sum) || !mulAdd(capacity.mappings, kMappingRowBytes, sum) ||
        !mulAdd(capacity.losses, kLossRowBytes, sum) || !mulAdd(capacity.boundaries, kBoundaryRowBytes, sum))
        return false;
    out = sum;
    return true;
}

bool checkedClockBudgetBytes(std::uint64_t hops, std::uint64_t& out) noexcept {
    std::uint64_t sum = kClockFixedBudgetBytes;
    if (!mulAdd(hops, kClockBudgetRowBytes, sum)) return false;
    out = sum;
    return true;
}

} // namespace kirvo::owner
