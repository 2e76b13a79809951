// Bytes of the clock-history section: written in the newest layout, read in every layout.
#include "codec/ClockSection.h"

#include <new>

namespace kirvo::codec {

using owner::ClockRow;
using owner::HistoryCell;
using owner::RawFrontier;
using owner::ReplayedHistory;

namespace {

// Zero also means "carry on": the nested readers hand these codes back, and callers use `if (const
// int rc = ...) return rc;`, so every failure code must stay non-zero.
constexpr int kOk = 0;
constexpr int kAllocation = 3;
constexpr int kContent = 6;

// ---- writing -------------------------------------------------------------------------------------

void putFrontier(Writer& w, const RawFrontier& f) {
    w.putU64(f.epoch);
    w.putU64(f.sequence);
    w.putU64(f.displayCounter);
    w.put(f.captureEnd);
}

// Writes the part of a row stored in the row group. The true peak, run and RMS fields are left out
// because writeClockSection sends them in later per-row groups. The order must match getRow field
// for field, since nothing on the wire names a field.
void putRow(Writer& w, const ClockRow& r) {
    w.putU64(r.epoch);
    w.putU64(r.sequence);
    w.put(r.captureBegin);
    w.put(r.captureEnd);
    w.putI32(r.channels);
    w.putI32(r.activeSamples);
    w.putI32(r.heldSamples);
    w.putF64(r.mPower);
    w.putF64(r.sPower);
    w.put(r.mFullSupport);
    w.put(r.sFullSupport);
    w.put(r.discontinuity);
    // From here on the fields are those getRow reads only from kClockEpochVersion, and from
    // hasRawSpan on only from kClockRawSpanVersion, so the older fields have to stay in front.
    w.putU64(r.displayCounter);
    w.put(r.attested);
    w.put(r.timelineBound);
    w.put(r.stable);
    w.put(r.hasRawSpan);
    w.put(r.rawSampleBegin);
    w.putI32(r.rawSampleCount);
    w.put(r.positionKnown);
    w.put(r.timelineSecondsValid);
    w.putF64(r.timelineSeconds);
}

// Writes one history as fixed fields followed by its cells as runs. readHistory_ reads the same
// order. The last true peak is not included here; it follows in group G.
void putHistory(Writer& w, const ReplayedHistory& h) {
    w.putF64(h.originSeconds);
    w.putF64(h.placedSeconds);
    w.putI32(h.lastCell);
    w.putI32(h.lowCell);
    w.putI32(h.highCell);
    w.putI32(h.lastPlacedCell);
    w.put(h.settleCountdown);
    w.putF32(h.lastMomentaryDb);
    w.putF32(h.lastShortTermDb);
    w.putU64(h.epoch);
    w.putU64(h.displayCounter);
    w.putU64(h.sequence);
    w.put(h.captureEnd);
    w.put(h.lastRowTimelineBound);
    w.put(h.cropActive);
    w.put(h.cropFirst);
    w.put(h.cropLast);
    w.put(h.hasOrigin);
    // Both frontiers are written even when their flag is false, so the fields before the cells
    // have one fixed size and the reader needs no branch.
    putFrontier(w, h.origin);
    w.put(h.hasBase);
    putFrontier(w, h.base);
    w.put(owner::kHistoryCells);
    writeHistoryCellRuns(w, h);
}

void putBins(Writer& w, const owner::LoudnessBins& bins) {
    w.put(static_cast<std::uint32_t>(owner::kLoudnessBins));
    for (const owner::LoudnessBin& bin : bins) {
        w.put(bin.count);
        w.putF64(bin.powerSum);
    }
}

// ---- reading -------------------------------------------------------------------------------------

void getFrontier(Reader& r, RawFrontier& f) noexcept {
    r.get(f.epoch);
    r.get(f.sequence);
    r.get(f.displayCounter);
    r.get(f.captureEnd);
}

// Gives the wire size of one row in a given layout. run() uses it to prove that the claimed rows
// fit the remaining bytes before it allocates them, so it must change together with the fields
// getRow reads.
std::size_t rowWire(std::uint32_t version) noexcept {
    if (version >= kClockRawSpanVersion) return kClockRowWireV6;
    return version >= kClockEpochVersion ? kClockRowWireV5 : kClockRowWireV4;
}

// Fills one row from the row group and makes no check itself: a short payload only clears the
// reader's ok flag, which run() tests after the last row. Fields from later groups keep the
// defaults set here until perRow_ overwrites them.
void getRow(Reader& r, std::uint32_t version, ClockRow& row) noexcept {
    // Fields an older layout lacks keep these values.
    row = ClockRow{};
    row.hasTp = false;
    row.hasRun = false;
    row.hasRms = false;
    row.rmsDb = owner::kClockFloorDb;
    row.tpMax = 0.0;
    row.running = false;
    r.get(row.epoch);
    r.get(row.sequence);
    r.get(row.captureBegin);
    r.get(row.captureEnd);
    r.get(row.channels);
    r.get(row.activeSamples);
    r.get(row.heldSamples);
    r.get(row.mPower);
    r.get(row.sPower);
    r.get(row.mFullSupport);
    r.get(row.sFullSupport);
    r.get(row.discontinuity);
    // Layouts before kClockEpochVersion have no display counter, so the sequence stands in for it.
    // This must come after the sequence is read and before the block that may replace it.
    row.displayCounter = row.sequence;
    if (version >= kClockEpochVersion) {
        r.get(row.displayCounter);
        r.get(row.attested);
        r.get(row.timelineBound);
        r.get(row.stable);
    }
    if (version >= kClockRawSpanVersion) {
        r.get(row.hasRawSpan);
        r.get(row.rawSampleBegin);
        r.get(row.rawSampleCount);
        r.get(row.positionKnown);
        r.get(row.timelineSecondsValid);
        r.get(row.timelineSeconds);
    }
}

// Decodes one section in wire order, with each group gated by the layout version. It fills the
// caller's data directly, so after a failure that data may be partly filled and must not be used.
// The reader, context and output are held by reference and must outlive the object.
class SectionReader {
public:
    SectionReader(Reader& r, const ClockSectionContext& ctx, ClockSectionData& s) : r_(r), ctx_(ctx), s_(s) {}

