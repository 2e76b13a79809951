#pragma once

#include "owner/OwnerReports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::plugin {

/// Seconds of programme the archive keeps per source after a stop or suspend.
inline constexpr double kArchiveLimitSeconds = 86400.0;

/// One programme that ran or was restored, in start order.
struct ProgrammeArchiveRecord {
    std::string sourceId;
    std::optional<owner::StoppedProgrammeSegment> segment;
    std::optional<owner::StopReport> stopReport;
    std::optional<owner::LiveSnapshotResult> liveSnapshot;
    std::uint64_t generation = 0;
    std::uint64_t resultsRead = 0; ///< stop results already handed out

    bool held() const noexcept { return segment && !segment->empty(); }
    bool hasUnreadResults() const noexcept { return stopReport && resultsRead < stopReport->outbox.size(); }
    /// Holds the segment of `sourceId`'s programme `generation`.
    bool holds(const std::string& source, std::uint64_t generation) const noexcept {
        return held() && segment->ingester->envelope().sourceId == source &&
               segment->ingester->envelope().producerGeneration == generation;
    }
    /// Still worth keeping: a segment, a live snapshot or unread stop results.
    bool kept() const noexcept { return segment.has_value() || liveSnapshot.has_value() || hasUnreadResults(); }
};

using ProgrammeArchive = std::vector<ProgrammeArchiveRecord>;

/// What a stopped or suspended programme lost.
struct ProgrammeLoss {
    bool incomplete = false; ///< some history was lost
    bool dropped = false;    ///< older history was let go
};

/// The loss rule after a stop (`report` given) or a suspend (`report` null).
ProgrammeLoss programmeLoss(const owner::StoppedProgrammeSegment& segment, const owner::StopReport* report) noexcept;

/// The producer generation of a held segment (0 when empty).
std::uint64_t segmentGeneration(const owner::StoppedProgrammeSegment& segment) noexcept;
const std::string* segmentSourceId(const owner::StoppedProgrammeSegment& segment) noexcept;

/// Keeps at most `limitSeconds` of held programme of `sourceId`, newest first, empties the records
/// of other sources and removes what no longer holds anything. True when a segment of `sourceId`
/// was cut. When the compacted array cannot be allocated the records stay (emptied, not removed).
/// The record at `*reserved` (the running programme's, empty until it stops) is kept and the index
/// follows it.
bool pruneProgrammeArchive(ProgrammeArchive& archive, const std::string& sourceId, double limitSeconds,
                           int* reserved = nullptr);

} // namespace kirvo::plugin
