#pragma once

#include "programme/IngesterReads.h"
#include "programme/Selection.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

class ProgrammeIngester;

/// The read side of one programme: owns the programme's Selection and measures the hops it keeps
/// (loudness evidence and summary, per-second timeline pages, per-hop endpoint pages). Every value is
/// recomputed from the ingester's retained hop and support rows; a momentary or short-term window
/// counts only when every hop in it is kept. Used on the programme worker's thread only; takes no
/// lock and allocates only page buffers and scratch records. The ingester outlives the query.
class ProgrammeQuery {
public:
    static constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

    struct Options {
        std::uint64_t maxIntervals = 4096;  ///< range limit of the selection, 1..4,096
    };

    /// Gating histogram: 10,000 bins of 0.01 LU from −70 LUFS; bin 9,999 also takes every louder
    /// block; blocks at or below −70 LUFS are never binned.
    struct Histogram {
        static constexpr int kBins = 10000;
        std::array<double, kBins> binPower{};        ///< sum of the blocks' mean powers per bin
        std::array<std::uint64_t, kBins> binCount{};
        double totalPower = 0.0;
        std::uint64_t totalCount = 0;

        /// Bins one block of mean power. Short-term blocks are binned at their loudness rounded to
        /// single precision (the power recomputed from it); momentary blocks as they are.
        void add(double power, bool shortTerm) noexcept;
        /// First bin of a gate `offset` LU from the ungated mean (−10 for 10 LU below): 10,000 when
        /// empty, else floor((offset + mean loudness + 70) × 100) clamped to 0..9,999.
        int start(double offset) const noexcept;
        /// Adds the other histogram bin by bin, totals included.
        void merge(const Histogram& other) noexcept;
    };

    static constexpr std::size_t kDistributionBuckets = 160;  ///< 0.5 LU from −70, last one open

    /// The part of the evidence that crosses into replies (no histograms, no sums).
    struct Summary {
        double g10 = kMinusInfinity;      ///< integrated loudness, relative gate −10 LU (LUFS)
        double g8 = kMinusInfinity;       ///< the same with the gate −8 LU
        double leq = kMinusInfinity;      ///< ungated equivalent loudness of the measured hops
        double lra = kMinusInfinity;      ///< loudness range (LU)
        double lraLow = kMinusInfinity;   ///< 10 % point of the range (LUFS)
        double lraHigh = kMinusInfinity;  ///< 95 % point (LUFS)
        double mMax = kMinusInfinity;     ///< highest admitted momentary loudness
        double sMax = kMinusInfinity;     ///< highest admitted short-term loudness
        double tpMaxDb = kMinusInfinity;  ///< highest true peak, dBTP
        double rms = 0.0;                 ///< linear RMS of the raw samples; 0 when nothing was measured
        double seconds = 0.0;             ///< measured running time
        std::array<std::uint64_t, 2 * kDistributionBuckets> distribution{};  ///< momentary, then short-term
        std::uint64_t measuredHops = 0;
        std::uint64_t overCount = 0;
        std::uint64_t eligibleMHops = 0;
        std::uint64_t eligibleSHops = 0;
        std::uint64_t mWindowsKept = 0;
        std::uint64_t sWindowsKept = 0;
        std::uint64_t mMaxCandidates = 0;
        std::uint64_t sMaxCandidates = 0;
        std::uint64_t deletedHops = 0;
        std::uint64_t incompleteInputHops = 0;
        std::uint64_t mWindowsBroken = 0;
        std::uint64_t sWindowsBroken = 0;
        std::uint64_t mMaxRejected = 0;
        std::uint64_t sMaxRejected = 0;
        bool multipleEpochs = false;
        std::uint64_t hopsDropped = 0;      ///< copied from the ingester when a fill completes
        std::uint64_t mappingsDropped = 0;
        std::uint64_t hopsEvicted = 0;
    };

    /// Summary plus the histograms and sums it is derived from. About 320 kB: keep it on the heap.
    struct Evidence : Summary {
        Histogram momentary;
        Histogram shortTerm;
        double kEnergySum = 0.0;
        double activeSamples = 0.0;
        double rawPowerSum = 0.0;
        double rawPowerDenominator = 0.0;
        double tpMax = 0.0;  ///< linear

        /// Derives g10, g8, leq, lra, lraLow, lraHigh, tpMaxDb, rms and distribution.
        void finalize() noexcept;
        /// Folds another record into this one (histograms, sums, counters; maxima by max) and
        /// finalises. Two non-empty records make `multipleEpochs`.
        void merge(const Evidence& other) noexcept;
        Summary summary() const noexcept { return static_cast<const Summary&>(*this); }
    };

