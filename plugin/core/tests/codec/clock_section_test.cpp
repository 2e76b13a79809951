#include "SegmentFixture.h"

#include "codec/ClockHistoryStateAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kirvo::codec::testing {
namespace {

using owner::ClockRow;
using owner::ReplayedHistory;
using owner::testing::kHop;

ClockSectionContext context(std::uint32_t version = 14) {
    ClockSectionContext c;
    c.version = version;
    c.sampleRate = 48000.0;
    c.channels = 2;
    c.hopCapacity = 4096;
    c.maxPayloadBytes = kMaxPayloadBytes;
    c.ringBytes = 0;
    c.selectionRevision = 5;
    return c;
}

ClockRow row(std::uint64_t epoch, std::uint64_t sequence, std::int64_t captureBegin) {
    ClockRow r;
    static_cast<owner::ClockHop&>(r) = owner::testing::makeHop(epoch, sequence);
    r.captureBegin = captureBegin;
    r.captureEnd = captureBegin + kHop;
    r.attested = true;
    r.displayCounter = sequence;
    return r;
}

// The frontier stands at the newest row.
void frontierAtLastRow(ClockSectionData& s) {
    const ClockRow& last = s.rows.back();
    s.frontierStatus = owner::kFrontierOk;
    s.frontier = {last.epoch, last.sequence, last.displayCounter, last.captureEnd};
}

/// Five rows of epoch 1, frontier at the last one, nothing else.
ClockSectionData smallSection() {
    ClockSectionData s;
    s.hasEpoch = true;
    s.epoch = 1;
    for (std::uint64_t n = 1; n <= 5; ++n) s.rows.push_back(row(1, n, static_cast<std::int64_t>(n - 1) * kHop));
    frontierAtLastRow(s);
    return s;
}

/// An owned copy of a live history's section (edited, tracked, raw statistics, plain RMS).
ClockSectionData fullSection(const owner::ClockHistory& history) {
    const ClockSectionView view = owner::ClockHistoryStateAccess::read(history);
    ClockSectionData s;
    static_cast<ClockSectionValues&>(s) = view;
    for (std::uint64_t i = 0; i < view.rowCount(); ++i) s.rows.push_back(view.row(i));
    s.tracked = std::make_unique<ReplayedHistory>(*view.tracked);
    s.edited = std::make_unique<ReplayedHistory>(*view.edited);
    s.accumulator = std::make_unique<owner::RawStatisticsAccumulator>(*view.accumulator);
    return s;
}

double binLow(int i) { return std::pow(10.0, (i / 100.0 - 70.0 + 0.691) / 10.0); }

// Replaces a populated momentary bin's power sum and keeps the total in step.
void setBinPower(owner::RawStatisticsAccumulator& a, int from, int to, double meanPower) {
    owner::LoudnessBin moved = a.momentaryBins[static_cast<std::size_t>(from)];
    a.momentaryPowerSum -= moved.powerSum;
    a.momentaryBins[static_cast<std::size_t>(from)] = {};
    moved.powerSum = meanPower * moved.count;
    a.momentaryBins[static_cast<std::size_t>(to)] = moved;
    a.momentaryPowerSum += moved.powerSum;
}

int populatedBin(const owner::RawStatisticsAccumulator& a) {
    for (int i = 0; i < owner::kLoudnessBins; ++i)
        if (a.momentaryBins[static_cast<std::size_t>(i)].count != 0) return i;
    return -1;
}

struct RuleCase {
    const char* name;
    std::function<void(ClockSectionData&, ClockSectionContext&)> change;
    bool valid;
};

TEST(ClockSectionRules, RowsEpochFrontierPlainRmsAndEvidence) {
    const std::vector<RuleCase> cases = {
        {"five rows", [](ClockSectionData&, ClockSectionContext&) {}, true},
        {"a sequence jump of two with discontinuity and two hops of capture",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows.erase(s.rows.begin() + 2);
             for (std::size_t i = 2; i < s.rows.size(); ++i) s.rows[i].displayCounter -= 1;
             s.rows[2].discontinuity = true;
             frontierAtLastRow(s);
         },
         true},
        {"the same jump without discontinuity",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows.erase(s.rows.begin() + 2);
             frontierAtLastRow(s);
         },
         false},
        {"a jump of two with one hop of capture",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows.resize(3);
             s.rows[2] = row(1, 4, 2 * kHop);
             s.rows[2].displayCounter = 3;
             s.rows[2].discontinuity = true;
             frontierAtLastRow(s);
         },
         false},
        {"a new epoch's first row with discontinuity",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows.push_back(row(2, 1, 10 * kHop));
             s.rows.back().discontinuity = true;
             s.epoch = 2;
             frontierAtLastRow(s);
         },
         true},
        {"a new epoch's first row without discontinuity",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows.push_back(row(2, 1, 10 * kHop));
             s.epoch = 2;
             frontierAtLastRow(s);
         },
         false},
        {"rows without an epoch", [](ClockSectionData& s, ClockSectionContext&) { s.hasEpoch = false, s.epoch = 0; }, false},
        {"an epoch without hasEpoch",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows.clear();
             s.frontierStatus = owner::kFrontierNone;
             s.frontier = {};
             s.hasEpoch = false;
         },
         false},
        {"the last row beyond the section's epoch",
         [](ClockSectionData& s, ClockSectionContext&) {
             for (ClockRow& r : s.rows) r.epoch = 2;
             s.frontierStatus = owner::kFrontierNone;
             s.frontier = {};
         },
         false},
        {"an unstable row", [](ClockSectionData& s, ClockSectionContext&) { s.rows[1].stable = false; }, false},
        {"an unattested row with its own display counter",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.rows[0].attested = false;
             s.rows[0].sequence = 1;
         },
         true},
        {"a heldSamples that does not complete the hop",
         [](ClockSectionData& s, ClockSectionContext&) { s.rows[1].heldSamples = 1; }, false},
        {"a true peak without hasTp",
         [](ClockSectionData& s, ClockSectionContext&) { s.rows[1].hasTp = false; }, false},
        {"running without hasRun", [](ClockSectionData& s, ClockSectionContext&) { s.rows[1].hasRun = false; },
         false},
        {"frontier status 4", [](ClockSectionData& s, ClockSectionContext&) { s.frontierStatus = 4; }, false},
        {"a frontier behind the last row",
         [](ClockSectionData& s, ClockSectionContext&) { s.frontier.sequence -= 1; }, false},
        {"plain RMS status 0 with the last row's reading",
         [](ClockSectionData& s, ClockSectionContext&) {
             const ClockRow& last = s.rows.back();
             s.plainRmsPresent = true;
             s.plainRmsStatus = 0;
             s.plainRms = {last.epoch, last.sequence, last.captureEnd, last.rmsDb, true};
         },
         true},
        {"plain RMS whose reading differs from its row",
         [](ClockSectionData& s, ClockSectionContext&) {
             const ClockRow& last = s.rows.back();
             s.plainRmsPresent = true;
             s.plainRmsStatus = 0;
             s.plainRms = {last.epoch, last.sequence, last.captureEnd, -30.0f, true};
         },
         false},
        {"plain RMS status 4 with a reading",
         [](ClockSectionData& s, ClockSectionContext&) {
             const ClockRow& last = s.rows.back();
             s.plainRmsPresent = true;
             s.plainRmsStatus = 4;
             s.plainRms = {last.epoch, last.sequence, last.captureEnd, last.rmsDb, true};
         },
         false},
        {"plain RMS status 0 without a reading",
         [](ClockSectionData& s, ClockSectionContext&) { s.plainRmsStatus = 0; }, false},
        {"plain RMS status 2", [](ClockSectionData& s, ClockSectionContext&) { s.plainRmsStatus = 2; }, false},
        {"evidence with an offset but not observed",
         [](ClockSectionData& s, ClockSectionContext&) { s.evidence.offsetKnown = true; }, false},
        {"observed evidence without an offset",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.evidence.observed = true;
             s.evidence.stepSequence = 1;
             s.evidence.nextCaptureBegin = 4800;
         },
         true},
        {"unobserved evidence with a position",
         [](ClockSectionData& s, ClockSectionContext&) { s.evidence.nextCaptureBegin = 4800; }, false},
        {"more rows than the hop capacity", [](ClockSectionData&, ClockSectionContext& c) { c.hopCapacity = 4; }, false},
        {"a budget too small for the rows",
         [](ClockSectionData&, ClockSectionContext& c) { c.maxPayloadBytes = 246288 + 5 * 144 - 1; }, false},
        {"a budget that just holds the rows",
         [](ClockSectionData&, ClockSectionContext& c) { c.maxPayloadBytes = 246288 + 5 * 144; }, true},
    };
    for (const RuleCase& c : cases) {
        ClockSectionData s = smallSection();
        ClockSectionContext ctx = context();
        c.change(s, ctx);
            EXPECT_EQ(validClockSection(s, ctx), c.valid) << c.name;
    }
}

