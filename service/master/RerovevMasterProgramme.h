#pragma once

#include "clock/ClockHistory.h"
#include "clock/ClockTypes.h"
#include "master/HistoryOwnerReaper.h"
#include "master/RerovevHealHopIndex.h"
#include "master/RerovevHealStatus.h"
#include "master/RerovevHostClock.h"
#include "master/RerovevMasterProgrammeRecords.h"
#include "master/RerovevMasterTimeline.h"
#include "meter/MeterCore.h"
#include "meter/ProgrammeEvents.h"
#include "meter/Snapshot.h"
#include "programme/CapacityOptions.h"
#include "programme/ProgrammeIngester.h"
#include "programme/ProgrammeObserverQueue.h"
#include "programme/ProgrammeQuery.h"
#include "programme/ProgrammeTransportClock.h"
#include "programme/ProgrammeTransportJournal.h"
#include "programme/ProgrammeTransportTypes.h"
#include "programme/Selection.h"
#include "warden/SourceTimecode.h"
#include "wire/AnalysisSnapshot.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kirvo::owner {
class ProgrammeOwner;
struct OwnedResult;
struct StoppedProgrammeSegment;
} // namespace kirvo::owner

namespace kirvo {

class RerovevRoomAuthority;

/// The room's one master programme: meters the elected master's analysis packets, keeps their 100 ms
/// history (live ingester plus archived segments of earlier formats), a transport journal, the 1 s
/// timeline, the running evidence and a clock-history owner. Not thread-safe: every call is made with
/// the service mutex held; the other threads are the history owner's worker and the reaper, which
/// stops an owner whose meter is replaced or released (together with that meter, off the mutex).
class RerovevMasterProgramme : public RerovevMasterProgrammeRecords {
public:
    /// Capacities and row limits; the defaults are the service's, tests shrink them.
    struct Limits {
        /// Live ingester rings and payload budget.
        CapacityOptions ingester{kMaxHopRows, kMaxMappingRows, kMaxLossRows, kMaxBoundaryRows, kMaxPayloadBytes};
        /// Archived rows after their trimmed prefix plus live retained rows, per kind.
        std::uint64_t hopRows = kMaxHopRows;
        std::uint64_t mappingRows = kMaxMappingRows;
        std::uint64_t lossRows = kMaxLossRows;
        std::uint64_t boundaryRows = kMaxBoundaryRows;
        /// Transport spans over all archived segments: one live journal's worth.
        std::uint64_t archivedSpans = ProgrammeTransportJournal::kSpanCapacity;
    };

    /// The history summary of archive plus live measurement.
    struct HistoryState {
        bool available = false;
        bool incomplete = false;
        std::uint64_t revision = 0;
        std::uint64_t retainedHops = 0;
        std::uint64_t evictedHops = 0;
        std::uint64_t retainedMappings = 0;
        std::uint64_t evictedMappings = 0;
        std::uint64_t retainedLosses = 0;
        std::uint64_t evictedLosses = 0;
        std::uint64_t retainedBoundaries = 0;
        std::uint64_t evictedBoundaries = 0;
        friend bool operator==(const HistoryState&, const HistoryState&) = default;
    };

    /// One page of programme rows of one kind: the history state it was read at, whether the
    /// cursor lies below the oldest held row after evictions, and the rows, oldest first.
    template <typename Record>
    struct RowPage {
        struct Row {
            std::uint64_t ordinal = 0;           ///< programme ordinal: segment base + own ordinal
            std::int32_t producerGeneration = 0; ///< of the row's segment (the view's for live rows)
            double sampleRate = 0.0;             ///< of the row's segment (the programme's for live rows)
            Record row{};                        ///< the stored row with its own ordinal
        };
        HistoryState state{};
        bool cursorEvicted = false;
        std::vector<Row> rows;
    };
    using HistoryPage = RowPage<HopRow>;
    using MappingPage = RowPage<NormalMappingRow>;
    template <typename Event>
    using EventPage = RowPage<Event>;

    /// Most hops `recentHops` returns, and most rows of one page read after a cursor.
    static constexpr std::uint64_t kMaxRecentHops = 600;
    static constexpr std::uint64_t kMaxRowsAfter = 256;

