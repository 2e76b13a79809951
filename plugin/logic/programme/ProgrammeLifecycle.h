#pragma once

#include "logic/programme/ProgrammeArchive.h"
#include "logic/transport/TransportStep.h"
#include "meter/MeterCore.h"
#include "owner/ProgrammeOwner.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::plugin {

/// Status of a submission refused here: no programme of this source runs, or a pin does not match.
inline constexpr std::uint32_t kProgrammeNotLive = 5;
/// Largest page of transport spans one read hands out.
inline constexpr std::size_t kMaxTransportSpansPerRead = 256;

/// The identity the page pins its programme reads to.
struct ProgrammeArchiveIdentity {
    std::string sourceId;
    std::uint64_t archiveEpoch = 0;
    std::uint64_t liveGeneration = 0;
};

struct ProgrammeLiveSnapshotKey {
    std::uint64_t snapshotId = 0;
    std::string sourceId;
    std::uint64_t archiveEpoch = 0;
    std::uint64_t liveGeneration = 0;
    std::uint64_t prefixRevision = 0;
    std::uint64_t prefixSelectionRevision = 0;
    bool operator==(const ProgrammeLiveSnapshotKey&) const = default;
};

/// The frozen copy of the running programme the editor holds (at most one).
struct ProgrammeLiveSnapshot {
    owner::StoppedProgrammeSegment segment;
    ProgrammeLiveSnapshotKey key;
};

enum ProgrammeReadKind : std::uint32_t {
    kReadTimelinePage = 0,
    kReadEndpointsPage = 1,
    kReadCurrentClock = 2,
    kReadCurrentEditedClock = 3,
    kReadCurrentSourceClock = 4,
    kReadCurrentHistoryStatistics = 5,
    kReadCurrentPlainRms = 6,
};

/// The one read the editor may have in flight on the worker.
struct ProgrammeTimelineReadSlot {
    static constexpr std::uint32_t kIdleRevolution = 60;
    bool active = false;
    std::uint32_t kind = kReadTimelinePage;
    bool answered = false;
    std::uint64_t ownerTicket = 0;
    std::uint64_t commandId = 0;
    std::string requestId; ///< the page's, echoed by the reply
    ProgrammeLiveSnapshotKey prefixKey;
    std::uint64_t selectionPin = 0; ///< the selection revision the read is pinned to
    std::uint64_t offset = 0;       ///< first second or hop of a page
    std::uint64_t limit = 0;        ///< most seconds or hops of a page
    // The clock reads' pins and radar window.
    std::uint64_t clockEpoch = 0;
    std::uint64_t afterCounter = 0;
    std::uint32_t revolution = kIdleRevolution;
    bool shortCurve = false;
    bool cutActive = false;
    std::int64_t submittedAtNs = 0;
    bool retired = false;
};

/// What the index reply tells about one segment.
struct ProgrammeArchiveInfo {
    SourceEnvelope envelope;
    IngesterState state;
    std::uint64_t selectionRevision = 0;
    bool compacted = false;
    std::size_t transportSpans = 0;
    bool transportIncomplete = false;
    bool hasHops = false;
    std::int64_t captureFirst = 0;
    std::int64_t captureLast = 0;
    std::int64_t captureWholeSeconds = 0;
    bool livePrefix = false;
};

/// The meter plug-in's programme history: at most one running programme, one parked (suspended)
/// programme and the in-memory archive of stopped ones, plus the editor's access to them.
///
/// Not thread-safe: the processor calls everything under its mutex on the message thread, with the
/// audio path disarmed and drained before an owner is started, stopped, suspended or resumed. The
/// audio thread only calls feedBlock, and only while armed.
class ProgrammeLifecycle {
public:
    using SteadyClock = std::function<std::int64_t()>;
    using ConfigureOwner = std::function<void(owner::Config&)>;

    explicit ProgrammeLifecycle(std::string sourceId);
    ~ProgrammeLifecycle();
    ProgrammeLifecycle(const ProgrammeLifecycle&) = delete;
    ProgrammeLifecycle& operator=(const ProgrammeLifecycle&) = delete;

    // Lifecycle (message thread, audio drained).
    /// Starts a programme of `core`. False (and history marked incomplete) when none could start.
    bool startProgramme(MeterCore* core, double sampleRate, int channels, const std::vector<std::string>& labels);
    /// Stops the parked and the running programme and archives them. `collected` (results a failed
    /// suspend already took) replaces the running programme's stop results.
    void stopAndArchive(std::vector<owner::OwnedResult> collected = {});
    /// Parks the running programme of this source (falls back to a stop). True when parked.
    bool suspend();
    /// Resumes the parked programme of this source. False (nothing parked, or the resume failed:
    /// the caller rebuilds).
    bool resume();
    /// The programme half of the meter reset: everything stopped, the archive emptied, the flags
    /// cleared. The caller starts the next programme when the audio path was armed.
    void reset();
    /// True when a programme of this source runs (so the same layout keeps it).
    bool runningHere() const noexcept;
    bool suspendedHere() const noexcept;
    /// Audio thread, before the block is metered: the block's clock input and transport step.
    void feedBlock(const MeterTransportStep& step, std::int32_t frames) noexcept;