    // Order matters beyond the byte layout: the row count sizes every later per-row group, the
    // epoch must be settled before the histories, and the histories must exist before their true
    // peaks are read.
    int run() {
        const std::uint32_t v = ctx_.version;
        std::int64_t rowCount = 0;
        r_.get(rowCount);
        r_.get(s_.droppedClockHops);
        r_.get(s_.evictedRows);
        if (v >= kClockEpochVersion) {
            r_.get(s_.hasEpoch);
            r_.get(s_.epoch);
        }
        // All limits on the untrusted count are tested before any storage is sized. The sign test
        // comes first, because a negative count would turn into a huge unsigned one in the casts
        // that follow.
        if (!r_.ok() || rowCount < 0 || static_cast<std::uint64_t>(rowCount) > kMaxClockRows ||
            static_cast<std::uint64_t>(rowCount) > ctx_.hopCapacity || !r_.fits(static_cast<std::uint64_t>(rowCount), rowWire(v)))
            return kContent;
        rowCount_ = static_cast<std::uint64_t>(rowCount);
        // The history's own charge must fit the budget before its rows are allocated.
        const std::uint64_t charge = rowCount_ * owner::kClockRowBytes + owner::kClockHistoryBaseBytes;
        // Compares by subtraction so that a large sum cannot wrap. With a limit of 100, a charge
        // of 70 and 20 ring bytes, 30 remains after the charge and the budget becomes 10; with 40
        // ring bytes the section is refused.
        if (ctx_.maxPayloadBytes < charge || ctx_.maxPayloadBytes - charge < ctx_.ringBytes) return kContent;
        budget_ = ctx_.maxPayloadBytes - charge - ctx_.ringBytes;

        s_.rows.resize(rowCount_);
        for (ClockRow& row : s_.rows) getRow(r_, v, row);
        if (!r_.ok()) return kContent;
        // Older layouts store no section epoch, so it is taken from the last row; with no rows
        // there is no epoch. This runs before readHistories_, which refuses a tracked history when
        // hasEpoch is false.
        if (v < kClockEpochVersion) {
            s_.hasEpoch = rowCount_ != 0;
            s_.epoch = s_.hasEpoch ? s_.rows.back().epoch : 0;
        }

        if (v >= kClockHistoriesVersion) {
            if (const int rc = readHistories_()) return rc;
        }
        if (v >= kClockTruePeakVersion) {
            if (!perRow_(kRowTruePeakWire, [this](ClockRow& row) {
                    r_.get(row.tpMax);
                    r_.get(row.hasTp);
                }))
                return kContent;
            // The blocks come in the order tracked, edited, the same as in the writer's loop. A
            // null pointer is passed on purpose, as the block's presence flag is still on the
            // wire.
            if (!truePeakBlock_(s_.tracked.get()) || !truePeakBlock_(s_.edited.get())) return kContent;
        }
        if (v >= kClockRawStatisticsVersion) {
            if (!perRow_(kRowRunWire, [this](ClockRow& row) {
                    r_.get(row.hasRun);
                    r_.get(row.running);
                }))
                return kContent;
            if (const int rc = readRawStatistics_()) return rc;
        }
        if (v >= kClockPlainRmsVersion) {
            if (!perRow_(kRowRmsWire, [this](ClockRow& row) {
                    r_.readFloat(row.rmsDb);
                    r_.get(row.hasRms);
                }))
                return kContent;
            std::uint32_t status = 0;
            r_.get(s_.plainRmsPresent);
            r_.get(status);
            // The range is checked while the value is unsigned, so the cast below cannot produce a
            // negative status. If the read failed, status is still 0 and the ok test near the end
            // of run() rejects the section.
            if (status > 8) return kContent;
            s_.plainRmsStatus = static_cast<std::int32_t>(status);
            if (s_.plainRmsPresent) {
                r_.get(s_.plainRms.epoch);
                r_.get(s_.plainRms.sequence);
                r_.get(s_.plainRms.captureEnd);
                r_.readFloat(s_.plainRms.db);
                r_.get(s_.plainRms.valid);
            }
        }
        if (v >= kClockEvidenceVersion) {
            owner::CoordinateEvidence& e = s_.evidence;
            r_.get(e.observed);
            r_.get(e.offsetKnown);
            r_.get(e.broken);
            r_.get(e.drifted);
            r_.get(e.stepSequence);
            r_.get(e.nextCaptureBegin);
            r_.get(e.offsetSeconds);
            r_.get(e.offsetTolerance);
        }
        // Covers the plain RMS reading and the evidence, which are read without a test of their
        // own because the reader's failure flag is sticky.
        if (!r_.ok()) return kContent;

        // Up to here mostly sizes, flags and ranges were checked. The assembled section must also
        // pass validClockSection before it is reported as good.
        return validClockSection(s_.view(), ctx_) ? kOk : kContent;
    }

private:
    // Reads one later per-row group. The group repeats the row count, which must equal the count
    // from the header, and its whole size is checked first. The callback must read exactly `wire`
    // bytes per row; it needs no checks because the ok flag is tested after the loop.
    template <typename Fn>
    bool perRow_(std::size_t wire, Fn&& read) {
        std::int64_t count = -1;
        r_.get(count);
        if (!r_.ok() || count < 0 || static_cast<std::uint64_t>(count) != rowCount_ || !r_.fits(rowCount_, wire))
            return false;
        for (ClockRow& row : s_.rows) read(row);
        return r_.ok();
    }