    using ObserverQueue = ProgrammeObserverQueue<4096>;

    /// Fixed values of ingest and history.
    static constexpr std::int32_t kMaxChannels = 16;
    static constexpr std::int32_t kTruePeakLeadIn = 12;
    static constexpr std::uint64_t kPageRows = 4096;
    static constexpr std::uint64_t kFullRun = 30;
    /// Hops of the current short-term page (3 s of 100 ms hops).
    static constexpr std::uint64_t kCurrentShortHops = 30;

    RerovevMasterProgramme();
    explicit RerovevMasterProgramme(const Limits& limits);
    ~RerovevMasterProgramme();
    RerovevMasterProgramme(const RerovevMasterProgramme&) = delete;
    RerovevMasterProgramme& operator=(const RerovevMasterProgramme&) = delete;

    /// Meters one analysis packet of `sourceId` uploaded on `connection` and extends its history.
    /// Packets that do not qualify (not the elected, active master on this connection; not ready;
    /// a discontinuity; no frames; 0 or more than 16 channels; a sample count other than channels x
    /// frames) change nothing, and so do frames at or before `lastSampleEnd`. `continuesStem`: the
    /// packet directly continues the PCM the room already holds for this source. Throws
    /// std::bad_alloc when an allocation of rows or of the meter fails; the caller then clears.
    void ingest(const RerovevRoomAuthority& authority, const std::string& sourceId, const std::string& connection,
                const AnalysisSnapshot& snapshot, const RerovevHostTimecode& timecode, bool continuesStem);
    /// Clears the programme when the authority has no master or elected another source.
    void sync(const RerovevRoomAuthority& authority);
    /// A new measurement of the same identity (new serial, empty history, the timeline's storage
    /// kept) when `sourceId` is a source of the programme's room and there is a meter or a pending
    /// restore. The next packet continues at `lastSampleEnd`.
    void resetRoom(const RerovevRoomAuthority& authority, const std::string& sourceId);
    /// Back to the empty programme; `sessionCounter`, `historyRevision` and `pauseWhenStopped` stay.
    void clear() noexcept;

    // History lifecycle (called by ingest, room reset, clear, and the heal and checkpoint steps).
    void startHistory();
    void drainHistory() noexcept;
    void quiesceHistory() noexcept;
    void stopHistory() noexcept;
    void archiveHistory();
    void pruneArchive() noexcept;