    // State.
    const std::string& sourceId() const noexcept { return sourceId_; }
    std::uint64_t archiveEpoch() const noexcept { return archiveEpoch_; }
    std::uint64_t nextGeneration() const noexcept { return nextGeneration_; }
    std::uint64_t liveGeneration() const noexcept;
    int liveArchiveIndex() const noexcept { return liveArchiveIndex_; }
    bool programmeHistoryComplete() const noexcept { return !historyIncomplete_; }
    bool historyDropped() const noexcept { return historyDropped_; }
    /// What a project save found: an incomplete history stays marked so, and so does a dropped one.
    void noteSavedHistory(bool complete, bool dropped) noexcept {
        historyIncomplete_ = historyIncomplete_ || !complete;
        historyDropped_ = historyDropped_ || dropped;
    }
    const ProgrammeArchive& archive() const noexcept { return archive_; }
    owner::ProgrammeOwner* runningOwner() noexcept { return owner_.get(); }
    owner::ProgrammeOwner* suspendedOwner() noexcept { return suspendedOwner_.get(); }
    /// Prunes to `limitSeconds` per source (0 empties). False, changing nothing, for a limit that is
    /// negative or not a number.
    bool pruneProgrammeArchive(double limitSeconds);

    // Configuration (tests lower the archive limit and adjust the owner).
    void setArchiveLimitSeconds(double seconds) noexcept { archiveLimitSeconds_ = seconds; }
    void setOwnerConfigurer(ConfigureOwner configure) { configureOwner_ = std::move(configure); }
    void setSteadyClock(SteadyClock clock) { clock_ = std::move(clock); }
    /// A state restore happened: buffered results are discarded at the next poll.
    void noteRestore() noexcept { ++restoreSerial_; }

    /// A saved history, already checked: what the track continues from.
    struct RestoredHistory {
        std::string sourceId;
        std::uint64_t nextGeneration = 1;
        std::vector<owner::StoppedProgrammeSegment> segments; ///< of `sourceId`, oldest first
        bool incomplete = false;
        bool dropped = false;
    };
    /// Takes a saved history: a parked programme is stopped and archived, the archive becomes the
    /// restored segments (then records of the source with unread results, then the running
    /// programme's reserved record), and the source id and generation count are taken over. The
    /// running programme goes on until the next start. Throws std::bad_alloc, changing nothing.
    void restoreHistory(RestoredHistory restored);
    /// Takes a saved identity alone: archive and history flags stay.
    void restoreIdentity(const std::string& sourceId, std::uint64_t nextGeneration);