    // Takes bytes from what remains of the payload budget. The comparison comes before the
    // subtraction so the unsigned budget cannot wrap, and a refused charge leaves it unchanged.
    // With 10 left, a charge of 4 leaves 6, and a following charge of 7 is refused.
    bool charge_(std::uint64_t bytes) noexcept {
        if (budget_ < bytes) return false;
        budget_ -= bytes;
        return true;
    }

    // Reads the frontier, then the optional tracked and edited histories. A frontier follows its
    // status byte only when that status is kFrontierOk, exactly as writeClockSection emits it.
    int readHistories_() {
        std::uint8_t status = 0;
        r_.getU8(status);
        if (!r_.ok() || status > owner::kFrontierEpochMismatch) return kContent;
        s_.frontierStatus = status;
        if (status == owner::kFrontierOk) getFrontier(r_, s_.frontier);

        bool present = false;
        r_.get(present);
        if (present) {
            std::uint32_t replay = 0;
            r_.get(replay);
            if (!r_.ok() || replay > 8 || !s_.hasEpoch) return kContent;
            s_.replayStatus = static_cast<std::int32_t>(replay);
            if (const int rc = readHistory_(s_.tracked)) return rc;
        }
        // Reusing the flag is sound because a missing byte sets it to false, so the value from the
        // tracked history cannot leak through. A malformed byte sets it to true but clears ok,
        // which the test inside the block catches.
        r_.get(present);
        if (present) {
            std::uint64_t editBase = 0;
            r_.get(editBase);
            // An edited history is accepted only alongside a tracked one.
            if (!r_.ok() || !s_.tracked) return kContent;
            s_.editBase = editBase;
            if (const int rc = readHistory_(s_.edited)) return rc;
        }
        return r_.ok() ? kOk : kContent;
    }

