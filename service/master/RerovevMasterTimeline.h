#pragma once

#include "master/RerovevHostClock.h"
#include "master/RerovevMasterTimelineRecords.h"
#include "meter/ProgrammeEvents.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kirvo {

/// The long view of a programme: a ring of up to 86,400 one-second rows (24 hours). Every ten
/// 100 ms hops close one row with the short-term maximum and minimum, the momentary maximum, the
/// true peak, the plain RMS level and the host clock at the row's start. A break in the hop stream
/// closes the open row early (a `partial` row) and appends gap rows for the missing time.
///
/// Closed row number n (n from `total − retained` to `total − 1`) stays addressable while held;
/// the open row, when it holds hops, is row number `total`. Numbers keep counting past the ring's
/// size, so a reader's cursor can tell that rows were overwritten.
///
/// Row storage comes from the timeline's row allocator. A failed allocation sets the final failed
/// state: from then on adding, closing, paging and saving do nothing (`page` and
/// `saveClosedPrefix` false, `save` empty) until the timeline is emptied or replaced. It is never
/// reported any other way. Not thread-safe; the owner serialises every call.
class RerovevMasterTimeline : public RerovevMasterTimelineRecords {
public:
    /// Most rows one page carries.
    static constexpr std::size_t kMaxPageRows = 1024;
    /// Hops that close a row.
    static constexpr std::uint64_t kHopsPerRow = 10;
    /// Bytes of one row and of the master's full storage, as budgeted (about 6.2 MB).
    static constexpr std::uint64_t kRowBytes = 72;
    static constexpr std::uint64_t kFullStorageBytes = kMaxRows * kRowBytes;

    /// One page of rows after a cursor.
    struct Page {
        std::uint64_t total = 0;    ///< closed rows ever appended
        std::uint64_t retained = 0; ///< closed rows held
        bool hasPartial = false;    ///< the open row holds hops
        std::uint64_t revision = 0;
        bool cursorEvicted = false;                      ///< rows right after the cursor were overwritten
        std::vector<std::pair<std::uint64_t, Row>> rows; ///< row number and row, oldest first
    };

    /// The first row a page after `after` reads: the oldest offered row, or the row after the
    /// cursor when that is later (a cursor of 2^64 - 1 stays there). Every row page shares it.
    static std::uint64_t firstRowAfter(std::uint64_t oldest, std::optional<std::uint64_t> after) noexcept {
        if (!after) return oldest;
        return std::max(oldest, *after == std::numeric_limits<std::uint64_t>::max() ? *after : *after + 1);
    }
    /// Rows right after the cursor are gone: a cursor below the row before the oldest offered one.
    static bool cursorEvictedBefore(std::uint64_t oldest, std::optional<std::uint64_t> after) noexcept {
        return after && oldest > 0 && *after < oldest - 1;
    }

    /// Storage the timeline starts with.
    enum class Storage {
        Full,     ///< all 86,400 rows at creation (the master programme's): no row is allocated later
        OnDemand, ///< none; grown by doubling as rows are appended (the stem meters')
    };

    /// The row allocation seam: `rows` empty rows, or null when they cannot be had. Never throws.
    using RowAllocator = std::unique_ptr<Row[]> (*)(std::size_t rows) noexcept;
    static std::unique_ptr<Row[]> allocateRows(std::size_t rows) noexcept;

    /// An empty timeline (`revision` 1). With Storage::Full a failed allocation leaves it failed.
    explicit RerovevMasterTimeline(Storage storage, RowAllocator allocator = &allocateRows) noexcept;

    RerovevMasterTimeline(RerovevMasterTimeline&&) noexcept = default;
    RerovevMasterTimeline& operator=(RerovevMasterTimeline&&) noexcept = default;
    RerovevMasterTimeline(const RerovevMasterTimeline&) = delete;
    RerovevMasterTimeline& operator=(const RerovevMasterTimeline&) = delete;

