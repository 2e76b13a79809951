/*
 * Turns a hop count and a group size into ring coordinates once, in the constructor, so that the
 * lookups need only simple arithmetic against firstKept_.
 */
#include "clock/RadarGeometry.h"

namespace kirvo::owner {

namespace {
constexpr std::uint64_t kCells = 600;
}

std::optional<std::uint32_t> RadarGeometry::groupForWindow(double windowSeconds) noexcept {
    if (windowSeconds == 60.0) return 1;
    if (windowSeconds == 300.0) return 5;
    if (windowSeconds == 900.0) return 15;
    if (windowSeconds == 3600.0) return 60;
    return std::nullopt;
}

RadarGeometry::RadarGeometry(std::uint64_t total, std::uint32_t group) noexcept
    : total_(total), group_(group == 0 ? 1 : group) {
    // With total 3003 and group 5, whole is 600 and partial 3, so the write index wraps to 0,
    // there are 601 stream cells and cell 0 is dropped: positions 1 to 5 are now too old.
    const std::uint64_t whole = total_ / group_;
    partial_ = static_cast<std::uint32_t>(total_ % group_);
    writeIndex_ = static_cast<std::uint32_t>(whole % kCells);
    streamCells_ = whole + (partial_ != 0 ? 1 : 0);
    firstKept_ = streamCells_ > kCells ? streamCells_ - kCells : 0;
}

bool RadarGeometry::olderThanKept(std::uint64_t position) const noexcept {
    return position >= 1 && (position - 1) / group_ < firstKept_;
}

std::optional<std::uint32_t> RadarGeometry::cellOf(std::uint64_t position) const noexcept {
    if (position == 0 || position > total_) return std::nullopt;
    const std::uint64_t cell = (position - 1) / group_;
    if (cell < firstKept_) return std::nullopt;
    return static_cast<std::uint32_t>(cell % kCells);
}

} // namespace kirvo::owner