    // Reads the fixed fields into a local object and allocates the real history only after the
    // cell count, the remaining bytes and the budget have been checked. A false result from any of
    // these leaves `out` as it was.
    int readHistory_(std::unique_ptr<ReplayedHistory>& out) {
        // The cell list is explicitly empty, so this temporary carries only the fixed fields.
        ReplayedHistory meta{.cells = {}};
        r_.get(meta.originSeconds);
        r_.get(meta.placedSeconds);
        r_.get(meta.lastCell);
        r_.get(meta.lowCell);
        r_.get(meta.highCell);
        r_.get(meta.lastPlacedCell);
        r_.get(meta.settleCountdown);
        r_.readFloat(meta.lastMomentaryDb);
        r_.readFloat(meta.lastShortTermDb);
        r_.get(meta.epoch);
        r_.get(meta.displayCounter);
        r_.get(meta.sequence);
        r_.get(meta.captureEnd);
        r_.get(meta.lastRowTimelineBound);
        r_.get(meta.cropActive);
        r_.get(meta.cropFirst);
        r_.get(meta.cropLast);
        r_.get(meta.hasOrigin);
        getFrontier(r_, meta.origin);
        r_.get(meta.hasBase);
        getFrontier(r_, meta.base);
        std::uint32_t cellCount = 0;
        r_.get(cellCount);
        if (!r_.ok() || cellCount != owner::kHistoryCells) return kContent;
        const bool runs = ctx_.version >= kClockRunCellsVersion;
        if (!runs && !r_.fits(owner::kHistoryCells, kFullCellWire)) return kContent;
        // The size of the run form depends on its content, so only one run header can be demanded
        // here; readRuns_ checks each run as it reaches it.
        if (runs && !r_.fits(1, kRunHeaderWire)) return kContent;
        if (!charge_(owner::kReplayedHistoryBytes)) return kContent;

        out = std::make_unique<ReplayedHistory>();
        // The new history's cell storage is set aside because moving `meta` in replaces it with
        // the empty list. Without putting it back, the cell readers would have nothing to fill.
        std::vector<HistoryCell> cells = std::move(out->cells);
        *out = std::move(meta);
        out->cells = std::move(cells);
        return runs ? readRuns_(*out) : readFullCells_(*out);
    }

    // Reads every cell from the older layouts. Their true peaks are not here; truePeakBlock_ reads
    // them from a separate array. The caller has already checked that all cells fit.
    int readFullCells_(ReplayedHistory& h) noexcept {
        for (HistoryCell& c : h.cells) {
            r_.readFloat(c.momentary);
            r_.readFloat(c.shortTerm);
            r_.getU8(c.kind);
        }
        return r_.ok() ? kOk : kContent;
    }