    /// Summary of archive plus live history.
    HistoryState historyState() const noexcept;
    /// The newest clock-history statistics the history owner computed for the meter's current
    /// state, from a cache that every call refreshes without waiting: it polls the owner's answers,
    /// drops the cache when the meter's epoch changed or its position fell below the cached capture
    /// end, and submits a new request when none is outstanding and the cache lags. False without an
    /// owner or a meter, while the statistics are withheld, and until an answer was accepted (so the
    /// first call after a history starts gives false). Changes only the statistics members.
    bool clockStatistics(owner::StatisticsSnapshot& statistics);
    /// Offers one answer of the history owner to the statistics cache: it settles the outstanding
    /// request it answers, and refreshes the cache when it still describes the meter.
    void offerStatistics(const owner::OwnedResult& result) noexcept;
    /// Endpoints of the newest min(retained, 30) live hops (at most 3 s), read through the heal's
    /// selection when one is in force. False without an ingester, when it retains no hop, when the
    /// query cannot be allocated or read, or when the page's status is not filled; `page` is
    /// written only by a successful read.
    bool currentShort(ProgrammeQuery::EndpointPage& page) const noexcept;
    /// The newest `count` (1..600) hops of archive plus live, oldest first; `cursorEvicted` false.
    /// False for a count outside its range, without an ingester and archived segments, or when a
    /// live page cannot be read whole; `page` is written only on success. Throws std::bad_alloc.
    bool recentHops(std::uint64_t count, HistoryPage& page) const;
    /// At most `limit` (1..256) rows of one kind whose programme ordinal is above `after` (from the
    /// oldest held row without a cursor), archived segments first. Mappings are ordered and paged by
    /// their last ordinal. `cursorEvicted`: a cursor was given, rows of the kind were evicted, and
    /// the cursor lies below the oldest held row (or none is held). False for a limit outside its
    /// range, without an ingester and archived segments, or when a live page fails; `page` is
    /// written only on success. Throws std::bad_alloc.
    bool historyAfter(std::optional<std::uint64_t> after, std::uint64_t limit, HistoryPage& page) const;
    bool mappingsAfter(std::optional<std::uint64_t> after, std::uint64_t limit, MappingPage& page) const;
    bool lossesAfter(std::optional<std::uint64_t> after, std::uint64_t limit, EventPage<LossSlot>& page) const;
    bool boundariesAfter(std::optional<std::uint64_t> after, std::uint64_t limit, EventPage<BoundaryRow>& page) const;
    /// Most rows of one short (100 ms) timeline page, hops the live page offers without `all`, and
    /// hops read before a page to know each row's run.
    static constexpr std::uint64_t kMaxShortPageRows = 1024;
    static constexpr std::uint64_t kLiveShortWindow = 6000;
    static constexpr std::uint64_t kShortLeadIn = 29;
    /// The 100 ms row of one hop, `run` contiguous hops ending with it: momentary from a run of 4,
    /// short-term (max and min) from 30, each only with its window's full support; true peak and
    /// RMS when above 0. The clock stays zero.
    static RerovevMasterTimeline::Row shortTimelineReading(const ProgrammeHopEvent& hop, std::uint64_t run) noexcept;
    /// One 100 ms row per retained live hop after `after` (a row index counted from the first live
    /// hop ever ingested), at most `limit` (1..1,024); without `all` only the newest 6,000 hops are
    /// offered. Appends the rows and one (begin, end) span per row (programme positions, or
    /// consecutive hop lengths while a heal is in force); `sampleRate` receives the programme's rate.
    /// False without an ingester, for a rate outside 8,000..192,000 Hz, a failing live page or a
    /// hop whose programme span is empty (rows may then have been appended). Throws std::bad_alloc.
    bool liveShortTimeline(std::optional<std::uint64_t> after, std::uint64_t limit, RerovevMasterTimeline::Page& page,
                           std::vector<std::pair<std::int64_t, std::int64_t>>& spans, double& sampleRate,
                           bool all) const;
    /// The same over the archived segment whose base is exactly `base` (row indexes are positions
    /// in its hop list); `generation` receives the segment's. False for an unknown base or a
    /// segment whose hops were all trimmed.
    bool archivedShortTimeline(std::uint64_t base, std::optional<std::uint64_t> after, std::uint64_t limit,
                               RerovevMasterTimeline::Page& page,
                               std::vector<std::pair<std::int64_t, std::int64_t>>& spans, double& sampleRate,
                               std::int32_t& generation) const;
    /// One archived segment that still holds hops, as the inventory lists it.
    struct ArchivedShortInfo {
        std::uint64_t base = 0;
        std::int32_t generation = 0;
        double sampleRate = 0.0;
        std::uint64_t first = 0; ///< position of the oldest held hop (the trimmed count)
        std::uint64_t total = 0; ///< hop rows of the segment
        RerovevHostClock firstClock{};
        RerovevHostClock lastClock{};
    };
    /// Hop rows of one segment (or of the live programme) recorded inside a viewport's window.
    struct ArchivedShortRange {
        std::uint64_t base = 0; ///< 0 for live hops
        std::int32_t generation = 0;
        double sampleRate = 0.0;
        std::uint64_t first = 0; ///< positions in the segment's hop list, or live hop indexes
        std::uint64_t end = 0;   ///< exclusive
        bool live = false;
    };
    static constexpr std::uint64_t kMaxInventoryEntries = 128;
    static constexpr std::size_t kMaxViewportRanges = 128;
    /// At most `limit` (1..128) archived segments with held hops whose base is above `after`,
    /// oldest first, appended to `infos`; `more` tells that another such segment follows. False for
    /// a limit outside its range. Throws std::bad_alloc.
    bool archivedShortInventory(std::optional<std::uint64_t> after, std::uint64_t limit,
                                std::vector<ArchivedShortInfo>& infos, bool& more) const;
    /// The hop ranges recorded while the host transport played inside [windowBegin, windowEnd]
    /// seconds: timecode seconds from the edit origin (spans with a frame rate and a finite origin),
    /// or with `daw` host timeline seconds (every other span); `all` adds the live hops. Touching
    /// ranges of one segment merge. False (ranges found so far appended) beyond 128 ranges, for an
    /// incomplete transport journal with `all`, or when a live page fails. Throws std::bad_alloc.
    bool archivedShortViewport(double windowBegin, double windowEnd, bool daw, std::vector<ArchivedShortRange>& ranges,
                               bool all) const;
    /// Measured seconds of the live meter, less what a heal in force dropped (at least 0).
    double liveMeasuredSeconds() const noexcept;
    /// Retained and evicted live hops; with a heal in force counted in kept hops.
    std::uint64_t liveRetainedHops(const IngesterState& state) const noexcept;
    std::uint64_t liveEvictedHops(const IngesterState& state) const noexcept;
    /// A page of live hops pinned to the ingester's revision `epoch` (ProgrammeIngester::pageHops
    /// statuses); with a heal in force `offset` counts kept hops.
    Page<HopRow> liveHops(std::uint64_t offset, std::uint64_t count, std::uint64_t epoch) const;
    /// Adds one hop to `timeline` with its host clock from `journal` (none: an invalid clock); the hop
    /// keeps momentary full support only after a run of 4 and short-term after 30.
    static void addTimelineHop(RerovevMasterTimeline& timeline, const ProgrammeTransportJournal* journal,
                               const ProgrammeHopEvent& hop, std::int32_t generation, double rate,
                               std::uint64_t run) noexcept;