    /// Results of the evidence and summary reads.
    enum EvidenceResult : std::uint32_t {
        kEvidenceOk = 0,
        kEvidenceIngesterRevision = 1,   ///< the ingester revision differs or changed during the walk
        kEvidenceSelectionRevision = 2,
        kEvidenceReadFailed = 3,         ///< a page could not be read or was inconsistent; allocation failure
    };

    /// A caller's expectation of the programme extent, taken from an earlier page's basis.
    struct TimelineBasisPin {
        bool valid = false;  ///< a pin that is not valid is ignored
        bool hasHops = false;
        std::int64_t firstCapture = 0;
        bool oldestValid = false;
        std::uint64_t oldestOrdinal = 0;
        std::uint64_t hopsEvicted = 0;
    };

    struct TimelineBasis {
        bool hasHops = false;
        std::int64_t firstCapture = 0;     ///< captureBegin of the oldest retained hop
        std::int64_t lastCapture = 0;      ///< captureEnd of the newest
        std::uint64_t totalSeconds = 0;    ///< ceil((lastCapture − firstCapture) / sampleRate)
        double sampleRate = 0.0;
        std::uint64_t revision = 0;
        std::uint64_t selectionRevision = 0;
        std::uint64_t nextExpectedOrdinal = 0;
        bool lastHopOrdinalValid = false;
        std::uint64_t lastHopOrdinal = 0;
        bool oldestValid = false;          ///< a hop is retained
        std::uint64_t oldestOrdinal = 0;   ///< ordinal of the oldest retained hop
        std::uint64_t hopsRetained = 0;
        std::uint64_t hopsEvicted = 0;
        std::uint64_t hopsDropped = 0;
        std::uint64_t mappingsRetained = 0;
        std::uint64_t mappingsEvicted = 0;
        std::uint64_t mappingsDropped = 0;
        std::uint64_t lossesRetained = 0;
        std::uint64_t lossesEvicted = 0;
        std::uint64_t boundariesRetained = 0;
        std::uint64_t boundariesEvicted = 0;
        bool retainedLowValid = false;     ///< some row of any kind is retained
        std::uint64_t retainedLowOrdinal = 0;  ///< smallest oldest ordinal over all rings
    };

    struct EndpointBasis {
        bool hasHops = false;
        bool captureBoundsValid = false;
        std::int64_t firstCapture = 0;
        std::int64_t lastCapture = 0;
        std::uint64_t totalHops = 0;       ///< retained hops
        double sampleRate = 0.0;
        std::uint32_t actualStep = 0;      ///< hop length in samples
        std::uint64_t revision = 0;
        std::uint64_t selectionRevision = 0;
        std::uint64_t nextExpectedOrdinal = 0;
        bool lastHopOrdinalValid = false;
        std::uint64_t lastHopOrdinal = 0;
        bool oldestValid = false;
        std::uint64_t oldestOrdinal = 0;
        std::uint64_t hopsRetained = 0;
        std::uint64_t hopsEvicted = 0;
        std::uint64_t hopsDropped = 0;
        std::uint64_t mappingsRetained = 0;
        std::uint64_t mappingsEvicted = 0;
        std::uint64_t mappingsDropped = 0;
        std::uint64_t lossesRetained = 0;
        std::uint64_t lossesEvicted = 0;
        std::uint64_t boundariesRetained = 0;
        std::uint64_t boundariesEvicted = 0;
        bool retainedLowValid = false;
        std::uint64_t retainedLowOrdinal = 0;
    };

    /// One whole second: maxima and raw RMS of the hops whose last sample falls in it. A value is
    /// meaningful only with its flag.
    struct TimelinePoint {
        std::uint64_t second = 0;
        double mMax = 0.0;
        double sMax = 0.0;
        double tpMaxDb = 0.0;
        double rmsDb = 0.0;
        double rawPowerSum = 0.0;
        double rawPowerDenominator = 0.0;
        bool hasM = false;
        bool hasS = false;
        bool hasTp = false;
        bool hasRms = false;
        bool hasRun = false;
        bool hasHold = false;
        bool gap = false;              ///< a hop here does not continue its predecessor
        bool deleted = false;          ///< a hop here is not kept by the selection
        bool inputIncomplete = false;
    };

    /// Page statuses shared by both page kinds.
    enum PageResult : std::uint32_t {
        kPageFilled = 0,
        kPageNoHops = 1,           ///< nothing to show, or the pin no longer matches (basisChanged)
        kPageOutOfRange = 2,       ///< offset at or past the end (timeline: also an origin outside 0..firstCapture)
        kPageCountOutOfRange = 3,  ///< count outside 1..256
        kPageStale = 4,            ///< revision or selection revision is not the current one
        kPageReadFailed = 5,       ///< timeline only: a read or an allocation failed
    };
    static constexpr std::uint64_t kMaxPagePoints = 256;