    // Expands pairs of skip and length until all cells are covered. Starting at cell 0, skip 3 and
    // length 2 move to cell 3, fill cells 3 and 4, and leave the next run to start at cell 5.
    // Skipped cells keep the values of a newly made history.
    int readRuns_(ReplayedHistory& h) noexcept {
        std::uint64_t cell = 0;
        while (cell < owner::kHistoryCells) {
            std::uint32_t skip = 0;
            std::uint32_t length = 0;
            r_.get(skip);
            r_.get(length);
            // A pair of zeros would not advance the cell position, so it is refused.
            if (!r_.ok() || (skip == 0 && length == 0)) return kContent;
            // The sum is made in 64 bits: a skip of 0xFFFFFFFF and a length of 1 would give 0 in
            // 32 bits and pass. The loop condition keeps the subtraction from wrapping. This check
            // is what keeps the index below in range.
            if (std::uint64_t{skip} + length > owner::kHistoryCells - cell || !r_.fits(length, kRunCellWire))
                return kContent;
            cell += skip;
            for (std::uint32_t i = 0; i < length; ++i, ++cell) {
                HistoryCell& c = h.cells[cell];
                r_.readFloat(c.momentary);
                r_.readFloat(c.shortTerm);
                r_.getU8(c.kind);
                r_.get(c.truePeakValid);
                r_.readFloat(c.truePeak);
            }
            if (!r_.ok()) return kContent;
        }
        return kOk;
    }

    // Group G for one history: its presence flag must match, then its last true peak and, in the
    // full-cell layouts, one true peak per cell.
    bool truePeakBlock_(ReplayedHistory* h) noexcept {
        bool present = false;
        r_.get(present);
        if (!r_.ok() || present != (h != nullptr)) return false;
        if (h == nullptr) return true;
        r_.get(h->lastTruePeakValid);
        r_.readFloat(h->lastTruePeakDb);
        // Run layouts already delivered each cell's true peak in readRuns_, so only the older
        // layouts have this extra array.
        if (ctx_.version < kClockRunCellsVersion) {
            std::uint32_t cellCount = 0;
            r_.get(cellCount);
            if (!r_.ok() || cellCount != owner::kHistoryCells || !r_.fits(owner::kHistoryCells, kTruePeakCellWire))
                return false;
            for (HistoryCell& c : h->cells) {
                r_.get(c.truePeakValid);
                r_.readFloat(c.truePeak);
            }
        }
        return r_.ok();
    }

    // Reads one table of bins. The stored count must equal kLoudnessBins, so a table of another
    // size is refused, not padded or cut.
    bool readBins_(owner::LoudnessBins& bins) noexcept {
        std::uint32_t count = 0;
        r_.get(count);
        if (!r_.ok() || count != static_cast<std::uint32_t>(owner::kLoudnessBins) ||
            !r_.fits(owner::kLoudnessBins, kBinWire))
            return false;
        for (owner::LoudnessBin& bin : bins) {
            r_.get(bin.count);
            r_.get(bin.powerSum);
        }
        return r_.ok();
    }

