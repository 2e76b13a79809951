#pragma once

#include "clock/ClockHistory.h"
#include "owner/FaultBlock.h"
#include "programme/LossDescriptor.h"
#include "programme/ProgrammeIngester.h"
#include "programme/ProgrammeQuery.h"
#include "programme/ProgrammeTransportJournal.h"

#include <memory>

namespace kirvo::owner {

/// One programme handed out of an owner: the unit that is archived, saved and restored.
///
/// Two origins:
/// - a stopped segment (`ProgrammeOwner::takeStoppedSegment`): the owner's own ingester compacted for
///   the archive (`compacted` tells whether that succeeded), its own query and selection, its journal
///   moved whole (65,536-span ring with head and count), its clock history compacted for the archive,
///   `livePrefix` false, the pending loss that stop could not queue, and the fault block;
/// - a live copy (snapshots): a compacted copy of the retained rows, a new query whose selection was
///   restored from the live one, the journal's spans oldest first (`head` 0, exactly `count` spans),
///   the clock history's retained copy, `compacted` and `livePrefix` true, no pending loss, and the
///   fault block at the time of the copy.
///
/// A segment whose `ingester` or `query` is null is empty. The segment owns everything it points to;
/// `query` refers to `ingester`, which therefore must stay in place while `query` lives (declaration
/// order makes the defaulted destructor release the query first). Move-only.
struct StoppedProgrammeSegment {
    std::unique_ptr<ProgrammeIngester> ingester;
    std::unique_ptr<ProgrammeQuery> query;
    bool compacted = false;
    bool livePrefix = false;
    bool pendingLoss = false;
    LossDescriptor pendingLossDescriptor{};
    FaultBlock fault{};
    ProgrammeTransportJournal journal{};
    std::unique_ptr<ClockHistory> clockHistory;  ///< null when the owner kept none

    StoppedProgrammeSegment() = default;
    StoppedProgrammeSegment(StoppedProgrammeSegment&&) noexcept = default;
    StoppedProgrammeSegment& operator=(StoppedProgrammeSegment&& other) noexcept {
        if (this != &other) {
            // The query must go before the ingester it refers to.
            query.reset();
            ingester = std::move(other.ingester);
            query = std::move(other.query);
            compacted = other.compacted;
            livePrefix = other.livePrefix;
            pendingLoss = other.pendingLoss;
            pendingLossDescriptor = other.pendingLossDescriptor;
            fault = other.fault;
            journal = std::move(other.journal);
            clockHistory = std::move(other.clockHistory);
        }
        return *this;
    }
    StoppedProgrammeSegment(const StoppedProgrammeSegment&) = delete;
    StoppedProgrammeSegment& operator=(const StoppedProgrammeSegment&) = delete;
    ~StoppedProgrammeSegment() { query.reset(); }

    bool empty() const noexcept { return ingester == nullptr || query == nullptr; }
};

} // namespace kirvo::owner
