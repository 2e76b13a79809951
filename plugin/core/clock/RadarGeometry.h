#pragma once

#include <cstdint>
#include <optional>

namespace kirvo::owner {

/// How a radar lays a stream of hops onto its 600 cells.
///
/// The hops after the radar's starting counter are numbered 1..total; position k falls in stream
/// cell (k − 1) / group. Only the newest 600 stream cells are kept, each at index cell mod 600;
/// each kept cell expects `group` hops, the newest one `partial` when total is not a multiple.
class RadarGeometry {
public:
    /// Hops per cell of a radar window: 60 s → 1, 300 s → 5, 900 s → 15, 3,600 s → 60; none for
    /// any other window.
    static std::optional<std::uint32_t> groupForWindow(double windowSeconds) noexcept;

    RadarGeometry(std::uint64_t total, std::uint32_t group) noexcept;

    std::uint64_t total() const noexcept { return total_; }
    std::uint32_t group() const noexcept { return group_; }
    std::uint32_t writeIndex() const noexcept { return writeIndex_; }
    std::uint32_t partial() const noexcept { return partial_; }

    /// Cell index (0..599) of stream position k ≥ 1, or none when k is 0, beyond total or older
    /// than the kept cells.
    std::optional<std::uint32_t> cellOf(std::uint64_t position) const noexcept;

    /// True when position k ≥ 1 lies in a stream cell older than the kept ones (walks stop there).
    bool olderThanKept(std::uint64_t position) const noexcept;

    /// Fills `expected` of the kept cells (others 0) through `setExpected(index, count)`.
    template <class SetExpected>
    void forEachExpected(SetExpected&& setExpected) const {
        for (std::uint64_t cell = firstKept_; cell < streamCells_; ++cell) {
            const bool newest = cell + 1 == streamCells_;
            setExpected(static_cast<std::uint32_t>(cell % 600),
                        newest && partial_ != 0 ? partial_ : group_);
        }
    }

private:
    std::uint64_t total_;
    std::uint32_t group_;
    std::uint64_t streamCells_;
    std::uint64_t firstKept_;
    std::uint32_t writeIndex_;
    std::uint32_t partial_;
};

} // namespace kirvo::owner