    // Checkpoint (RerovevMasterProgrammeCheckpoint.cpp): the whole programme frozen into a
    // Checkpoint for the recovery file, the session export and the checkpoint upload, and back.

    /// Hop and mapping rows a checkpoint keeps over all its segments when it carries the timeline.
    static constexpr std::uint64_t kCheckpointHopRows = 6000;
    static constexpr std::uint64_t kCheckpointMappingRows = 8192;

    /// A new checkpoint of the programme, or null when nothing was measured (and no heal edited the
    /// clock), a row copy or the tail failed, an ordinal overflowed, the history owner could not be
    /// suspended, snapshotted or resumed, or the result fails validCheckpoint. With a timeline only
    /// the newest 6,000 hop and 8,192 mapping rows are kept (the rest count as evicted). Changes the
    /// programme only by suspending and resuming the history owner, whose pending statistics answer
    /// may refresh the statistics cache. Never throws. The same as finishCheckpoint(checkpointDraft()).
    std::unique_ptr<Checkpoint> checkpoint();

    /// The part of a checkpoint taken from the programme, with its slow steps still to come: the
    /// snapshot of the running history segment (null when there is none) still to be encoded as
    /// the tail, and the validation. It refers to nothing in the programme, so the service takes it
    /// under its mutex and finishes it after letting go.
    struct CheckpointDraft {
        std::unique_ptr<Checkpoint> checkpoint; ///< null when checkpoint() would answer null
        std::unique_ptr<owner::StoppedProgrammeSegment> running;

