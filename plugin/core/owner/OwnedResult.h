#pragma once

#include "clock/ClockHistory.h"
#include "programme/IngesterReads.h"
#include "programme/ProgrammeQuery.h"
#include "programme/ProgrammeRows.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kirvo::owner {

/// Answer statuses (OwnedResult::status).
enum ResultStatus : std::int32_t {
    kResultOk = 0,
    kResultCancelled = 1,
    kResultClosed = 2,       ///< never executed: the worker halted first
    kResultFaulted = 3,      ///< faulted or unavailable
    kResultStale = 4,
};

/// Payload kinds (OwnedResult::kind).
enum ResultKind : std::int32_t {
    kKindNone = 0,
    kKindSelectionEdit = 1,
    kKindHopRows = 2,
    kKindMappingRows = 3,
    kKindLossRows = 4,
    kKindBoundaryRows = 5,
    kKindSupportRows = 6,
    kKindSummary = 7,
    kKindIngesterState = 8,
    kKindEvidence = 9,
    kKindTimelinePage = 10,
    kKindEndpointPage = 11,
    kKindTrackedRadar = 12,
    kKindEditedRadar = 13,
    kKindEditedStreamRadar = 14,
    kKindSourceStreamRadar = 15,
    kKindHistoryStatistics = 16,
    kKindPlainRms = 17,
};

/// The selection's heal restriction as an answer reports it (the zero window once cleared).
struct HealRestrictionState {
    bool active = false;
    std::uint64_t firstFrame = 0;
    std::uint64_t endFrame = 0;
    std::uint32_t base = 0;
    bool pulldown = false;
    bool drop = false;
    bool nativeClock = false;
    std::uint64_t erasedRanges = 0;   ///< ranges in the restriction list
};

/// A radar projection over the retained clock rows (kinds 12 and 13) with the newest row it saw.
struct ClockRadarResult {
    Radar radar{};
    std::uint64_t producerGeneration = 0;
    std::uint64_t newestSequence = 0;
    std::int64_t newestCaptureEnd = 0;
    std::uint64_t newestDisplayCounter = 0;
    bool newestAttested = false;
    std::uint64_t droppedClockHops = 0;
    std::uint64_t evictedRows = 0;
};

/// An edited stream radar (kind 14).
struct EditedClockRadarResult {
    StreamRadar radar{};
    std::uint64_t producerGeneration = 0;
    std::uint64_t editBase = 0;        ///< selection revision the edited history belongs to
    std::uint64_t droppedClockHops = 0;
    std::uint64_t evictedRows = 0;
};

/// A source stream radar (kind 15).
struct SourceClockRadarResult {
    StreamRadar radar{};
    std::uint64_t producerGeneration = 0;
    std::uint64_t droppedClockHops = 0;
    std::uint64_t evictedRows = 0;
};

/// Clock-history statistics (kind 16).
struct HistoryStatisticsResult {
    StatisticsSnapshot statistics{};
    std::uint64_t producerGeneration = 0;
    std::uint64_t droppedClockHops = 0;
    std::uint64_t evictedRows = 0;
};

/// Sub-statuses of the clock answers. The same number means different things per kind; these are
/// the names as each kind's reader sees them.
namespace radar_status {        // kinds 12 and 13 (radarStatus)
inline constexpr std::uint32_t kOk = 0, kNoClockHistory = 1, kEmpty = 2, kStaleGeneration = 3,
                               kStaleClockEpoch = 4, kFutureCut = 5, kUnattested = 7;
}
namespace edited_status {       // kind 14 (editedRadarStatus)
inline constexpr std::uint32_t kOk = 0, kNoClockHistory = 1, kNoEditedClock = 2, kStaleGeneration = 3,
                               kStaleClockEpoch = 4, kBusy = 5, kStaleClockCut = 6, kFutureCut = 7,
                               kUnattested = 9, kCounterOverflow = 10;
}
namespace source_status {       // kind 15 (sourceRadarStatus)
inline constexpr std::uint32_t kOk = 0, kNoClockHistory = 1, kStaleGeneration = 2, kStaleClockEpoch = 3,
                               kUnattested = 4, kBusy = 5, kFutureCut = 6, kEditedAvailable = 8;
}
namespace statistics_status {   // kinds 16 (statisticsStatus) and 17 (plainRmsStatus)
inline constexpr std::uint32_t kOk = 0, kNoClockHistory = 1, kEmpty = 2, kStaleGeneration = 3,
                               kStaleClockEpoch = 4, kBusy = 5, kIncomplete = 6, kUnattested = 7,
                               kInvalid = 8, kAllocationFailed = 9;
}