TEST(ClockSectionRules, HistoriesAndRawStatistics) {
    const auto history = editedClockHistory(5);
    const std::vector<RuleCase> cases = {
        {"as recorded", [](ClockSectionData&, ClockSectionContext&) {}, true},
        {"a cleared-base edit before version 12",
         [](ClockSectionData& s, ClockSectionContext& c) {
             s.edited->cropActive = false;
             s.edited->cropFirst = 0;
             s.edited->cropLast = owner::kLastHistoryCell;
             s.edited->hasBase = true;
             s.edited->base = s.edited->origin;
             c.version = 11;
         },
         false},
        {"a cleared-base edit from version 12",
         [](ClockSectionData& s, ClockSectionContext& c) {
             s.edited->cropActive = false;
             s.edited->cropFirst = 0;
             s.edited->cropLast = owner::kLastHistoryCell;
             s.edited->hasBase = true;
             s.edited->base = s.edited->origin;
             c.version = 12;
         },
         true},
        {"an edit without a tracked history",
         [](ClockSectionData& s, ClockSectionContext&) { s.tracked.reset(); }, false},
        {"an edit newer than the selection",
         [](ClockSectionData&, ClockSectionContext& c) { c.selectionRevision = 4; }, false},
        {"a tracked history whose base is not the edit's origin",
         [](ClockSectionData& s, ClockSectionContext&) { s.tracked->base.captureEnd -= 1; }, false},
        {"a non-finite cell",
         [](ClockSectionData& s, ClockSectionContext&) { s.tracked->cells[3].momentary = NAN; }, false},
        {"a cell of kind 3", [](ClockSectionData& s, ClockSectionContext&) { s.tracked->cells[3].kind = 3; },
         false},
        {"an empty cell with a true peak",
         [](ClockSectionData& s, ClockSectionContext&) { s.tracked->cells[700000].truePeakValid = true; }, false},
        {"a tracked history ahead of the frontier",
         [](ClockSectionData& s, ClockSectionContext&) { s.frontier.displayCounter = 1; }, false},
        {"no room left in the budget for the accumulator",
         [](ClockSectionData&, ClockSectionContext& c) {
             c.maxPayloadBytes = 246288 + 150 * 144 + 2 * 13824200 + 256088 - 1;
         },
         false},
        {"room for exactly the history, both replays and the accumulator",
         [](ClockSectionData&, ClockSectionContext& c) { c.maxPayloadBytes = 246288 + 150 * 144 + 2 * 13824200 + 256088; },
         true},
        {"a bin mean a hair below its lower bound beyond the tolerance",
         [](ClockSectionData& s, ClockSectionContext&) {
             const int bin = populatedBin(*s.accumulator);
             const double count = s.accumulator->momentaryBins[static_cast<std::size_t>(bin)].count;
             setBinPower(*s.accumulator, bin, bin, binLow(bin) * (1.0 - 3.0 * (count + 32) * std::ldexp(1.0, -50)));
         },
         false},
        {"a bin mean at its lower bound within the tolerance",
         [](ClockSectionData& s, ClockSectionContext&) {
             const int bin = populatedBin(*s.accumulator);
             setBinPower(*s.accumulator, bin, bin, binLow(bin) * (1.0 - std::ldexp(1.0, -50)));
         },
         true},
        {"the top bin takes any larger power",
         [](ClockSectionData& s, ClockSectionContext&) {
             setBinPower(*s.accumulator, populatedBin(*s.accumulator), owner::kLoudnessBins - 1, 1e9);
         },
         true},
        {"a bin count that the total does not hold",
         [](ClockSectionData& s, ClockSectionContext&) { s.accumulator->momentaryCount += 1; }, false},
        {"accumulator status 2", [](ClockSectionData& s, ClockSectionContext&) { s.accumulator->status = 2; },
         false},
        {"statistics fields without an accumulator",
         [](ClockSectionData& s, ClockSectionContext&) {
             s.accumulator.reset();
             s.statisticsDropSeen = true;
         },
         false},
    };
    for (const RuleCase& c : cases) {
        ClockSectionData s = fullSection(*history);
        ClockSectionContext ctx = context();
        c.change(s, ctx);
        EXPECT_EQ(validClockSection(s, ctx), c.valid) << c.name;
    }
}