        CheckpointDraft();
        ~CheckpointDraft();
        CheckpointDraft(CheckpointDraft&&) noexcept;
        CheckpointDraft& operator=(CheckpointDraft&&) noexcept;
    };
    /// The programme's half of checkpoint(): every copy, and the running segment's snapshot, whose
    /// clock history copies take grids from `reserve` while it has any (see checkpointGrids).
    CheckpointDraft checkpointDraft(owner::ClockHistory::GridReserve* reserve = nullptr);
    /// Grids checkpointDraft's snapshot copies (0..2): read under the lock, so that the caller can
    /// make them (ClockHistory::GridReserve::make) before the hold that takes the draft.
    std::size_t checkpointGrids() const noexcept;
    /// The other half, reading nothing of any programme: encodes the running segment's tail and
    /// validates; null for every failure checkpoint() names. Never throws.
    static std::unique_ptr<Checkpoint> finishCheckpoint(CheckpointDraft draft) noexcept;
    /// Installs `checkpoint` for `sourceId` on `connectionName` in `roomId`: the archive, timeline,
    /// evidence, counters and clock coordinates it holds, a heal in force when it carries a clock
    /// edit or a heal window, its tail as `heldSegment`, a serial above both its own and every
    /// serial given before, and `restorePending`. False (the programme untouched) for an empty
    /// argument, an exhausted serial counter, a refused checkpoint, an undecodable tail, a refused
    /// heal selection or saved timeline, or an allocation failure. Never throws.
    bool restore(const Checkpoint& checkpoint, const std::string& sourceId, const std::string& connectionName,
                 const std::string& roomId) noexcept;
    /// Everything a restore builds from a checkpoint before it touches the programme: the decoded
    /// tail, the heal, the archive, the timeline, the evidence and the view. Made without the
    /// service's mutex (decoding a long history is slow); installing it is then only a swap.
    struct PreparedRestore;
    /// restore's slow half, reading nothing of any programme: null when `checkpoint` fails
    /// validCheckpoint, its tail does not decode, or a heal selection, the saved timeline or an
    /// allocation fails. Never throws.
    static std::unique_ptr<PreparedRestore> prepareRestore(std::unique_ptr<Checkpoint> checkpoint) noexcept;
    /// restore's other half: installs `prepared` (emptied on success) as restore does. False (the
    /// programme and `prepared` untouched) for an empty argument or an exhausted serial counter.
    bool installRestore(PreparedRestore& prepared, const std::string& sourceId, const std::string& connectionName,
                        const std::string& roomId) noexcept;
    /// Trims a checkpoint that carries a saved timeline to the newest 6,000 hop and 8,192 mapping
    /// rows, oldest segment first (the evicted counts grow by the rows removed), then drops leading
    /// segments left without rows while more than one remains. A checkpoint without a timeline is
    /// left alone.
    static void persistTail(Checkpoint& checkpoint) noexcept;
    /// Appends `count` live rows to `out`, read with `page(offset, rows, epoch)` in pages of at most
    /// 4,096 rows from offset 0; true when all were read. A failing or empty page ends the copy
    /// with false (the rows read so far stay appended). Throws std::bad_alloc.
    template <typename Row, typename PageRead>
    static bool copyRetained(std::vector<Row>& out, std::uint64_t count, std::uint64_t epoch, PageRead&& page) {
        for (std::uint64_t offset = 0; offset < count;) {
            const Page<Row> read = page(offset, std::min(kPageRows, count - offset), epoch);
            if (read.status != kPageOk || read.rows.empty()) return false;
            out.insert(out.end(), read.rows.begin(), read.rows.end());
            offset += read.rows.size();
        }
        return true;
    }

    /// Which raw hops the heal in force keeps (see RerovevHealHopIndex).
    using HealHopIndex = RerovevHealHopIndex;

    /// The heal in force: the healed selection, its hop index and what it took away.
    struct ActiveHeal {
        /// The healed selection: its heal window is the active window readers see, its revision the
        /// programme's selection revision.
        Selection selection{kMaxHealRanges};
        HealHopIndex index{};
        /// Active samples of every hop the heal dropped; the live measured seconds exclude them.
        std::int64_t droppedSamples = 0;
    };

    /// Range limit of a healed selection (that of a new selection).
    static constexpr std::uint64_t kMaxHealRanges = 4096;

    /// The part of the programme a heal keeps unchanged, copied together with the heal source.
    struct HealPrefix {
        /// The clock coordinates are known, neither missing nor drifting.
        bool coordinatesConsistent = false;
        /// Seconds from host timecode to the native clock when consistent, else 0.
        double coordinateOffset = 0.0;
        /// The closed timeline rows before the sealed row count.
        RerovevMasterTimeline::Saved saved{};
        /// The sealed evidence; present only when the programme has archived history.
        std::unique_ptr<ProgrammeQuery::Evidence> evidence;
    };

