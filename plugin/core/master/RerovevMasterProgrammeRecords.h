#pragma once

#include "limits/CoreLimits.h"
#include "master/RerovevMasterEvidence.h"
#include "master/RerovevMasterTimelineRecords.h"
#include "programme/CapacityOptions.h"
#include "programme/ProgrammeHealWindow.h"
#include "programme/ProgrammeRows.h"
#include "programme/ProgrammeTransportJournal.h"
#include "programme/ProgrammeTransportTypes.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kirvo::owner {
struct StoppedProgrammeSegment;
} // namespace kirvo::owner

namespace kirvo {

/// The records of the room's master programme that outlive it: its view, its archived segments and
/// the checkpoint that freezes the whole programme (recovery file, session export and upload), with
/// the one consistency check both directions of the checkpoint codec apply. The master programme
/// class derives from this, so `RerovevMasterProgramme::View`, `::ArchivedSegment`, `::Checkpoint`
/// and `::validCheckpoint` name these same types and function.
struct RerovevMasterProgrammeRecords {
    static constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

    /// Limits a checkpoint must keep (see validCheckpoint). Ids and labels keep the core's shared
    /// limits; the rows of all segments together keep a programme's ring capacities, and one
    /// segment's spans the transport journal's.
    static constexpr std::size_t kMaxIdBytes = limits::kMaxSourceIdBytes;
    static constexpr std::size_t kMaxArchivedSegments = 65536;
    static constexpr std::size_t kMaxLabels = 16;
    static constexpr std::size_t kMaxLabelBytes = limits::kMaxLabelBytes;
    static constexpr std::size_t kMaxSpansPerSegment = ProgrammeTransportJournal::kSpanCapacity;
    static constexpr std::size_t kMaxSpansTotal = 2 * kMaxSpansPerSegment;
    static constexpr std::uint64_t kMaxHopRows = kirvo::kMaxHopRows;
    static constexpr std::uint64_t kMaxMappingRows = kirvo::kMaxMappingRows;
    static constexpr std::uint64_t kMaxLossRows = kirvo::kMaxLossRows;
    static constexpr std::uint64_t kMaxBoundaryRows = kirvo::kMaxBoundaryRows;

    /// The last measured values of the programme, as its loudness reply shows them.
    struct View {
        std::string sourceId;             ///< master source of the current measurement; empty when none
        std::string roomId;               ///< the source's room
        std::int32_t generation = 0;      ///< producer generation of the master packets (1 or more once measured)
        std::uint64_t sessionSerial = 0;  ///< serial of the current measurement
        double seconds = 0.0;             ///< measured seconds, archived plus live
        double m = kMinusInfinity;        ///< momentary loudness of the last snapshot, LUFS
        double s = kMinusInfinity;        ///< short-term loudness of the last snapshot, LUFS
        double i = kMinusInfinity;        ///< integrated loudness of the evidence, LUFS
        double lra = kMinusInfinity;      ///< loudness range of the evidence, LU
        double truePeakDb = kMinusInfinity; ///< highest true peak of the whole programme, dBTP
        bool incomplete = false;          ///< the measurement is missing audio or history
        bool measured = false;            ///< seconds is above 0
        bool paused = false;              ///< the last frame was a stopped-transport frame in a pausing room

        friend bool operator==(const View&, const View&) = default;
    };

    /// The history of one earlier measurement. Rows before each list's `…Trimmed` count were pruned
    /// and are not part of the segment any more (a stored image holds only the rows after them).
    struct ArchivedSegment {
        std::uint64_t base = 0;        ///< programme ordinal of the segment's ordinal 0
        std::int32_t generation = 0;   ///< producer generation, at least 1
        double sampleRate = 0.0;       ///< Hz
        std::vector<std::string> labels;
        std::vector<HopRow> hops;                 ///< in ordinal order
        std::uint64_t hopTrimmed = 0;
        std::vector<NormalMappingRow> mappings;   ///< in lastOrdinal order
        std::uint64_t mappingTrimmed = 0;
        std::vector<LossSlot> losses;
        std::uint64_t lossTrimmed = 0;
        std::vector<BoundaryRow> boundaries;
        std::uint64_t boundaryTrimmed = 0;
        std::vector<ProgrammeTransportSpan> spans;  ///< the segment's transport journal, oldest first
        bool transportIncomplete = false;  ///< the journal was incomplete or spans were pruned away
    };

