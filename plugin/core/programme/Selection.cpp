/*
 * Decides which ordinals count and applies edits to that choice: an ordinal is kept when the
 * retained list holds it, or everything is retained, and the dropped list does not. List edits
 * build their result in a local vector, test it, then swap it in and advance the revision, so an
 * early return leaves the object as it was. Lookups are binary searches that depend on canonical
 * lists, which the edits preserve and restoring a checkpoint verifies.
 */
#include "programme/Selection.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace kirvo {
namespace {

// Edits stop at this value because one more increment would wrap to 0, a revision that restore
// refuses.
constexpr std::uint64_t kRevisionLimit = std::numeric_limits<std::uint64_t>::max();

bool inRanges(const std::vector<OrdinalRange>& ranges, std::uint64_t ordinal) noexcept {
    // Canonical lists are sorted: find the first range ending beyond the ordinal.
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), ordinal,
                                     [](std::uint64_t o, const OrdinalRange& r) { return o < r.last; });
    // The range found ends beyond the ordinal but may also begin beyond it. With [2,5) and [8,10),
    // ordinal 5 finds [8,10) and 8 > 5 gives false.
    return it != ranges.end() && it->first <= ordinal;
}

// Every ordinal of `inner` lies in some range of `outer` (both canonical). Because canonical ranges
// never touch, each inner range must sit inside a single outer range.
bool covered(const std::vector<OrdinalRange>& inner, const std::vector<OrdinalRange>& outer) noexcept {
    for (const OrdinalRange& r : inner) {
        const auto it = std::upper_bound(outer.begin(), outer.end(), r.first,
                                         [](std::uint64_t o, const OrdinalRange& x) { return o < x.last; });
        // For inner [3,6) and outer [1,4), [5,9), the search finds [1,4); its end 4 is below 6, so
        // the gap at 4 makes the answer false.
        if (it == outer.end() || it->first > r.first || it->last < r.last) return false;
    }
    return true;
}

} // namespace

bool canonicalRanges(const std::vector<OrdinalRange>& ranges) noexcept {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].first >= ranges[i].last) return false;
        // The strict comparison also refuses touching ranges: [1,3), [3,5) must be given as [1,5).
        if (i > 0 && !(ranges[i - 1].last < ranges[i].first)) return false;
    }
    return true;
}

std::uint32_t Selection::retain(OrdinalRange range) noexcept {
    if (range.first >= range.last) return kSelectionInvalidRange;
    // Tested before the edit is worked out, so at the limit even a call that would change nothing
    // reports exhaustion; reset tests in the other order.
    if (revision_ == kRevisionLimit) return kSelectionRevisionExhausted;
    std::vector<OrdinalRange> next;
    try {
        if (retainIsAll_) {
            next.push_back(range);
        } else {
            next.reserve(retained_.size());
            for (const OrdinalRange& r : retained_) {
                const OrdinalRange cut{std::max(r.first, range.first), std::min(r.last, range.last)};
                // Ranges that miss the window give an empty cut: [0,5) against [5,9) becomes {5,5}
                // and is left out. Cutting keeps order and gaps, so the result stays canonical.
                if (cut.first < cut.last) next.push_back(cut);
            }
        }
    } catch (const std::bad_alloc&) {
        return kSelectionAllocationFailure;
    }
    if (next.size() > maxRanges_) return kSelectionTooManyRanges;
    // While everything is retained, any valid range counts as a change, because the list then
    // takes over from the flag.
    if (!retainIsAll_ && next == retained_) return kSelectionOk;
    retained_.swap(next);
    retainIsAll_ = false;
    ++revision_;
    return kSelectionOk;
}

std::uint32_t Selection::drop(OrdinalRange range) noexcept {
    if (range.first >= range.last) return kSelectionInvalidRange;
    if (revision_ == kRevisionLimit) return kSelectionRevisionExhausted;
    std::vector<OrdinalRange> next;
    try {
        // The result has at most one range more than before, when nothing merges.
        next.reserve(deleted_.size() + 1);
        std::size_t i = 0;
        while (i < deleted_.size() && deleted_[i].last < range.first) next.push_back(deleted_[i++]);
        OrdinalRange merged = range;
        // The <= joins touching ranges too. Dropping [3,6) from [1,3), [5,7), [9,10) grows to
        // [1,6), then [1,7), and stops at 9, leaving [1,7), [9,10).
        while (i < deleted_.size() && deleted_[i].first <= merged.last) {
            merged.first = std::min(merged.first, deleted_[i].first);
            merged.last = std::max(merged.last, deleted_[i].last);
            ++i;
        }
        next.push_back(merged);
        while (i < deleted_.size()) next.push_back(deleted_[i++]);
    } catch (const std::bad_alloc&) {
        return kSelectionAllocationFailure;
    }
    // The limit applies after merging, so a full list still accepts a range that joins its
    // neighbours.
    if (next.size() > maxRanges_) return kSelectionTooManyRanges;
    if (next == deleted_) return kSelectionOk;
    deleted_.swap(next);
    ++revision_;
    return kSelectionOk;
}