    struct TimelinePage {
        std::uint32_t status = kPageNoHops;
        bool basisChanged = false;
        std::uint64_t revision = 0;           ///< the current ones, whatever was asked
        std::uint64_t selectionRevision = 0;
        std::uint64_t totalSeconds = 0;       ///< counted from the page's origin
        std::int64_t firstCapture = 0;        ///< the origin
        std::int64_t lastCapture = 0;
        double sampleRate = 0.0;
        std::vector<TimelinePoint> points;
    };

    /// One retained hop; values without their flag are −infinity.
    struct EndpointPoint {
        std::uint64_t ordinal = 0;
        std::uint64_t epoch = 0;
        std::uint64_t sequence = 0;
        std::int64_t captureBegin = 0;
        std::int64_t captureEnd = 0;
        double mEndpoint = kMinusInfinity;
        double sEndpoint = kMinusInfinity;
        double tpMaxDb = kMinusInfinity;
        double rmsDb = kMinusInfinity;
        bool hasM = false;
        bool hasS = false;
        bool hasTp = false;
        bool hasRms = false;
        bool hasRun = false;
        bool hasHold = false;
        bool gap = false;
        bool deleted = false;
        bool inputIncomplete = false;
        bool tpZero = false;  ///< ran with complete input and carried digital silence
    };

    struct EndpointPage {
        std::uint32_t status = kPageNoHops;
        bool basisChanged = false;
        std::uint64_t revision = 0;
        std::uint64_t selectionRevision = 0;
        std::uint64_t totalHops = 0;
        std::int64_t firstCapture = 0;
        std::int64_t lastCapture = 0;
        double sampleRate = 0.0;
        std::uint32_t actualStep = 0;
        double tpMaxDb = kMinusInfinity;  ///< highest of the rows
        double rmsDb = kMinusInfinity;    ///< RMS of all rows together
        std::vector<EndpointPoint> rows;
    };

    static constexpr const char* kErrorMaxIntervals = "maxIntervals";
    static constexpr const char* kErrorAllocation = "allocation";

    /// Null with "maxIntervals" when it is outside 1..4,096, or "allocation".
    static std::unique_ptr<ProgrammeQuery> make(const ProgrammeIngester& ingester, const Options& options,
                                                std::string* error = nullptr) noexcept;

    Selection& selection() noexcept { return selection_; }
    const Selection& selection() const noexcept { return selection_; }
    const ProgrammeIngester& ingester() const noexcept { return ingester_; }

    /// Fills `evidence` (freshly initialised by the caller) from the kept hops; `revision` is the
    /// ingester's revision, `selectionRevision` the selection's. An EvidenceResult; `evidence` may be
    /// partly written on failure.
    std::uint32_t fillEvidenceSelected(std::uint64_t revision, std::uint64_t selectionRevision,
                                       Evidence& evidence) const noexcept;
    /// As the fill, into a scratch record copied to `evidence` only on 0 (3 also when the scratch
    /// record cannot be allocated).
    std::uint32_t evidenceSelected(std::uint64_t revision, std::uint64_t selectionRevision,
                                   Evidence& evidence) const noexcept;
    std::uint32_t summarySelected(std::uint64_t revision, std::uint64_t selectionRevision,
                                  Summary& summary) const noexcept;

    /// Up to `count` whole seconds from `offsetSeconds`, second 0 starting at `origin` (default: the
    /// oldest retained hop's captureBegin). Always writes page and basis; see PageResult.
    void timelineSelected(std::uint64_t offsetSeconds, std::uint64_t count, std::uint64_t revision,
                          std::uint64_t selectionRevision, const TimelineBasisPin* pin, TimelinePage& page,
                          TimelineBasis& basis, std::optional<std::int64_t> origin = std::nullopt) const noexcept;

    /// Up to `count` retained hops from `offsetHops`. True when page and basis were written (any
    /// status); false, leaving both untouched, when a read of rows failed.
    bool endpointsSelected(std::uint64_t offsetHops, std::uint64_t count, std::uint64_t revision,
                           std::uint64_t selectionRevision, const TimelineBasisPin* pin, EndpointPage& page,
                           EndpointBasis& basis) const noexcept;

private:
    ProgrammeQuery(const ProgrammeIngester& ingester, std::uint64_t maxIntervals) noexcept
        : ingester_(ingester), selection_(maxIntervals) {}

    const ProgrammeIngester& ingester_;
    Selection selection_;
};

} // namespace kirvo