    // The editor's access.
    std::uint32_t programmeSubmit(const owner::Command& command);
    std::uint32_t programmeSubmitPinnedLocked_(const owner::Command& command, const std::string& sourceId,
                                               std::uint64_t archiveEpoch, std::uint64_t liveGeneration);
    bool programmePollForLocked_(std::uint64_t requestId, owner::OwnedResult& out);
    std::uint32_t programmeRequestLiveSnapshotPinned(std::uint64_t requestId, const std::string& sourceId,
                                                     std::uint64_t archiveEpoch, std::uint64_t liveGeneration);
    void programmeCancelLiveSnapshot(std::uint64_t requestId, const std::string& sourceId, std::uint64_t generation);
    /// The finished capture of `requestId`: first among the stopped programmes' captures of this
    /// source, then in the running programme's slot, which is only tried (busy counts as not finished).
    bool programmeTakeLiveSnapshotLocked_(std::uint64_t requestId, owner::LiveSnapshotResult& out);
    /// Installs a completed live snapshot; its key's snapshotId comes from the counter here.
    ProgrammeLiveSnapshotKey installLiveSnapshot(owner::StoppedProgrammeSegment segment);
    void programmeReleaseLiveSnapshot(const ProgrammeLiveSnapshotKey& key);
    bool liveSnapshotKeyMatchesLocked_(const ProgrammeLiveSnapshotKey& key) const;
    const ProgrammeLiveSnapshot* heldLiveSnapshot() const noexcept { return liveSnapshot_ ? &*liveSnapshot_ : nullptr; }
    bool programmeLiveSnapshotTimeline(const ProgrammeLiveSnapshotKey& key, std::uint64_t offsetSeconds,
                                       std::uint64_t limit, ProgrammeQuery::TimelinePage& page) const;
    bool programmeLiveSnapshotTransport(const ProgrammeLiveSnapshotKey& key, std::size_t offset, std::size_t limit,
                                        std::vector<ProgrammeTransportSpan>& spans) const;
    ProgrammeArchiveIdentity programmeArchiveIdentity() const;
    /// For the index reply: the segment's envelope, state and capture span. False with "invalid-segment"
    /// or "allocation-failed" in `error`.
    static bool programmeSegmentInfo(const owner::StoppedProgrammeSegment& segment, ProgrammeArchiveInfo& info,
                                     std::string& error);
    /// The loudness of every held segment of this source merged with `liveEvidence` (may be null).
    /// False for a stale epoch or another source, or with nothing to merge.
    bool programmeSessionSummaryLocked(std::uint64_t archiveEpoch, std::uint64_t liveGeneration,
                                       const ProgrammeQuery::Evidence* liveEvidence, ProgrammeQuery::Summary& summary,
                                       const std::string& sourceId);
    const owner::StoppedProgrammeSegment* findArchivedGeneration(std::uint64_t generation,
                                                                 const std::string& sourceId = {}) const;
    bool programmeArchivedHops(std::uint64_t generation, std::uint64_t offset, std::uint64_t limit,
                               std::uint64_t revision, Page<HopRow>& page, const std::string& sourceId = {}) const;
    bool programmeArchivedSupport(std::uint64_t generation, std::uint64_t offset, std::uint64_t limit,
                                  std::uint64_t revision, Page<SupportEligibility>& page,
                                  const std::string& sourceId = {}) const;
    /// A non-zero `revision` must be the segment's ingester revision.
    bool programmeArchivedSelection(std::uint64_t generation, Selection::Checkpoint& checkpoint,
                                    const std::string& sourceId = {}, std::uint64_t revision = 0) const;
    bool programmeArchivedSummary(std::uint64_t generation, std::uint64_t revision, std::uint64_t selectionRevision,
                                  std::uint32_t& status, ProgrammeQuery::Summary& summary,
                                  const std::string& sourceId = {}) const;
    bool programmeArchivedTimeline(std::uint64_t generation, std::uint64_t offsetSeconds, std::uint64_t limit,
                                   std::uint64_t revision, std::uint64_t selectionRevision,
                                   ProgrammeQuery::TimelinePage& page, const std::string& sourceId = {}) const;
    bool programmeArchivedTransport(std::uint64_t generation, std::size_t offset, std::size_t limit,
                                    std::uint64_t revision, std::vector<ProgrammeTransportSpan>& spans,
                                    const std::string& sourceId = {}) const;
    static bool programmeSegmentTransport(const owner::StoppedProgrammeSegment* segment, std::size_t offset,
                                          std::size_t limit, std::uint64_t revision,
                                          std::vector<ProgrammeTransportSpan>& spans);

    // The read slot (the editor fills it through the request parsers).
    ProgrammeTimelineReadSlot& readSlot() noexcept { return readSlot_; }
    /// Ids of read commands carry the top byte 0x73, apart from every editor ticket family.
    std::uint64_t nextReadCommandId() noexcept { return readCommandCounter_++; }
    std::int64_t nowNs() const { return clock_(); }
    void retireTimelineReadLocked_();
    void reapTimelineReadLocked_();

private:
    ProgrammeArchiveRecord newRecord() const;
    ProgrammeArchiveRecord* reservedRecord() noexcept;
    /// The running programme stopped or parked: its read retires, the archive is pruned, the epoch rises.
    void liveProgrammeLeft();
    void raiseEpoch() noexcept { ++archiveEpoch_; }
    void applyLoss(const ProgrammeLoss& loss) noexcept;
    void dropHeldLiveSnapshot() noexcept { liveSnapshot_.reset(); }
    void freeReadSlot() noexcept { readSlot_ = ProgrammeTimelineReadSlot{}; }
    bool nextResult_(owner::OwnedResult& out);
    bool pinsMatch_(const std::string& sourceId, std::uint64_t archiveEpoch,
                    std::uint64_t liveGeneration) const noexcept;

    std::string sourceId_;
    std::uint64_t nextGeneration_ = 1;
    std::uint64_t archiveEpoch_ = 1;
    std::unique_ptr<owner::ProgrammeOwner> owner_;
    std::unique_ptr<owner::ProgrammeOwner> suspendedOwner_;
    ProgrammeArchive archive_;
    int liveArchiveIndex_ = -1;
    bool historyIncomplete_ = false;
    bool historyDropped_ = false;
    double archiveLimitSeconds_ = kArchiveLimitSeconds;
    ConfigureOwner configureOwner_;
    SteadyClock clock_;

    std::optional<ProgrammeLiveSnapshot> liveSnapshot_;
    std::uint64_t liveSnapshotCounter_ = 0;
    ProgrammeTimelineReadSlot readSlot_;
    std::uint64_t readCommandCounter_ = 0x7300000000000000ULL;

    // The session summary's cache: the merged evidence of the held segments.
    std::uint64_t summaryEpoch_ = 0;
    std::uint64_t summaryExcluded_ = 0;
    bool summaryContributed_ = false;
    std::unique_ptr<ProgrammeQuery::Evidence> summaryTotal_;

    std::deque<owner::OwnedResult> results_;
    std::optional<owner::OwnedResult> cached_;
    std::uint64_t restoreSerial_ = 0;
    std::uint64_t seenRestoreSerial_ = 0;
};

} // namespace kirvo::plugin