    /// The whole master programme frozen for the recovery file, the session export and the
    /// checkpoint upload. Large (the evidence alone is about 330 kB): build it on the heap.
    struct Checkpoint {
        // The view's fields.
        std::string sourceId;
        std::string roomId;
        std::int32_t generation = 0;
        std::uint64_t sessionSerial = 0;
        double seconds = 0.0;
        double m = kMinusInfinity;
        double s = kMinusInfinity;
        double i = kMinusInfinity;
        double lra = kMinusInfinity;
        double truePeakDb = kMinusInfinity;
        bool incomplete = false;
        bool measured = false;
        bool paused = false;  ///< not stored in an image: false after decoding

        std::deque<ArchivedSegment> archive;  ///< oldest first; the live history is the last one
        /// Only `evidence.evidence` is stored in an image; the contiguity state is zero after decoding.
        RerovevMasterEvidence evidence{};

        // Programme counters.
        std::uint64_t ordinalBase = 0;  ///< bounds the ordinals of the newest segment
        std::uint64_t evictedHops = 0;
        std::uint64_t evictedMappings = 0;
        std::uint64_t evictedLosses = 0;
        std::uint64_t evictedBoundaries = 0;
        std::uint64_t historyRevision = 1;  ///< never 0

        double archivedSeconds = 0.0;              ///< finite, not negative
        double archivedTruePeakDb = kMinusInfinity;
        bool historyIncomplete = false;

        bool hasTimeline = false;
        RerovevMasterTimelineRecords::Saved savedTimeline;  ///< meaningful only with hasTimeline

        /// Empty, or a stored programme segment image carrying the live clock history.
        std::vector<std::uint8_t> tail;

        // Clock-coordinate check of the live measurement.
        bool coordinatesKnown = false;
        bool coordinatesMissing = true;
        bool coordinatesDrift = false;
        double coordinateOffset = 0.0;
        double coordinateTolerance = 0.0;

        bool healClockEdited = false;  ///< a heal in force edited the clock history
        ProgrammeHealWindow healWindow{};
        bool hasHealWindow = false;

        /// Where the measured audio ended in the source's own samples, so that a restore can tell
        /// whether the next packet continues it or audio was lost in between.
        bool sampleEndKnown = false;
        std::int64_t sampleEnd = 0;
    };

    /// True when the checkpoint may be encoded or installed; no side effects, never throws. All of
    /// these must hold:
    /// - `measured` or `healClockEdited`; `sourceId` and `roomId` of 1..128 bytes; `sessionSerial`
    ///   neither 0 nor 2^64 − 1; `archivedSeconds` and `seconds` finite and not below 0 (−0 passes);
    /// - 1..65,536 segments and `historyRevision` not 0;
    /// - with `hasTimeline`: at most 86,400 saved rows and a `total` at least the row count;
    /// - each segment, oldest first, its limit being the next segment's `base` (the last one's:
    ///   `ordinalBase`): `generation` ≥ 1; a finite `sampleRate` of 8,000..192,000 Hz; 1..16 labels
    ///   of 1..32 bytes; `base` below the limit; each `…Trimmed` at most its list's length; at most
    ///   65,536 spans (131,072 over all segments) that pass validTransportSpans; the held rows of
    ///   each kind with strictly rising ordinals (mappings: lastOrdinal) below limit − base; over all
    ///   segments at most 864,000 / 131,072 / 65,536 / 65,536 held hop / mapping / loss / boundary rows;
    /// - `coordinateOffset` finite, `coordinateTolerance` finite and not below 0, both 0 and
    ///   `coordinatesDrift` false unless `coordinatesKnown`; a present heal window valid;
    /// - an empty `tail` only without `healClockEdited`; a non-empty one must pass
    ///   validCheckpointTail.
    /// With `decodedTail`, an accepted non-empty tail is handed out decoded (a restore needs it).
    static bool validCheckpoint(const Checkpoint& checkpoint,
                                std::unique_ptr<owner::StoppedProgrammeSegment>* decodedTail = nullptr) noexcept;

    /// The tail's part of validCheckpoint: the tail decodes as a stored programme segment with a
    /// clock history; its envelope has the newest archived segment's sample rate, labels and
    /// generation (as producer generation); the history's current clock epoch is known and has a
    /// tracked history, cropped only with `healClockEdited` and `hasHealWindow`; an edited base of
    /// that epoch needs `healClockEdited`. False for an empty tail or a checkpoint without segments.
    static bool validCheckpointTail(const Checkpoint& checkpoint,
                                    std::unique_ptr<owner::StoppedProgrammeSegment>* decodedTail = nullptr) noexcept;
};

} // namespace kirvo