    /// Whether, and on which clock, the programme can be healed (see liveHealClock).
    struct HealClock {
        /// "Ok", "NoHistory", "TransportIncomplete", "MissingClock" or "UnsupportedRate".
        const char* status = heal_status::kNoHistory;
        std::uint64_t ingesterRevision = 0;  ///< the live ingester's epoch; 0 while no hop is retained
        std::uint64_t selectionRevision = 1; ///< of the heal in force, 1 without one
        std::uint64_t earlierRuns = 0;       ///< archived segments
        ProgrammeHealWindow activeWindow{};  ///< the heal's window, with hasActiveWindow
        bool hasActiveWindow = false;
        // The host clock at the end of the newest transport span; only with status "Ok".
        bool hasHost = false;
        std::int64_t hostSample = 0;
        std::uint32_t base = 0;
        bool pulldown = false;
        bool drop = false;
        double origin = 0.0;     ///< the span's edit origin, seconds
        double sampleRate = 0.0; ///< the programme's, Hz
        // The native clock; only when asked for and available.
        double originalSeconds = 0.0; ///< native clock seconds at the newest sample
        bool hasOriginalSeconds = false;
        double coordinateOffset = 0.0; ///< native clock minus host timecode seconds
        bool nativeClock = false;
    };

    // Heal (RerovevMasterProgrammeHeal.cpp and …HealClock.cpp). Every member runs with the service mutex held except
    // projectHealedTimeline, which works on private copies. A status is a static text; a null
    // status means success. None throws. A failed preview, snapshot or commit leaves history,
    // timeline, evidence, heal and identity as they were (answers handed back by a suspension of
    // the history owner may refresh the statistics cache), and an owner suspended here is resumed
    // before the member returns.

    /// Whether a heal is possible now: on host timecode (base 24, 25, 30, 50 or 60, pulldown only
    /// at 24, 30, 60, drop only at 30, 60) or, with `native`, on the native clock (base 1..255,
    /// consistent clock coordinates, a known clock reading at the newest sample).
    HealClock liveHealClock(bool native) const noexcept;
    /// The clock window a native-clock `window` would crop to, into `out`. "InvalidWindow",
    /// liveHealClock(true)'s statuses, "ChangedFormat" (the window's rate fields differ from the
    /// newest span's), "MissingClock", "NoOverlap" or "ClockUnavailable" (the owner did not suspend
    /// or resume, or the clock stream is not settled). `out` is written only on success.
    const char* previewNativeHeal(const ProgrammeHealWindow& window, owner::GraphWindow& out) noexcept;
    /// Private copies to plan a heal on: a compacted ingester copy (into `ingesterOut`), the
    /// journal's spans (incomplete when the live one is), the selection of the heal in force (left
    /// untouched without one) and the prefix. "NoHistory", "ArchiveUnavailable" (archived history
    /// without its sealed evidence, timeline or closed rows) or "AllocationFailed"; on failure the
    /// outputs may hold partial copies and `ingesterOut` is untouched. The ingester copy uses the
    /// storage of `reserve` where it has room (see reserveHealSource).
    const char* snapshotHealSource(std::unique_ptr<ProgrammeIngester>& ingesterOut,
                                   ProgrammeTransportJournal& journalOut, Selection& selectionOut,
                                   HealPrefix& prefixOut,
                                   ProgrammeIngester::CloneReserve* reserve = nullptr) const noexcept;
    /// Retained rows of the live ingester (all 0 without one), read under the lock so that the
    /// storage of the heal's copy can be reserved without it.
    ProgrammeIngester::RowCounts healSourceRows() const noexcept;
    /// Storage for snapshotHealSource's ingester copy of `rows` retained rows, with room for the
    /// rows that may arrive before the copy is taken. Call without the lock: it touches every page.
    static ProgrammeIngester::CloneReserve reserveHealSource(const ProgrammeIngester::RowCounts& rows) noexcept;
    /// Walks the retained hops of the copies: fills `heal`'s hop index and dropped samples from
    /// its selection, adds the kept hops to `timeline` (and `evidence` when given), breaking runs
    /// where hops were dropped. True when every retained hop was visited.
    static bool projectHealedTimeline(const ProgrammeIngester& ingester, const ProgrammeTransportJournal& journal,
                                      ActiveHeal& heal, RerovevMasterTimeline& timeline,
                                      RerovevMasterEvidence* evidence) noexcept;
    /// Installs a planned heal: catches `timeline` and `evidence` up with the hops that arrived
    /// since the copy (their count into `appendedHops`), crops the clock history to the window when
    /// the coordinates allow it (a native heal must crop; its clock window into `window`), installs
    /// heal, timeline and evidence, and gives the programme a new session serial. "Ok", or
    /// "StaleIdentity" (no history, a failed or evicted live history, one that lost hops or retains
    /// fewer than the copy, an exhausted serial), "PageReadFailed", "AllocationFailed",
    /// liveHealClock(true)'s statuses, "ChangedFormat", "MissingClock" and editClock_'s statuses.
    /// `heal` and `timeline` are taken over only on "Ok"; `evidence` is caught up in any case.
    /// The clock edit's copies take grids from `reserve` while it has any (see clockEditGrids).
    const char* commitHeal(std::unique_ptr<ActiveHeal> heal, std::unique_ptr<RerovevMasterTimeline> timeline,
                           RerovevMasterEvidence& evidence, std::uint64_t& appendedHops, owner::GraphWindow* window,
                           owner::ClockHistory::GridReserve* reserve = nullptr) noexcept;
    /// Grids a clock edit copies (0 without a history owner): read under the lock, so that the
    /// caller can make them (ClockHistory::GridReserve::make) before the hold that edits.
    std::size_t clockEditGrids() const noexcept { return historyOwner ? 2 : 0; }
    /// Crops the clock history to [firstSeconds, endSeconds] (with `native`, to its overlap, into
    /// `window`) or, with `restore`, undoes a crop, with the history owner suspended. Success
    /// without an owner or when there was nothing to edit; `edited` is set only when an edit was
    /// committed. "ClockUnavailable", "AllocationFailed" or "NoOverlap".
    const char* editClock_(double firstSeconds, double endSeconds, bool restore, bool& edited, bool native,
                           owner::GraphWindow* window, owner::ClockHistory::GridReserve* reserve = nullptr) noexcept;
    /// Ends the heal restriction when `expectedRevision` is the selection revision (1 without a
    /// heal); the heal's drops stay in force. `revisionOut` is the revision after the call. "Ok",
    /// "StaleIdentity", "RevisionExhausted" or "ClockUnavailable" (the clock crop could not be
    /// undone; the restriction and revision stay).
    const char* clearHealRestriction(std::uint64_t expectedRevision, std::uint64_t& revisionOut) noexcept;
    /// Seals what a later heal keeps unchanged: closes the timeline's open row, remembers its row
    /// count and copies the evidence (left absent when that copy cannot be allocated).
    void sealHealPrefix() noexcept;