    // Reads the optional raw statistics. When the flag is false, nothing else follows for this
    // group and the accumulator stays unset.
    int readRawStatistics_() {
        bool present = false;
        r_.get(present);
        if (!r_.ok()) return kContent;
        if (!present) return kOk;
        r_.get(s_.droppedStatisticsHops);
        r_.get(s_.statisticsDropSeen);
        r_.get(s_.statisticsDropEpoch);
        r_.get(s_.hasRawCoordinates);
        if (s_.hasRawCoordinates) {
            r_.get(s_.rawEpoch);
            r_.get(s_.rawSequence);
            r_.get(s_.rawCaptureEnd);
        }
        // Requires room for both bin tables and charges the budget before the accumulator is
        // allocated. The scalar fields in between are not counted, so readBins_ checks its own
        // table again.
        if (!r_.ok() || !r_.fits(2, static_cast<std::size_t>(owner::kLoudnessBins) * kBinWire) ||
            !charge_(owner::kRawStatisticsBytes))
            return kContent;
        s_.accumulator = std::make_unique<owner::RawStatisticsAccumulator>();
        owner::RawStatisticsAccumulator& a = *s_.accumulator;
        std::uint32_t status = 0;
        r_.get(a.hasCoordinates);
        r_.get(a.truePeakComplete);
        r_.get(status);
        r_.get(a.epoch);
        r_.get(a.sequence);
        r_.get(a.captureEnd);
        r_.get(a.baseSequence);
        r_.get(a.momentaryCount);
        r_.get(a.shortTermCount);
        r_.get(a.momentaryPowerSum);
        r_.get(a.shortTermPowerSum);
        r_.get(a.truePeakMax);
        r_.readFloat(a.maxMomentaryDb);
        r_.readFloat(a.maxShortTermDb);
        if (!r_.ok() || status > 6) return kContent;
        a.status = static_cast<std::int32_t>(status);
        if (!readBins_(a.momentaryBins) || !readBins_(a.shortTermBins)) return kContent;
        return kOk;
    }

