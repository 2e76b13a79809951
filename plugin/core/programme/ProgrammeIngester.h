#pragma once

#include "programme/CapacityOptions.h"
#include "programme/ErrorText.h"
#include "programme/IngesterReads.h"
#include "programme/ProgrammeRows.h"
#include "programme/RowRing.h"
#include "programme/Slot.h"
#include "programme/SourceEnvelope.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kirvo {

/// Outcomes of ProgrammeIngester::consume.
enum IngestOutcome : std::uint32_t {
    kIngestAccepted = 0,
    kIngestSequenceMismatch = 1,  ///< data sequence, or a loss's firstDroppedOrdinal, is not nextSequence
    kIngestMalformed = 2,         ///< kind/type outside the lists, sequence ≥ 2^64 − 65,536, payload undecodable, read-only ingester
    kIngestHopRejected = 3,
    kIngestMappingRejected = 4,   ///< normal mapping rejected
    kIngestBoundaryRejected = 5,
    kIngestLossRejected = 6,
};

/// The validated store of one programme. Takes the observer queue's slots one at a time, checks each
/// against a cursor of where the previous accepted slot left the stream, and keeps accepted events as
/// rows in four preallocated bounded rings (hops, merged normal mappings, losses, boundaries).
/// A rejected slot changes nothing but its outcome counter, so the ingester stays queryable after a
/// fault. `consume` never allocates. Not thread-safe: one owning thread at a time.
class ProgrammeIngester {
public:
    /// The stream position after the last accepted slot.
    struct Cursor {
        std::uint64_t nextSequence = 0;      ///< sequence the next slot must carry
        std::uint64_t revision = 1;          ///< +1 per accepted slot; pages are pinned to it
        bool started = false;
        std::uint64_t epoch = 0;
        bool gapInEpoch = false;             ///< the epoch was entered or continued through a loss
        bool epochClosed = false;            ///< a boundary ended the epoch: next event opens epoch + 1
        bool lossSinceData = false;
        bool closedByReset = false;
        std::int64_t closedAtCapture = 0;
        bool streamHasMappings = false;      ///< never cleared
        bool streamHasHops = false;          ///< never cleared
        std::int64_t lastCaptureEnd = 0;     ///< never moves back
        std::int64_t lastProgrammeEnd = 0;   ///< within the epoch
        bool captureOriginSet = false;
        std::int64_t captureOrigin = 0;
        bool hopOriginSet = false;
        std::int64_t hopOriginCapture = 0;
        std::int64_t hopOriginProgramme = 0;
        bool mappingOpen = false;
        std::int64_t mappingCaptureEnd = 0;
        std::int64_t mappingProgrammeEnd = 0;
        bool normalMappingSeen = false;
        std::uint64_t lastHopSequence = 0;
        bool hopSequenceKnown = false;
        bool hopAwaitingMapping = false;
        std::uint64_t pendingHopSequence = 0;
        std::int64_t pendingHopCaptureEnd = 0;
        std::int64_t pendingHopProgrammeEnd = 0;
        bool hopRunKnown = false;
        std::uint64_t hopRunSequence = 0;
        std::uint64_t hopRunDropped = 0;
        bool hopRunContinuous = true;
        bool coalesceBarrier = true;
    };

    /// Checks the envelope and options in this order and returns null on the first failure, writing
    /// its word to `error` when given: "sourceId", "producerGeneration", "sampleRate", "channels",
    /// "labels count", "label", "label duplicate", "capacity", "maxPayloadBytes",
    /// "payload exceeds budget", "allocation". Allocates every ring at full capacity.
    static std::unique_ptr<ProgrammeIngester> make(const SourceEnvelope& envelope, const CapacityOptions& options,
                                                   std::string* error = nullptr);

    /// Counters of a stored ingester, in their stored order.
    struct Counters {
        std::uint64_t acceptedSlots = 0;
        std::uint64_t droppedHops = 0;
        std::uint64_t droppedMappings = 0;
        std::uint64_t coalescedMappings = 0;
        std::int64_t retainedActiveSamples = 0;
        std::array<std::uint64_t, 7> outcomeCounts{};
    };

    /// Eviction record and retained rows (oldest first) of one stored ring.
    template <typename Row>
    struct StoredRing {
        std::uint64_t evicted = 0;
        bool evictedAny = false;
        std::uint64_t lastEvictedOrdinal = 0;
        std::vector<Row> rows;
    };