Image sectionBytes(const ClockSectionData& s) {
    Writer w(1u << 30);
    writeClockSection(w, s);
    return w.bytes();
}

int readBack(const Image& bytes, std::uint32_t version = 14) {
    Reader r(bytes.data(), bytes.size());
    ClockSectionData out;
    const int rc = readClockSection(r, context(version), out);
    return rc == 0 && !r.finished() ? -1 : rc;
}

void putU32At(Image& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ClockSectionWire, EmptyHistoryIsOneRunHeaderAndBadRunsAreRefused) {
    ClockSectionData s = smallSection();
    s.tracked = std::make_unique<ReplayedHistory>();
    s.tracked->epoch = 1;
    ASSERT_TRUE(validClockSection(s, context()));
    Image bytes = sectionBytes(s);
    ASSERT_EQ(readBack(bytes), 0);

    // header 33, five rows of 97, frontier 33, flag and replay status 5, history fields 156
    const std::size_t run = 33 + 5 * 97 + 33 + 5 + 156;
    ASSERT_EQ(bytes[run] | bytes[run + 1] << 8 | bytes[run + 2] << 16, 864000);
    Image zero = bytes;
    putU32At(zero, run, 0);
    EXPECT_EQ(readBack(zero), 6) << "skip 0 with run length 0";
    Image past = bytes;
    putU32At(past, run, 864001);
    EXPECT_EQ(readBack(past), 6) << "a run past the last cell";
    Image shortRun = bytes;
    putU32At(shortRun, run, 863999);
    EXPECT_EQ(readBack(shortRun), 6) << "runs must cover every cell";
}