    /// Adds one hop of producer `generation` measured at `rate` Hz with its host clock. Ignored
    /// (false) when the rate is outside 8,000..192,000 Hz, the generation is not positive or the
    /// timeline failed. A hop that does not continue the previous one (same generation and epoch,
    /// next sequence, capture and programme positions continuing) first closes the open row and
    /// appends gap rows: sequence jump − 1 of them (1..86,400) within one generation and epoch,
    /// else one. `takeAnyClock` lets any hop of the open row give the row its clock, not only the
    /// row's first. Allocates only when on-demand storage must grow.
    bool add(const ProgrammeHopEvent& hop, std::int32_t generation, double rate, const RerovevHostClock& clock,
             bool takeAnyClock) noexcept;

    /// Closes the open row when it holds hops (a `partial` row with fewer than 10).
    void flushPartial() noexcept;

    /// Closes the open row, appends one gap row and forgets the last hop.
    void markGap() noexcept;

    /// True when storage for at least `rows` rows (at most 86,400) exists or could be made; a failed
    /// allocation sets the failed state and gives false.
    bool ensureStorage(std::uint64_t rows) noexcept;

    /// Up to `limit` rows after row number `after` (from the oldest held row without a cursor),
    /// followed by the open row (number `total`, `partial` true) once every closed row was read.
    /// False, `out` untouched, when `limit` is outside 1..1,024 or the timeline failed. A failed
    /// allocation of the page's rows throws std::bad_alloc with `out` untouched.
    bool page(std::optional<std::uint64_t> after, std::size_t limit, Page& out) const;

    /// The held rows oldest first, the open row closed as it stands last; `total` counts it. At most
    /// 86,400 rows (the oldest dropped). Empty when the timeline failed. Throws std::bad_alloc.
    Saved save() const;

    /// Installs an image: false, timeline unchanged, when it holds more than 86,400 rows or a
    /// `total` below its row count; false and failed when the storage cannot be had. The next hop
    /// after a non-empty image always starts with one gap row.
    bool restore(const Saved& saved) noexcept;

    /// The closed rows before row number `end`, with `total` = `end`. False, `out` untouched, when
    /// the timeline failed, `end` is above `total`, rows before `end` were already overwritten or
    /// the image cannot be allocated. `end` 0 gives an empty image.
    bool saveClosedPrefix(std::uint64_t end, Saved& out) const noexcept;

    /// Empties the timeline in place (also lifting the failed state); the storage is kept.
    void clear() noexcept;

    std::uint64_t total() const noexcept { return total_; }
    std::uint64_t retained() const noexcept { return size_; }
    std::uint64_t revision() const noexcept { return revision_; }
    std::uint64_t partialHops() const noexcept { return partialHops_; }
    bool failed() const noexcept { return failed_; }
    /// Rows of storage allocated.
    std::uint64_t capacity() const noexcept { return capacity_; }
    /// Forgets the last hop, so that the next one does not continue a row's run.
    void forgetLastHop() noexcept { hasLast_ = false; }

private:
    void appendRow_(const Row& row) noexcept;
    Row closedOpenRow_() const noexcept;
    const Row& rowAt_(std::uint64_t number) const noexcept;
    bool continuesLast_(const ProgrammeHopEvent& hop, std::int32_t generation) const noexcept;
    std::uint64_t gapRowsBefore_(const ProgrammeHopEvent& hop, std::int32_t generation) const noexcept;
    void takeClock_(const RerovevHostClock& clock, double rate, bool takeAnyClock) noexcept;
    void clearOpenRow_() noexcept;

    RowAllocator allocator_;
    std::unique_ptr<Row[]> rows_;
    std::uint64_t capacity_ = 0;
    std::uint64_t head_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t partialHops_ = 0;
    std::int64_t programmeSamples_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t revision_ = 1;
    Row open_{};
    double powerSum_ = 0.0;
    double powerDenominator_ = 0.0;
    bool hasLast_ = false;
    bool failed_ = false;
    std::int32_t lastGeneration_ = 0;
    std::uint64_t lastEpoch_ = 0;
    std::uint64_t lastSequence_ = 0;
    std::int64_t lastCaptureEnd_ = 0;
    std::int64_t lastProgrammeEnd_ = 0;
};

} // namespace kirvo
