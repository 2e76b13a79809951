#pragma once

#include "programme/ProgrammeHealWindow.h"

#include <cstdint>
#include <vector>

namespace kirvo {

/// Hop ordinals first ≤ ordinal < last.
struct OrdinalRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    friend bool operator==(const OrdinalRange&, const OrdinalRange&) = default;
};

/// A list is canonical when every range is non-empty and each begins after the previous one ends
/// (sorted, neither overlapping nor touching). The empty list is canonical.
bool canonicalRanges(const std::vector<OrdinalRange>& ranges) noexcept;

/// Edit results of Selection.
enum SelectionEditResult : std::uint32_t {
    kSelectionOk = 0,                 ///< done, also when nothing changed
    kSelectionInvalidRange = 1,       ///< first ≥ last (restore: an invalid checkpoint)
    kSelectionTooManyRanges = 2,      ///< a list would exceed maxRanges
    kSelectionRevisionExhausted = 3,  ///< revision is 2^64 − 1 (restore: allocation failure, see there)
    kSelectionAllocationFailure = 4,
};

/// Which hops of a programme count: a retained set (everything, or a list of ranges) minus a dropped
/// set. The last committed heal's drops are remembered as the heal restriction, which a reset keeps.
/// Every effective edit advances `revision`; a failed edit changes nothing. Revision 2^64 − 1 blocks
/// every further edit. Not thread-safe.
class Selection {
public:
    /// Complete, copyable image of a selection (without its range limit).
    struct Checkpoint {
        std::uint32_t version = 1;
        std::uint64_t revision = 1;
        bool retainIsAll = true;
        std::vector<OrdinalRange> retained;
        std::vector<OrdinalRange> deleted;
        std::vector<OrdinalRange> healRestriction;
        std::uint32_t healMode = 0;           ///< 0 no heal committed, 1 a heal was committed
        bool healRestrictionActive = false;
        ProgrammeHealWindow healWindow{};

        friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
    };

    static constexpr std::uint32_t kCheckpointVersion = 1;

    /// A new selection retaining everything, revision 1. `maxRanges` (1..4,096 by the query's
    /// options) limits each of the three lists.
    explicit Selection(std::uint64_t maxRanges) noexcept : maxRanges_(maxRanges) {}

    /// Keeps only the part of the retained set inside `range`; an empty result retains nothing.
    /// 0, 1 (first ≥ last), 2, 3, 4.
    std::uint32_t retain(OrdinalRange range) noexcept;
    /// Adds `range` to the dropped set (touching ranges merge). 0, 1, 2, 3, 4.
    std::uint32_t drop(OrdinalRange range) noexcept;
    /// Retains everything again and drops exactly the heal restriction. 0, 3, 4.
    std::uint32_t reset() noexcept;
    /// Lifts the active heal restriction (its window is zeroed; healMode and the list stay).
    /// 0 (done or nothing to do), 3.
    std::uint32_t clearHealRestriction() noexcept;

    /// Retained (or everything) and in no dropped range.
    bool kept(std::uint64_t ordinal) const noexcept;

    /// Throws std::bad_alloc when the lists cannot be copied.
    Checkpoint checkpoint() const;

    /// Replaces every field by the checkpoint's, revision included. Results: 0 done; 1 invalid
    /// (version ≠ 1, revision 0, retainIsAll with ranges, a list not canonical, healMode ≥ 2, an
    /// active heal with an invalid window, heal fields set without a heal, a restriction not inside
    /// the dropped ranges); 2 a list longer than maxRanges; 3 allocation failure. Nothing changes
    /// unless the result is 0.
    std::uint32_t restore(const Checkpoint& checkpoint) noexcept;

    std::uint64_t maxRanges() const noexcept { return maxRanges_; }
    bool retainIsAll() const noexcept { return retainIsAll_; }
    const std::vector<OrdinalRange>& retained() const noexcept { return retained_; }
    const std::vector<OrdinalRange>& deleted() const noexcept { return deleted_; }
    const std::vector<OrdinalRange>& healRestriction() const noexcept { return healRestriction_; }
    std::uint32_t healMode() const noexcept { return healMode_; }
    bool healRestrictionActive() const noexcept { return healRestrictionActive_; }
    const ProgrammeHealWindow& healWindow() const noexcept { return healWindow_; }
    std::uint64_t revision() const noexcept { return revision_; }

private:
    std::uint64_t maxRanges_ = 1;
    bool retainIsAll_ = true;
    std::vector<OrdinalRange> retained_;
    std::vector<OrdinalRange> deleted_;
    std::vector<OrdinalRange> healRestriction_;
    std::uint32_t healMode_ = 0;
    bool healRestrictionActive_ = false;
    ProgrammeHealWindow healWindow_{};
    std::uint64_t revision_ = 1;
};

} // namespace kirvo