    Reader& r_;
    const ClockSectionContext& ctx_;
    ClockSectionData& s_;
    std::uint64_t rowCount_ = 0;
    std::uint64_t budget_ = 0;
};

}  // namespace

// Stores the cells as runs: a count of empty cells, a count of filled ones, then the filled cells.
// For ten cells with only 3 and 4 filled it writes 3 and 2, the two cells, then 5 and 0. Empty
// cells lose their content on the wire, so emptyCell decides what must survive.
void writeHistoryCellRuns(Writer& w, const ReplayedHistory& h) {
    const std::uint32_t total = owner::kHistoryCells;
    std::uint32_t cell = 0;
    while (cell < total) {
        std::uint32_t skip = 0;
        while (cell + skip < total && ReplayedHistory::emptyCell(h.cells[cell + skip])) ++skip;
        // Only empty cells are left, and at least one, so the closing pair is never two zeros,
        // which readRuns_ would refuse. If the last cell is filled, no closing pair is written,
        // since the reader stops at the full count.
        if (cell + skip == total) {
            w.put(skip);
            w.put(std::uint32_t{0});
            return;
        }
        std::uint32_t length = 0;
        const std::uint32_t first = cell + skip;
        while (first + length < total && !ReplayedHistory::emptyCell(h.cells[first + length])) ++length;
        w.put(skip);
        w.put(length);
        for (std::uint32_t i = first; i < first + length; ++i) {
            const HistoryCell& c = h.cells[i];
            w.putF32(c.momentary);
            w.putF32(c.shortTerm);
            w.putU8(c.kind);
            w.put(c.truePeakValid);
            w.putF32(c.truePeak);
        }
        cell = first + length;
    }
}

// Writes all groups without conditions on version, in the order in which SectionReader::run reads
// the newest layout. The version itself is not written here. Running out of capacity is not
// reported either: the caller has to check the writer's overflow flag.
void writeClockSection(Writer& w, const ClockSectionView& s) {
    const std::uint64_t rowCount = s.rowCount();
    // A. header
    w.put(static_cast<std::int64_t>(rowCount));
    w.put(s.droppedClockHops);
    w.put(s.evictedRows);
    w.put(s.hasEpoch);
    w.putU64(s.epoch);
    // B. rows
    for (std::uint64_t i = 0; i < rowCount; ++i) putRow(w, s.row(i));
    // C. frontier
    w.putU8(s.frontierStatus);
    // The status byte tells the reader whether a frontier follows, so this condition must be the
    // same on both sides.
    if (s.frontierStatus == owner::kFrontierOk) putFrontier(w, s.frontier);
    // D, E. histories
    w.put(s.tracked != nullptr);
    if (s.tracked != nullptr) {
        w.put(static_cast<std::uint32_t>(s.replayStatus));
        putHistory(w, *s.tracked);
    }
    w.put(s.edited != nullptr);
    if (s.edited != nullptr) {
        w.putU64(s.editBase);
        putHistory(w, *s.edited);
    }
    // F. true peak per row
    w.put(static_cast<std::int64_t>(rowCount));
    for (std::uint64_t i = 0; i < rowCount; ++i) {
        w.putF64(s.row(i).tpMax);
        w.put(s.row(i).hasTp);
    }
    // G. true peak of the histories (their cells carried their own)
    for (const ReplayedHistory* h : {s.tracked, s.edited}) {
        w.put(h != nullptr);
        if (h != nullptr) {
            w.put(h->lastTruePeakValid);
            w.putF32(h->lastTruePeakDb);
        }
    }
    // H. run flags per row
    w.put(static_cast<std::int64_t>(rowCount));
    for (std::uint64_t i = 0; i < rowCount; ++i) {
        w.put(s.row(i).hasRun);
        w.put(s.row(i).running);
    }
    // I. raw statistics
    w.put(s.accumulator != nullptr);
    // The dropped-hop fields and raw coordinates are written only together with an accumulator;
    // without one, they do not reach the reader.
    if (s.accumulator != nullptr) {
        const owner::RawStatisticsAccumulator& a = *s.accumulator;
        w.put(s.droppedStatisticsHops);
        w.put(s.statisticsDropSeen);
        w.putU64(s.statisticsDropEpoch);
        w.put(s.hasRawCoordinates);
        if (s.hasRawCoordinates) {
            w.putU64(s.rawEpoch);
            w.putU64(s.rawSequence);
            w.put(s.rawCaptureEnd);
        }
        w.put(a.hasCoordinates);
        w.put(a.truePeakComplete);
        w.put(static_cast<std::uint32_t>(a.status));
        w.putU64(a.epoch);
        w.putU64(a.sequence);
        w.put(a.captureEnd);
        w.putU64(a.baseSequence);
        w.putU64(a.momentaryCount);
        w.putU64(a.shortTermCount);
        w.putF64(a.momentaryPowerSum);
        w.putF64(a.shortTermPowerSum);
        w.putF64(a.truePeakMax);
        w.putF32(a.maxMomentaryDb);
        w.putF32(a.maxShortTermDb);
        putBins(w, a.momentaryBins);
        putBins(w, a.shortTermBins);
    }
    // J. plain RMS per row
    w.put(static_cast<std::int64_t>(rowCount));
    for (std::uint64_t i = 0; i < rowCount; ++i) {
        w.putF32(s.row(i).rmsDb);
        w.put(s.row(i).hasRms);
    }
    // K. plain RMS reading
    w.put(s.plainRmsPresent);
    w.put(static_cast<std::uint32_t>(s.plainRmsStatus));
    // The presence flag and the status are always written, but the reading itself only when
    // present.
    if (s.plainRmsPresent) {
        w.putU64(s.plainRms.epoch);
        w.putU64(s.plainRms.sequence);
        w.put(s.plainRms.captureEnd);
        w.putF32(s.plainRms.db);
        w.put(s.plainRms.valid);
    }
    // L. coordinate evidence
    const owner::CoordinateEvidence& e = s.evidence;
    w.put(e.observed);
    w.put(e.offsetKnown);
    w.put(e.broken);
    w.put(e.drifted);
    w.putU64(e.stepSequence);
    w.put(e.nextCaptureBegin);
    w.putF64(e.offsetSeconds);
    w.putF64(e.offsetTolerance);
}

// The boundary where exceptions become codes: running out of memory gives kAllocation, anything
// else kContent. On a non-zero result `out` may hold a partly decoded section.
int readClockSection(Reader& reader, const ClockSectionContext& context, ClockSectionData& out) noexcept {
    try {
        return SectionReader(reader, context, out).run();
    } catch (const std::bad_alloc&) {
        return kAllocation;
    } catch (...) {
        return kContent;
    }
}

}  // namespace kirvo::codec