    /// Rebuilds a read-only ingester from stored parts (a decoded segment). The envelope and options
    /// pass the checks of `make` (same words); each ring's storage holds exactly its rows, never the
    /// configured capacity, so a small image cannot force a large allocation. Further words:
    /// "rows exceed capacity" and "payload exceeds budget" (the rows' payload above maxPayloadBytes).
    /// The caller has checked the rows against the cursor.
    static std::unique_ptr<ProgrammeIngester> restore(const SourceEnvelope& envelope, const CapacityOptions& options,
                                                      const Cursor& cursor, const Counters& counters,
                                                      const StoredRing<HopRow>& hops,
                                                      const StoredRing<NormalMappingRow>& mappings,
                                                      const StoredRing<LossSlot>& losses,
                                                      const StoredRing<BoundaryRow>& boundaries,
                                                      std::string* error = nullptr);

    /// Validates one slot and stores it. Returns an IngestOutcome; on any non-zero outcome only
    /// outcomeCounts changes. A compacted (read-only) ingester refuses every slot as malformed.
    std::uint32_t consume(const Slot& slot) noexcept;

    // Pages of retained rows (offset 0 = oldest), `count` 1..4,096, pinned to `expectedRevision`.
    Page<HopRow> pageHops(std::uint64_t offset, std::uint64_t count, std::uint64_t expectedRevision) const;
    Page<NormalMappingRow> pageMappings(std::uint64_t offset, std::uint64_t count, std::uint64_t expectedRevision) const;
    Page<LossSlot> pageLosses(std::uint64_t offset, std::uint64_t count, std::uint64_t expectedRevision) const;
    Page<BoundaryRow> pageBoundaries(std::uint64_t offset, std::uint64_t count, std::uint64_t expectedRevision) const;
    /// Support records of the retained hops, paged like the hop rows.
    Page<SupportEligibility> pageSupport(std::uint64_t offset, std::uint64_t count,
                                         std::uint64_t expectedRevision) const;

    /// Support of the newest retained hop; false when no hop is retained (`out` untouched).
    bool latestSupport(SupportEligibility& out) const noexcept;
    /// Support of every retained hop, oldest first. Throws std::bad_alloc on allocation failure.
    std::vector<SupportEligibility> currentSupport() const;
    /// Support of the i-th oldest retained hop; i < hop rows retained.
    SupportEligibility supportAt(std::uint64_t index) const noexcept;

    /// Compacts in place: each ring's storage becomes exactly its retained rows (head 0), payloadBytes
    /// follows. False on allocation failure, leaving the ingester unchanged. The ingester is then
    /// read-only.
    bool compactForArchive_() noexcept;
    /// Storage for a later `cloneCompacted_`, one reserve per ring (see RowRing::Reserve): made
    /// outside the lock that guards the ingester, so that the copy under it is a block copy.
    struct CloneReserve {
        RowRing<HopRow>::Reserve hops;
        RowRing<NormalMappingRow>::Reserve mappings;
        RowRing<LossSlot>::Reserve losses;
        RowRing<BoundaryRow>::Reserve boundaries;
    };
    /// Retained rows per ring, as a CloneReserve counts them.
    struct RowCounts {
        std::uint64_t hops = 0;
        std::uint64_t mappings = 0;
        std::uint64_t losses = 0;
        std::uint64_t boundaries = 0;
    };
    RowCounts rowCounts() const noexcept;
    /// A reserve for a copy of `counts` rows plus `spareRows` more per ring (for rows that may arrive
    /// before the copy). A ring whose allocation fails gets an empty reserve (its copy allocates).
    static CloneReserve reserveClone(const RowCounts& counts, std::uint64_t spareRows) noexcept;

    /// A compacted, read-only copy; null on allocation failure or when its payload exceeds the budget.
    /// Each ring's copy uses the storage of `reserve` when it has room (taking it), else its own.
    std::unique_ptr<ProgrammeIngester> cloneCompacted_(CloneReserve* reserve = nullptr) const noexcept;

    IngesterState state() const noexcept;

