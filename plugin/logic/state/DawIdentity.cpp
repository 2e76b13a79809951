/*
 * Decides what goes into a saved container and what identity follows from a loaded one. For
 * saving, selectSavedSegments picks the newest run within the count and duration limits, and
 * encodeShrinking leaves out further old segments until the bytes fit. For loading,
 * restoredIdentity refuses inconsistent segments outright but records mere gaps and losses as
 * marks on the result. The complete and dropped flags link the two sides.
 */
#include "logic/state/DawIdentity.h"

#include <cmath>

namespace kirvo::plugin::state {

namespace {

bool hexDigit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t flagsOf(bool complete, bool dropped) noexcept {
    return (complete ? kDawFlagComplete : 0) | (dropped ? kDawFlagDropped : 0);
}

} // namespace

bool validSourceId(std::string_view text) noexcept {
    if (text.size() != kSourceIdPrefix.size() + kSourceIdHexDigits || !text.starts_with(kSourceIdPrefix)) return false;
    for (char c : text.substr(kSourceIdPrefix.size()))
        if (!hexDigit(c)) return false;
    return true;
}

std::optional<std::uint64_t> positiveGeneration(std::string_view text) noexcept {
    // Requiring a first digit of 1 to 9 refuses zero, signs and leading zeros; 20 digits is the
    // longest a 64-bit value can have.
    if (text.empty() || text.size() > 20 || text[0] < '1' || text[0] > '9') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. If the maximum were 100, value 10 with digit 0
        // would pass as 10 <= 10, while digit 1 would fail as 10 > 99 / 10 = 9.
        if (value > (kMaxNextGeneration - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<RestoredIdentity> restoredIdentity(std::string_view sourceIdText, std::string_view nextGenerationText,
                                                 const std::vector<owner::StoppedProgrammeSegment>& segments,
                                                 std::uint32_t flags) {
    const auto next = positiveGeneration(nextGenerationText);
    if (!validSourceId(sourceIdText) || !next || flags > kDawMaxFlags) return std::nullopt;

    bool gap = false, lossMark = false, firstLossMark = false;
    std::uint64_t previous = 0;
    double total = 0.0;
    for (const owner::StoppedProgrammeSegment& segment : segments) {
        if (segment.empty()) return std::nullopt;
        const auto& envelope = segment.ingester->envelope();
        const std::uint64_t generation = envelope.producerGeneration;
        // `previous` starts at 0, so generation 0 is refused along with duplicates and descending
        // order. The upper bound leaves room for `previous + 1` below.
        if (envelope.sourceId != sourceIdText || generation <= previous || generation > kMaxNextGeneration - 1)
            return std::nullopt;
        const double seconds = segment.ingester->state().retainedProgrammeSeconds;
        if (!std::isfinite(seconds) || seconds < 0.0 || total + seconds > kDawMaxSeconds) return std::nullopt;
        total += seconds;
        // A jump is noted, not refused: generations 3, 4, 7 still load but count as incomplete.
        // The first segment has no predecessor to compare with.
        if (previous != 0 && generation != previous + 1) gap = true;
        previous = generation;
        // Evicted spans in any segment, not just the first, set this mark, and with it both
        // historyDropped and historyIncomplete.
        firstLossMark = firstLossMark || segment.journal.spansEvicted();
        lossMark = lossMark || segment.journal.spansEvicted() || segment.journal.gapRecorded();
    }

    RestoredIdentity identity;
    identity.sourceId = std::string(sourceIdText);
    identity.nextGeneration = *next;
    const bool flaggedDropped = (flags & kDawFlagDropped) != 0;
    bool oldestAboveOne = false;
    if (segments.empty()) {
        // With no segments, only a next generation of 1 means that nothing is missing.
        gap = gap || *next > 1;
    } else {
        gap = gap || *next != previous + 1;
        // The next generation is only ever raised, so that it cannot reuse a stored one: after
        // segment 7, a stored 5 becomes 8 while a stored 10 stays 10. Both count as a gap.
        if (identity.nextGeneration < previous + 1) identity.nextGeneration = previous + 1;
        oldestAboveOne = segments.front().ingester->envelope().producerGeneration > 1;
    }
    // An oldest generation above 1 is excused when the dropped flag already explains it; a missing
    // complete flag is enough by itself to mark the history incomplete.
    identity.historyIncomplete =
        lossMark || gap || (oldestAboveOne && !flaggedDropped) || (flags & kDawFlagComplete) == 0;
    identity.historyDropped = firstLossMark || flaggedDropped;
    return identity;
}

bool generationChainComplete(const std::vector<std::uint64_t>& ascending, std::uint64_t nextGeneration,
                             bool dropped) noexcept {
    if (ascending.empty()) return nextGeneration <= 1;
    // Walks from the newest down in steps of one: 3, 4, 5 with next generation 6 passes the loop,
    // but is then complete only if `dropped` explains the missing 1 and 2.
    std::uint64_t expected = nextGeneration - 1;
    for (auto it = ascending.rbegin(); it != ascending.rend(); ++it, --expected)
        if (*it != expected) return false;
    return ascending.front() == 1 || dropped;
}

// Returns the index of the oldest segment to keep; 2 out of 5 keeps indexes 2, 3 and 4. The walk
// stops at the first segment that does not fit, so the kept run has no holes. `dropped` is only
// ever set, so the caller must initialise it.
std::size_t selectSavedSegments(const std::vector<SavedSegmentInfo>& oldestFirst, bool& dropped) noexcept {
    double total = 0.0;
    std::size_t first = oldestFirst.size();
    while (first > 0) {
        const double seconds = oldestFirst[first - 1].seconds;
        // Written as a negated <= so that a NaN duration also stops the walk.
        if (oldestFirst.size() - first >= kDawMaxSegments || !(total + seconds <= kDawMaxSeconds)) {
            dropped = true;
            break;
        }
        total += seconds;
        --first;
    }
    return first;
}

ShrunkBundle encodeShrinking(const Bytes& xml, const std::vector<Bytes>& segments, bool complete, bool dropped,
                             std::uint64_t limitBytes) {
    ShrunkBundle result;
    result.complete = complete;
    result.dropped = dropped;
    std::size_t first = 0;
    const std::span<const Bytes> all(segments);
    for (;;) {
        if (encodeDawBundle(xml, all.subspan(first), flagsOf(result.complete, result.dropped), result.bytes,
                            limitBytes))
            break;
        // Even a container without segments did not fit, so the result is the bare XML with no
        // header, marked as such and as not complete.
        if (first == all.size()) {
            result.bytes = xml;
            result.xmlAlone = true;
            result.complete = false;
            break;
        }
        // Leaves out the oldest remaining segment and tries again, now with the dropped flag in
        // the header; the complete flag stays as the caller gave it.
        ++first;
        result.dropped = true;
    }
    result.segmentsLeftOut = first;
    return result;
}

} // namespace kirvo::plugin::state