std::uint32_t Selection::reset() noexcept {
    if (retainIsAll_ && retained_.empty() && deleted_ == healRestriction_) return kSelectionOk;
    if (revision_ == kRevisionLimit) return kSelectionRevisionExhausted;
    std::vector<OrdinalRange> next;
    try {
        // Copied rather than moved, since the restriction must remain for later resets. It is used
        // whether or not it is still active.
        next = healRestriction_;
    } catch (const std::bad_alloc&) {
        return kSelectionAllocationFailure;
    }
    deleted_.swap(next);
    retained_.clear();
    retainIsAll_ = true;
    ++revision_;
    return kSelectionOk;
}

// The dropped list is not touched, so kept() answers as before although the revision advances.
std::uint32_t Selection::clearHealRestriction() noexcept {
    if (!healRestrictionActive_) return kSelectionOk;
    if (revision_ == kRevisionLimit) return kSelectionRevisionExhausted;
    healRestrictionActive_ = false;
    healWindow_ = ProgrammeHealWindow{};
    ++revision_;
    return kSelectionOk;
}

bool Selection::kept(std::uint64_t ordinal) const noexcept {
    if (!retainIsAll_ && !inRanges(retained_, ordinal)) return false;
    return !inRanges(deleted_, ordinal);
}

Selection::Checkpoint Selection::checkpoint() const {
    Checkpoint c;
    c.version = kCheckpointVersion;
    c.revision = revision_;
    c.retainIsAll = retainIsAll_;
    c.retained = retained_;
    c.deleted = deleted_;
    c.healRestriction = healRestriction_;
    c.healMode = healMode_;
    c.healRestrictionActive = healRestrictionActive_;
    c.healWindow = healWindow_;
    return c;
}

std::uint32_t Selection::restore(const Checkpoint& c) noexcept {
    // In restore's results 3 means a failed allocation, whereas the edits use 4 for that and 3 for
    // an exhausted revision.
    constexpr std::uint32_t kRestoreAllocationFailure = 3;
    if (c.version != kCheckpointVersion || c.revision == 0) return kSelectionInvalidRange;
    if (c.retainIsAll && !c.retained.empty()) return kSelectionInvalidRange;
    if (c.retained.size() > maxRanges_ || c.deleted.size() > maxRanges_ || c.healRestriction.size() > maxRanges_)
        return kSelectionTooManyRanges;
    if (!canonicalRanges(c.retained) || !canonicalRanges(c.deleted) || !canonicalRanges(c.healRestriction))
        return kSelectionInvalidRange;
    if (c.healMode >= 2) return kSelectionInvalidRange;
    // The window is checked only while the restriction is active; otherwise it is taken over as
    // given.
    if (c.healMode == 1 && c.healRestrictionActive && !validProgrammeHealWindow(c.healWindow))
        return kSelectionInvalidRange;
    if (c.healMode == 0 && (!c.healRestriction.empty() || c.healRestrictionActive)) return kSelectionInvalidRange;
    // This search needs both lists canonical, so it must follow the checks above.
    if (!covered(c.healRestriction, c.deleted)) return kSelectionInvalidRange;

    // Every copy that can fail is made before the first member changes; the swaps below cannot
    // fail.
    std::vector<OrdinalRange> retained, deleted, restriction;
    try {
        retained = c.retained;
        deleted = c.deleted;
        restriction = c.healRestriction;
    } catch (const std::bad_alloc&) {
        return kRestoreAllocationFailure;
    }
    retainIsAll_ = c.retainIsAll;
    retained_.swap(retained);
    deleted_.swap(deleted);
    healRestriction_.swap(restriction);
    healMode_ = c.healMode;
    healRestrictionActive_ = c.healRestrictionActive;
    healWindow_ = c.healWindow;
    // The revision may go backwards here, so it grows steadily only between restores.
    revision_ = c.revision;
    return kSelectionOk;
}

} // namespace kirvo