    // Read access for queries, heal planning and the segment codec.
    const SourceEnvelope& envelope() const noexcept { return envelope_; }
    std::int32_t hopLength() const noexcept { return hopLength_; }
    std::uint32_t channelMask() const noexcept { return channelMask_; }
    const Cursor& cursor() const noexcept { return cursor_; }
    Counters counters() const noexcept;
    std::uint64_t revision() const noexcept { return cursor_.revision; }
    std::uint64_t nextSequence() const noexcept { return cursor_.nextSequence; }
    std::uint64_t acceptedSlots() const noexcept { return acceptedSlots_; }
    std::uint64_t droppedHops() const noexcept { return droppedHops_; }
    std::uint64_t droppedMappings() const noexcept { return droppedMappings_; }
    std::uint64_t coalescedMappings() const noexcept { return coalescedMappings_; }
    std::int64_t retainedActiveSamples() const noexcept { return retainedActiveSamples_; }
    const std::array<std::uint64_t, 7>& outcomeCounts() const noexcept { return outcomeCounts_; }
    std::uint64_t payloadBytes() const noexcept { return payloadBytes_; }
    std::uint64_t maxPayloadBytes() const noexcept { return maxPayloadBytes_; }
    bool readOnly() const noexcept { return readOnly_; }
    const RowRing<HopRow>& hops() const noexcept { return hops_; }
    const RowRing<NormalMappingRow>& mappings() const noexcept { return mappings_; }
    const RowRing<LossSlot>& losses() const noexcept { return losses_; }
    const RowRing<BoundaryRow>& boundaries() const noexcept { return boundaries_; }

    /// Words written by make.
    static constexpr const char* kErrorSourceId = "sourceId";
    static constexpr const char* kErrorProducerGeneration = "producerGeneration";
    static constexpr const char* kErrorSampleRate = "sampleRate";
    static constexpr const char* kErrorChannels = "channels";
    static constexpr const char* kErrorLabelsCount = "labels count";
    static constexpr const char* kErrorLabel = "label";
    static constexpr const char* kErrorLabelDuplicate = "label duplicate";
    static constexpr const char* kErrorCapacity = "capacity";
    static constexpr const char* kErrorMaxPayloadBytes = "maxPayloadBytes";
    static constexpr const char* kErrorPayloadExceedsBudget = "payload exceeds budget";
    static constexpr const char* kErrorAllocation = "allocation";
    static constexpr const char* kErrorRowsExceedCapacity = "rows exceed capacity";

private:
    ProgrammeIngester() = default;

    // Rule sets: validate on the cursor copy `c`; on success store the row(s), update the counters
    // and `c`, and return 0. Nothing is stored before every check has passed.
    std::uint32_t consumeHop_(Cursor& c, std::uint64_t seq, const ProgrammeHopEvent& e) noexcept;
    std::uint32_t consumeMapping_(Cursor& c, std::uint64_t seq, const ProgrammeMappingEvent& e) noexcept;
    std::uint32_t consumeLoss_(Cursor& c, const Slot& slot, const LossDescriptor& d) noexcept;

    bool hopFieldsValid_(const ProgrammeHopEvent& e) const noexcept;
    bool mappingFieldsValid_(const ProgrammeMappingEvent& e) const noexcept;
    bool endpointValid_(const LossEndpoint& e) const noexcept;
    bool mappingSlopeHolds_(const ProgrammeMappingEvent& e) const noexcept;
    bool hopEndMatches_(std::uint64_t hopSequence, std::int64_t programmeEnd) const noexcept;

    // One page of `rows` rows read through rowAt(index), with the shared status rules.
    template <typename Row, typename RowAt>
    Page<Row> page_(std::uint64_t rows, std::uint64_t offset, std::uint64_t count, std::uint64_t expectedRevision,
                    RowAt rowAt) const;
    template <typename Row>
    Page<Row> pageRing_(const RowRing<Row>& ring, std::uint64_t offset, std::uint64_t count,
                        std::uint64_t expectedRevision) const;
    void recomputePayload_() noexcept;

    SourceEnvelope envelope_{};
    std::int32_t hopLength_ = 0;
    std::uint32_t channelMask_ = 0;
    std::uint64_t payloadBytes_ = 0;
    std::uint64_t maxPayloadBytes_ = 0;
    Cursor cursor_{};
    std::uint64_t acceptedSlots_ = 0;
    std::uint64_t droppedHops_ = 0;
    std::uint64_t droppedMappings_ = 0;
    std::uint64_t coalescedMappings_ = 0;
    std::int64_t retainedActiveSamples_ = 0;
    std::array<std::uint64_t, 7> outcomeCounts_{};
    RowRing<HopRow> hops_;
    RowRing<NormalMappingRow> mappings_;
    RowRing<LossSlot> losses_;
    RowRing<BoundaryRow> boundaries_;
    bool readOnly_ = false;
};

} // namespace kirvo
