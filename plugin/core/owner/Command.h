#pragma once

#include "programme/ProgrammeHealWindow.h"
#include "programme/ProgrammeQuery.h"
#include "programme/Selection.h"

#include <cstdint>

namespace kirvo::owner {

/// Command types (Command::type).
enum CommandType : std::uint32_t {
    kCommandRetainRange = 0,
    kCommandDropRange = 1,
    kCommandResetSelection = 2,
    kCommandPage = 3,
    kCommandSummary = 4,
    kCommandIngesterState = 5,
    kCommandEvidence = 6,
    kCommandHealExact = 7,            ///< heal at exactly the current revisions
    kCommandClearHealExact = 8,
    kCommandHeal = 9,                 ///< heal with an ingester revision at most the current one
    kCommandClearHeal = 10,
    kCommandTrackedRadar = 11,        ///< radar projection keyed by clock-row sequence
    kCommandEditedRadar = 12,         ///< radar projection keyed by display counter
    kCommandEditedStreamRadar = 13,
    kCommandSourceStreamRadar = 14,
    kCommandHistoryStatistics = 15,
    kCommandPlainRms = 16,
};

/// Page kinds of a page command (Command::pageKind). A kind above 6 is answered with no rows.
enum PageKind : std::uint32_t {
    kPageHops = 0,
    kPageMappings = 1,
    kPageLosses = 2,
    kPageBoundaries = 3,
    kPageSupport = 4,
    kPageTimeline = 5,
    kPageEndpoints = 6,
};

/// One request to a programme owner's worker. Pinned, never locked: it names the revisions (and for
/// clock commands the producer generation and clock epoch) it was built from; a pin that no longer
/// matches is answered stale.
struct Command {
    std::uint32_t type = kCommandIngesterState;
    std::uint32_t pageKind = 0;
    OrdinalRange range{};                  ///< types 0 and 1
    std::uint64_t offset = 0;              ///< first row (0 = oldest retained), second, or hop offset
    std::uint64_t count = 1;               ///< rows, seconds or hops: 1..4,096 (endpoint pages 1..256)
    std::uint64_t revision = 0;            ///< ingester revision read by the caller; 0 = current where allowed
    std::uint64_t selectionRevision = 0;   ///< selection revision read by the caller; 0 = current where allowed
    std::uint64_t requestId = 0;           ///< echoed in the answer
    std::uint32_t cancelSequence = 0;      ///< below the cancel watermark: answered cancelled (reads only)
    ProgrammeHealWindow healWindow{};      ///< types 7 and 9
    ProgrammeQuery::TimelineBasisPin timelinePin{};  ///< timeline and endpoint pages, when valid
    std::uint64_t expectedGeneration = 0;  ///< clock commands: the producer generation meant
    std::uint64_t clockEpoch = 0;          ///< clock commands: the clock epoch read by the caller
    std::uint64_t afterSequence = 0;       ///< type 11: clock-row sequence to project after
    std::uint32_t radarSeconds = 60;       ///< 60, 300, 900 or 3,600
    bool shortTerm = false;                ///< radar of short-term instead of momentary values
    std::uint64_t afterCounter = 0;        ///< display counter: types 12, 13 (with afterCounterSet), 14
    bool afterCounterSet = false;          ///< type 13
    bool preferEdited = false;             ///< type 14: answer "edited clock available" when one exists
};

/// Answers of ProgrammeOwner::submit.
enum SubmitStatus : std::uint32_t {
    kSubmitQueued = 0,
    kSubmitBusy = 1,        ///< the owner's lock was busy: try again
    kSubmitRingFull = 2,
    kSubmitClosed = 3,      ///< suspend or stop in progress, suspended, or stopped
    kSubmitInvalid = 4,     ///< the command failed its checks
    kSubmitNotRunning = 5,  ///< neither running nor faulted
};

/// Submit's checks of one command (0 or kSubmitInvalid).
std::uint32_t validateCommand(const Command& command) noexcept;

/// Whether the command may be answered cancelled (every type but selection edits, heals and clears).
bool commandCancellable(std::uint32_t type) noexcept;

} // namespace kirvo::owner