/// Translations of the clock history's answers into the sub-statuses above. Answers outside the
/// history's lists become the kind's "unusable" value (unattested for radars, invalid for the rest).
std::uint32_t editedRadarSubStatus(std::int32_t historyAnswer) noexcept;
std::uint32_t sourceRadarSubStatus(std::int32_t historyAnswer) noexcept;
std::uint32_t statisticsSubStatus(std::int32_t historyAnswer) noexcept;
std::uint32_t plainRmsSubStatus(std::int32_t historyAnswer) noexcept;

/// One answer of the worker. Moved, never copied, at every hand-over. A default answer has status 0,
/// kind 0, type 5, every clock sub-status 1 (no clock history), plain-RMS −144 dB and no payload.
struct OwnedResult {
    std::uint64_t requestId = 0;
    std::uint32_t cancelSequence = 0;
    std::uint32_t type = 5;
    std::uint32_t pageKind = 0;
    std::int32_t status = kResultOk;
    std::int32_t kind = kKindNone;
    std::uint64_t revision = 0;            ///< ingester revision the answer refers to
    std::uint64_t selectionRevision = 0;   ///< selection revision the answer refers to
    std::uint64_t pageRevision = 0;        ///< revision a page was read at
    std::uint32_t editStatus = 0;          ///< SelectionEditResult of an edit or clear
    std::uint32_t pageStatus = 0;          ///< PageStatus, or ProgrammeQuery::PageResult for kinds 10 and 11
    std::uint32_t queryStatus = 0;         ///< ProgrammeQuery::EvidenceResult
    std::vector<ProgrammeQuery::TimelinePoint> timelineRows;
    ProgrammeQuery::TimelineBasis timelineBasis{};
    bool basisChanged = false;
    ProgrammeQuery::EndpointPage endpointPage{};
    ProgrammeQuery::EndpointBasis endpointBasis{};
    std::vector<HopRow> hops;
    std::vector<NormalMappingRow> mappings;
    std::vector<LossSlot> losses;
    std::vector<BoundaryRow> boundaries;
    std::vector<SupportEligibility> support;
    ProgrammeQuery::Summary summary{};
    std::uint32_t radarStatus = 1;
    std::uint64_t clockEpochKnown = 0;     ///< the clock history's current epoch, when known
    std::unique_ptr<ClockRadarResult> radar;
    std::uint32_t editedRadarStatus = 1;
    std::unique_ptr<EditedClockRadarResult> editedRadar;
    std::uint32_t sourceRadarStatus = 1;
    std::unique_ptr<SourceClockRadarResult> sourceRadar;
    std::uint32_t statisticsStatus = 1;
    std::unique_ptr<HistoryStatisticsResult> statistics;
    std::uint32_t plainRmsStatus = 1;
    PlainRmsSnapshot plainRms{};
    std::uint64_t plainRmsGeneration = 0;
    std::unique_ptr<ProgrammeQuery::Evidence> evidence;
    IngesterState state{};
    bool healAttempted = false;
    bool healCommitted = false;
    std::uint32_t planStatus = 0;          ///< ProgrammeHealPlanStatus
    std::uint32_t clockEditStatus = 0;     ///< the clock history's edit preparation
    std::int32_t restoreResult = 0;        ///< restoring the healed selection
    std::uint64_t existingKeptHops = 0;
    std::uint64_t newKeptHops = 0;
    std::uint64_t newDroppedHops = 0;
    std::uint64_t healSelectionRevision = 0;
    std::uint64_t healRevision = 0;
    bool clockWindowPresent = false;
    GraphWindow clockWindow{};
    HealRestrictionState restriction{};
    bool cleared = false;                  ///< clear command: the clock edit, if any, was committed
    std::uint32_t clearEditStatus = 0;
    std::uint64_t clearSelectionRevision = 0;
    std::uint64_t clearRevision = 0;
    bool faulted = false;                  ///< the owner's fault block when the command ran
    std::uint64_t faultOrdinal = 0;
    std::uint32_t faultStatus = 0;

    OwnedResult() = default;
    OwnedResult(OwnedResult&&) noexcept = default;
    OwnedResult& operator=(OwnedResult&&) noexcept = default;
    OwnedResult(const OwnedResult&) = delete;
    OwnedResult& operator=(const OwnedResult&) = delete;
};

} // namespace kirvo::owner