TEST(ClockSectionWire, MostlyEmptyDayIsWrittenInAFewBytes) {
    ReplayedHistory h;
    for (std::uint32_t cell : {10u, 11u, 12u, 500000u}) {
        h.cells[cell] = {-23.0f, -24.0f, owner::kHistoryObserved, true, -3.0f};
    }
    Writer w(1u << 20);
    writeHistoryCellRuns(w, h);
    EXPECT_LT(w.size(), 100u);
    EXPECT_EQ(w.size(), 8 + 3 * 14 + 8 + 14 + 8u);

    // And it reads back cell for cell inside a section.
    ClockSectionData s = smallSection();
    s.tracked = std::make_unique<ReplayedHistory>(h);
    s.tracked->epoch = 1;
    s.tracked->lowCell = 10;
    s.tracked->highCell = 500000;
    const Image bytes = sectionBytes(s);
    Reader r(bytes.data(), bytes.size());
    ClockSectionData out;
    ASSERT_EQ(readClockSection(r, context(), out), 0);
    EXPECT_EQ(out.tracked->cells, h.cells);
}

TEST(ClockSectionWire, VersionFiveEpochFlagMustAgreeWithTheEpoch) {
    Writer w(256);
    w.put(std::int64_t{0});  // rows
    w.put(std::int64_t{0});
    w.put(std::int64_t{0});
    w.put(false);            // hasEpoch
    w.put(std::int64_t{1});  // epoch
    EXPECT_EQ(readBack(w.bytes(), 5), 6);

    Writer ok(256);
    ok.put(std::int64_t{0});
    ok.put(std::int64_t{0});
    ok.put(std::int64_t{0});
    ok.put(true);
    ok.put(std::int64_t{1});
    EXPECT_EQ(readBack(ok.bytes(), 5), 0);
}