    /// Most spans read for the transport marks of one hop.
    static constexpr std::size_t kMaxMarkSpans = 256;

    /// The host clock of `hop` from transport spans ordered by captureBegin: the marks of the spans
    /// that begin inside the hop's capture range, and, when one playing span with a host sample
    /// (not a gap) covers the hop's programme part, a valid reading at the start of that part.
    /// `sampleRate` is left 0 for the caller. The zero clock when there are no spans or the hop's
    /// capture range is empty. Never allocates.
    static RerovevHostClock hostClock(std::span<const ProgrammeTransportSpan> spans,
                                      const ProgrammeHopEvent& hop) noexcept;
    /// The same over a journal's ring, oldest span first.
    static RerovevHostClock hostClock(const ProgrammeTransportJournal& journal, const ProgrammeHopEvent& hop) noexcept;

    /// Transport mark bits of one span (its boundary kind, and the break bit for a gap span).
    static std::uint8_t spanMarks(const ProgrammeTransportSpan& span) noexcept;

    const Limits& limits() const noexcept { return limits_; }
    /** Stops the history owners of replaced or released meters (tests wait on it or hold it back). */
    HistoryOwnerReaper& historyReaper() noexcept { return reaper_; }

    // The programme's state. Readers (loudness reply, read commands, checkpoint, heal) use these
    // directly under the service mutex.
    std::unique_ptr<MeterCore> meter;
    std::unique_ptr<ObserverQueue> observerQueue;
    std::unique_ptr<ProgrammeIngester> ingester;
    std::unique_ptr<owner::ProgrammeOwner> historyOwner;
    std::unique_ptr<owner::StoppedProgrammeSegment> heldSegment;
    owner::StatisticsSnapshot statisticsCache{};
    bool statisticsCached = false;
    bool statisticsWithheld = false;
    bool healWithoutClockEdit = false;
    bool healClockEdited = false;
    bool coordinatesKnown = false;
    bool coordinatesMissing = false;
    bool coordinatesDrift = false;
    double coordinateOffset = 0.0;
    double coordinateTolerance = 0.0;
    double endClockSeconds = 0.0;
    bool endClockSecondsKnown = false;
    bool statisticsPending = false;
    std::uint64_t statisticsRequestSerial = 0;
    std::uint64_t statisticsRequestId = 0;
    std::uint64_t statisticsEpoch = 0;
    std::unique_ptr<ActiveHeal> activeHeal;
    std::unique_ptr<ProgrammeTransportJournal> journal;
    ProgrammeTransportClock transportClock{};
    bool pauseWhenStopped = true;
    std::uint64_t transportSequence = 0;
    std::deque<ArchivedSegment> archive;
    std::uint64_t ordinalBase = 0;
    std::uint64_t evictedHops = 0;
    std::uint64_t evictedMappings = 0;
    std::uint64_t evictedLosses = 0;
    std::uint64_t evictedBoundaries = 0;
    std::uint64_t historyRevision = 1;
    bool historyIncomplete = false;
    /// The running evidence (about 330 kB, hence on the heap); always present.
    std::unique_ptr<RerovevMasterEvidence> evidence = std::make_unique<RerovevMasterEvidence>();
    std::unique_ptr<RerovevMasterTimeline> timeline;
    bool timelineFailed = false;
    std::unique_ptr<ProgrammeQuery::Evidence> sealedEvidence;
    std::uint64_t sealedTimelineRows = 0;
    double archivedSeconds = 0.0;
    double archivedTruePeakDb = kMinusInfinity;
    bool historyFailed = false;
    Snapshot snapshot{};
    View view{};
    std::string connection;
    std::vector<std::string> labels;
    double sampleRate = 0.0;
    std::int64_t lastSampleEnd = 0;
    bool complete = true;
    std::uint32_t continuityEpoch = 0;
    std::uint64_t sessionCounter = 0;
    bool roomResetPending = false;
    bool restorePending = false;
    /// With `restorePending`: `lastSampleEnd` is where the restored measurement ended.
    bool restoredEndKnown = false;

private:
    void newMeasurement_() noexcept;
    void noteClockCoordinates_(const AnalysisSnapshot& snapshot, const RerovevHostTimecode& timecode,
                               std::uint8_t state, const AnalysisClockRun* run) noexcept;
    void noteTransport(const AnalysisSnapshot& snapshot, const RerovevHostTimecode& timecode, std::uint8_t state,
                       std::int64_t k, std::int64_t frames) noexcept;
    void meterPieces_(const AnalysisSnapshot& snapshot, const RerovevHostTimecode& timecode, std::int64_t first);
    void finishPacket_(const AnalysisSnapshot& snapshot);
    /// The running segment copied while the history owner is suspended (its statistics answer is
    /// taken on the way); false when it would not suspend, snapshot or resume.
    bool snapshotRunningSegment_(std::unique_ptr<owner::StoppedProgrammeSegment>& out,
                                 owner::ClockHistory::GridReserve* reserve) noexcept;
    void archiveRows_(ArchivedSegment& segment);
    void pruneKind_(std::uint64_t limit, std::uint64_t live, std::uint64_t& evicted, int kind) noexcept;
    /// Frames per second of a heal window's frames: base (/ 1.001 with pulldown); for a native
    /// window taken as a 32-bit float and held to 1..120.
    static double healWindowRate_(const ProgrammeHealWindow& window) noexcept;

    Limits limits_;
    /// Last, so destroyed first: the destructor's `clear()` hands it the owner it then stops.
    HistoryOwnerReaper reaper_;
};

struct RerovevMasterProgramme::PreparedRestore {
    PreparedRestore();
    ~PreparedRestore();
    /// The checkpoint's own fields; its rows, saved timeline and tail live on below in built form.
    std::unique_ptr<Checkpoint> checkpoint;
    std::unique_ptr<owner::StoppedProgrammeSegment> tail;
    std::unique_ptr<ActiveHeal> heal;
    std::deque<ArchivedSegment> archive;
    std::unique_ptr<RerovevMasterTimeline> timeline;
    std::unique_ptr<RerovevMasterEvidence> evidence;
    View view;
};

} // namespace kirvo