// Sections of versions 7 to 10 hold their histories as 864,000 full cells and, from version 8 on,
// the cells' true peaks in a separate block. Nothing writes them any more, so the bytes are laid out
// here by hand, field by field, the way those versions stored them.
Image oldLayoutSection(std::uint32_t version, const ReplayedHistory& h, std::uint32_t truePeakCells = 864000) {
    Writer w(1u << 26);
    w.put(std::int64_t{0});  // rows
    w.put(std::int64_t{0});  // droppedClockHops
    w.put(std::int64_t{0});  // evictedRows
    w.put(true);             // hasEpoch
    w.put(std::int64_t{1});  // epoch
    w.putU8(owner::kFrontierNone);
    w.put(true);             // tracked history
    w.put(std::uint32_t{0}); // replayStatus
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
    for (int i = 0; i < 4; ++i) w.putU64(0);
    w.put(h.hasBase);
    for (int i = 0; i < 4; ++i) w.putU64(0);
    w.put(std::uint32_t{864000});
    for (const owner::HistoryCell& c : h.cells) {
        w.putF32(c.momentary);
        w.putF32(c.shortTerm);
        w.putU8(c.kind);
    }
    w.put(false);  // edited history
    if (version >= 8) {
        w.put(std::int64_t{0});  // per-row true peak
        w.put(true);
        w.put(h.lastTruePeakValid);
        w.putF32(h.lastTruePeakDb);
        w.put(truePeakCells);
        for (std::uint32_t i = 0; i < truePeakCells && i < h.cells.size(); ++i) {
            w.put(h.cells[i].truePeakValid);
            w.putF32(h.cells[i].truePeak);
        }
        w.put(false);  // no edited history
    }
    if (version >= 9) {
        w.put(std::int64_t{0});  // per-row run flags
        w.put(false);            // raw statistics
    }
    if (version >= 10) {
        w.put(std::int64_t{0});  // per-row plain RMS
        w.put(false);            // plain RMS reading
        w.put(std::uint32_t{3});
    }
    return w.bytes();
}

TEST(ClockSectionWire, FullCellHistoriesOfVersionsSevenToTenReadBack) {
    ReplayedHistory h;
    h.originSeconds = 2.5;
    h.lastCell = 12;
    h.lowCell = 10;
    h.highCell = 12;
    h.lastPlacedCell = 5;
    h.settleCountdown = 7;
    h.lastMomentaryDb = -20.5f;
    h.lastShortTermDb = -21.5f;
    h.lastTruePeakValid = true;
    h.lastTruePeakDb = -3.0f;
    h.epoch = 1;
    h.displayCounter = 3;
    h.sequence = 4;
    h.captureEnd = 4 * kHop;
    h.cropFirst = 2;
    h.cropLast = 800000;
    for (std::uint32_t cell : {10u, 11u, 12u}) h.cells[cell] = {-23.0f, -24.0f, owner::kHistoryObserved, true, -3.0f};

    for (const std::uint32_t version : {7u, 8u, 10u}) {
        SCOPED_TRACE(version);
        const Image bytes = oldLayoutSection(version, h);
        Reader r(bytes.data(), bytes.size());
        ClockSectionData out;
        ASSERT_EQ(readClockSection(r, context(version), out), 0);
        EXPECT_TRUE(r.finished());
        ASSERT_NE(out.tracked, nullptr);
        const ReplayedHistory& got = *out.tracked;
        EXPECT_EQ(out.replayStatus, 0);
        EXPECT_EQ(got.originSeconds, 2.5);
        EXPECT_EQ(got.lastCell, 12);
        EXPECT_EQ(got.lowCell, 10);
        EXPECT_EQ(got.lastPlacedCell, 5);
        EXPECT_EQ(got.settleCountdown, 7u);
        EXPECT_EQ(got.lastMomentaryDb, -20.5f);
        EXPECT_EQ(got.lastShortTermDb, -21.5f);
        EXPECT_EQ(got.displayCounter, 3u);
        EXPECT_EQ(got.sequence, 4u);
        EXPECT_EQ(got.captureEnd, 4 * kHop);
        EXPECT_EQ(got.cropFirst, 2u);
        EXPECT_EQ(got.cropLast, 800000u);
        // Before version 8 no true peak was stored: cells and history keep the empty value.
        ReplayedHistory expected = h;
        if (version < 8) {
            expected.lastTruePeakValid = false;
            expected.lastTruePeakDb = -144.0f;
            for (owner::HistoryCell& c : expected.cells) {
                c.truePeakValid = false;
                c.truePeak = -144.0f;
            }
        }
        EXPECT_EQ(got.lastTruePeakValid, expected.lastTruePeakValid);
        EXPECT_EQ(got.lastTruePeakDb, expected.lastTruePeakDb);
        EXPECT_TRUE(got.cells == expected.cells);
    }

    EXPECT_EQ(readBack(oldLayoutSection(10, h, 863999), 10), 6) << "a true-peak block of 863,999 cells";
}

}  // namespace
}  // namespace kirvo::codec::testing
